#pragma once
// JSON values for requests and answers. The model lives in json_value.cpp,
// writing text in json_writer.cpp, reading text in json_parser.cpp.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

// Reports a failed allocation in the library's own words; shared by the
// containers below and the value code.
void* jsonAllocate(size_t bytes);
// Like realloc: on failure the old block stays as it was.
void* jsonReallocate(void* p, size_t bytes);

// Whether a list may move its elements as plain bytes. Our values own heap
// blocks but never point into themselves, so moving the bytes moves the value.
template <typename T>
struct BArrayRelocatable : std::is_trivially_copyable<T> {};

// Growable list under arrays and objects. Capacity doubles when full (4 from
// nothing) and drops to the count once removals leave it half empty or less.
template <typename T>
class BArray {
 public:
  static_assert(BArrayRelocatable<T>::value, "BArray moves elements as bytes");

  explicit BArray(size_t initialCapacity = 0) {
    if (initialCapacity != 0) {
      data_ = static_cast<T*>(jsonAllocate(initialCapacity * sizeof(T)));
      if (data_ != nullptr) cap_ = initialCapacity;
    }
  }
  ~BArray() { clear(); }
  BArray(const BArray&) = delete;
  BArray& operator=(const BArray&) = delete;

  size_t size() const { return count_; }
  size_t capacity() const { return cap_; }
  bool empty() const { return count_ == 0; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + count_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + count_; }

  // Returns the stored element, or nullptr (with a line on stderr) when the
  // position is out of range or no room could be made.
  template <typename... Args>
  T* emplace(size_t pos, Args&&... args);
  T* insert(size_t pos, T&& item) { return emplace(pos, std::move(item)); }
  T* append(T&& item) { return emplace(count_, std::move(item)); }
  bool remove(size_t pos);
  // Ensures room for `total` elements in one step; false when that fails.
  bool reserve(size_t total) { return total <= cap_ || resize(total); }
  // Moves the elements from position `from` on to the end of `to`, as bytes,
  // making room there for exactly that many more; false (nothing moved) when
  // no room could be made.
  bool moveTailTo(BArray& to, size_t from);
  void clear();

 private:
  bool resize(size_t newCap);

  T* data_ = nullptr;
  size_t count_ = 0;
  size_t cap_ = 0;
};

// Object key: up to 22 bytes live inline, longer keys in a heap copy.
class FixedStr {
 public:
  static constexpr size_t kInlineMax = 22;

  FixedStr() {
    raw_[0] = kInline;
    raw_[1] = '\0';
  }
  FixedStr(const FixedStr& other) : FixedStr() { assign(other.c_str(), other.size()); }
  FixedStr& operator=(const FixedStr&) = delete;
  ~FixedStr() { release(); }

  // False (and unchanged) when the heap copy cannot be made.
  bool assign(const char* s, size_t n);
  const char* c_str() const { return isInline() ? raw_ + 1 : heapPtr(); }
  size_t size() const { return std::strlen(c_str()); }
  bool isInline() const { return raw_[0] == kInline; }

 private:
  static constexpr char kInline = 0;
  static constexpr char kHeap = 1;

  char* heapPtr() const {
    char* p;
    std::memcpy(&p, raw_ + 8, sizeof p);
    return p;
  }
  void release();

  alignas(8) char raw_[24];
};

class JsonObject;
class StrBuf;

class JsonValue {
 public:
  enum Type : uint16_t {
    kEmpty = 0,
    kNull = 1,  // held only by the shared null
    kInt = 2,
    kBool = 3,
    kDouble = 4,
    kString = 5,
    kArray = 6,
    kObject = 7,
    kRaw = 10,  // a JSON text written out as it stands
  };
  static constexpr uint16_t kChanged = 1;
  static constexpr int kMaxDepth = 512;

  JsonValue() = default;
  JsonValue(const JsonValue& other) { copyfrom(other); }
  JsonValue(JsonValue&& other) noexcept;
  JsonValue& operator=(const JsonValue& other) {
    copyfrom(other);
    return *this;
  }
  JsonValue& operator=(JsonValue&& other) noexcept;
  ~JsonValue() { clear(); }

  // What every missed lookup returns; writes to it are ignored.
  static JsonValue& sharedNull() { return s_null; }
  bool isSharedNull() const { return type_ == kNull; }
  static const char* typeName(uint16_t type);

  uint16_t type() const { return type_; }
  uint16_t flags() const { return flags_; }
  bool isObject() const { return type_ == kObject; }
  bool isArray() const { return type_ == kArray; }
  bool isString() const { return type_ == kString; }
  // Elements of an array or members of an object; 0 for anything else.
  size_t size() const;

  // Replaces the value by the document; on failure the value is empty.
  // The bounded form stops at `len` or at the first NUL, whichever is first.
  bool parse(const char* text);
  bool parse(const char* data, size_t len);
  bool parse(const std::string& text) { return parse(text.data(), text.size()); }
  // "Parser error: ... at line N" of this thread's last failed parse, or "".
  static const std::string& lastParseError();

  JsonValue& get(const char* key);
  const JsonValue& get(const char* key) const;
  JsonValue& member(const char* key);
  JsonValue& addMember(const char* key, const JsonValue& value);
  bool removeMember(const char* key);
  const char* keyAt(int pos) const;
  JsonValue& at(int pos);
  const JsonValue& at(int pos) const;
  JsonObject* asObject() { return type_ == kObject ? u_.o : nullptr; }
  const JsonObject* asObject() const { return type_ == kObject ? u_.o : nullptr; }

  std::string toString() const;
  std::string serialize() const;
  int asInt() const;
  const char* asCString() const { return type_ == kString ? u_.s : nullptr; }
  // Byte length of a string or raw text; 0 for other types.
  size_t stringLength() const { return (type_ == kString || type_ == kRaw) ? len_ : 0; }

  void setString(const char* text);
  void setString(const char* data, size_t len);
  void assignString(const std::string& text) { setString(text.data(), text.size()); }
  void setInt(int v);
  void setBool(bool v);
  // Keeps a JSON object or array text to be written out verbatim. Refused
  // (value unchanged) unless the text parses; a text our parser accepts only
  // through its leniencies is kept in our own compact form, so what we write
  // is always valid JSON.
  bool setRawJson(const char* text);
  bool setRawJson(const char* data, size_t len);
  bool clear();
  void copyfrom(const JsonValue& src);
  void createArray();
  void createObject();
  JsonValue* append(const JsonValue& value);
  JsonValue* append(JsonValue&& value);

 private:
  class Parser;
  friend class JsonObject;
  friend void makeString(StrBuf& out, const JsonValue& v);

  struct NullTag {};
  constexpr explicit JsonValue(NullTag) : type_(kNull) {}

  bool mutableNow() const { return type_ != kNull; }
  // Takes ownership of a malloc'ed, NUL-terminated buffer.
  void adoptString(char* buf, uint32_t len, uint16_t type);
  void copyPayload(const JsonValue& src);
  void moveFrom(JsonValue& other) noexcept;

  uint16_t type_ = kEmpty;
  uint16_t flags_ = 0;
  uint32_t len_ = 0;
  union Payload {
    int32_t i;
    bool b;
    double d;
    char* s;
    BArray<JsonValue>* a;
    JsonObject* o;
  } u_{};

  static JsonValue s_null;
};

template <>
struct BArrayRelocatable<JsonValue> : std::true_type {};

struct JsonMember {
  FixedStr key;
  JsonValue value;
};

template <>
struct BArrayRelocatable<JsonMember> : std::true_type {};

// Members in insertion order for output, plus their positions sorted by key
// for binary search.
class JsonObject {
 public:
  JsonObject() : members_(2), index_(2) {}
  // Reserves nothing: for objects filled at once by takeMembers.
  struct Unfilled {};
  explicit JsonObject(Unfilled) {}
  JsonObject(const JsonObject&) = delete;
  JsonObject& operator=(const JsonObject&) = delete;

  size_t size() const { return members_.size(); }
  JsonValue* find(const char* key);
  const JsonValue* find(const char* key) const;
  // The existing member (only when allowExisting) or a new empty one
  // appended at the end; nullptr otherwise.
  JsonValue* findOrInsert(const char* key, bool allowExisting);
  JsonValue* findOrInsert(const char* key, size_t keyLen, bool allowExisting);
  bool removeMember(const char* key);
  const char* keyAt(size_t pos) const { return pos < members_.size() ? members_[pos].key.c_str() : nullptr; }
  JsonValue* valueAt(size_t pos) { return pos < members_.size() ? &members_[pos].value : nullptr; }
  const JsonValue* valueAt(size_t pos) const {
    return pos < members_.size() ? &members_[pos].value : nullptr;
  }
  bool copyfrom(const JsonObject& src);
  // Fills an empty object with the members from position `from` on of a
  // stack of members (moved out as bytes, keys kept in their order).
  // Refused, with nothing moved, when two of them share a key or there is
  // no room.
  bool takeMembers(BArray<JsonMember>& stack, size_t from);

 private:
  // Index position of the key, or -1 with `insertAt` set to where it belongs.
  long search(const char* key, size_t keyLen, size_t& insertAt) const;

  BArray<JsonMember> members_;
  BArray<uint32_t> index_;
};

// Serializer output buffer: 64 bytes to start, then the larger of what is
// needed and twice the capacity.
class StrBuf {
 public:
  StrBuf() { grow(64); }
  void append(const char* p, size_t n) {
    if (s_.size() + n > cap_) grow(s_.size() + n);
    s_.append(p, n);
  }
  void append(char c) {
    if (s_.size() == cap_) grow(s_.size() + 1);
    s_.push_back(c);
  }
  size_t size() const { return s_.size(); }
  // Hands the text over and leaves the buffer empty.
  std::string take() {
    cap_ = 0;
    return std::move(s_);
  }

 private:
  void grow(size_t needed);

  std::string s_;
  size_t cap_ = 0;
};

// ---- BArray ----

template <typename T>
bool BArray<T>::resize(size_t newCap) {
  if (newCap == 0) {
    std::free(static_cast<void*>(data_));
    data_ = nullptr;
    cap_ = 0;
    return true;
  }
  if (newCap > SIZE_MAX / sizeof(T)) return false;
  T* fresh = static_cast<T*>(jsonReallocate(static_cast<void*>(data_), newCap * sizeof(T)));
  if (fresh == nullptr) return false;
  data_ = fresh;
  cap_ = newCap;
  return true;
}

void jsonReportNoRoom();
void jsonReportBadInsert(size_t pos);
void jsonReportBadDelete(size_t pos);

template <typename T>
template <typename... Args>
T* BArray<T>::emplace(size_t pos, Args&&... args) {
  if (pos > count_) {
    jsonReportBadInsert(pos);
    return nullptr;
  }
  if (count_ == cap_ && !resize(cap_ == 0 ? 4 : cap_ * 2)) {
    jsonReportNoRoom();
    return nullptr;
  }
  T* slot = data_ + pos;
  if (pos != count_) {
    std::memmove(static_cast<void*>(slot + 1), static_cast<const void*>(slot), (count_ - pos) * sizeof(T));
  }
  new (slot) T(std::forward<Args>(args)...);
  ++count_;
  return slot;
}

template <typename T>
bool BArray<T>::remove(size_t pos) {
  if (pos >= count_) {
    jsonReportBadDelete(pos);
    return false;
  }
  data_[pos].~T();
  --count_;
  if (pos != count_) {
    std::memmove(static_cast<void*>(data_ + pos), static_cast<const void*>(data_ + pos + 1),
                 (count_ - pos) * sizeof(T));
  }
  if (count_ <= cap_ / 2) resize(count_);  // a failed shrink keeps the larger block
  return true;
}

template <typename T>
bool BArray<T>::moveTailTo(BArray& to, size_t from) {
  if (from > count_) return false;
  size_t n = count_ - from;
  if (n == 0) return true;
  if (n > SIZE_MAX - to.count_ || !to.reserve(to.count_ + n)) return false;
  std::memcpy(static_cast<void*>(to.data_ + to.count_), static_cast<const void*>(data_ + from),
              n * sizeof(T));
  to.count_ += n;
  count_ = from;
  return true;
}

template <typename T>
void BArray<T>::clear() {
  for (size_t i = 0; i < count_; ++i) data_[i].~T();
  std::free(static_cast<void*>(data_));
  data_ = nullptr;
  count_ = 0;
  cap_ = 0;
}
