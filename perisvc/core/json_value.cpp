// The value model: containers, keys, objects, values and their conversions.
#include "perisvc/core/json_value.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <memory>

#include "perisvc/core/json_scan.h"

// ---- allocation and list reports ----

void* jsonAllocate(size_t bytes) {
  // malloc may answer null for a size of zero, so one byte is requested instead and a null result
  // can only mean failure.
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr)
    std::fprintf(stderr, "Error: failed to allocate %lu bytes\n", static_cast<unsigned long>(bytes));
  return p;
}

void* jsonReallocate(void* old, size_t bytes) {
  // Zero bytes is raised to one, because realloc with size 0 may free the old block and return
  // null, which a caller would read as "failed, old block still valid".
  void* p = std::realloc(old, bytes == 0 ? 1 : bytes);
  if (p == nullptr)
    std::fprintf(stderr, "Error: failed to allocate %lu bytes\n", static_cast<unsigned long>(bytes));
  return p;
}

void jsonReportNoRoom() { std::fprintf(stderr, "Error: BArray has no room\n"); }
void jsonReportBadInsert(size_t pos) {
  std::fprintf(stderr, "Error: BArray cannot insert at %d\n", static_cast<int>(pos));
}
void jsonReportBadDelete(size_t pos) {
  std::fprintf(stderr, "Error: BArray cannot delete at %d\n", static_cast<int>(pos));
}

// ---- FixedStr ----

bool FixedStr::assign(const char* s, size_t n) {
  // The 24 bytes of raw_ hold one tag byte, up to 22 characters and the NUL, so a 22-byte key
  // still fits inline and a 23-byte key goes to the heap.
  if (n <= kInlineMax) {
    char tmp[kInlineMax];
    std::memcpy(tmp, s, n);  // s may live in our own heap block
    release();
    raw_[0] = kInline;
    std::memcpy(raw_ + 1, tmp, n);
    raw_[1 + n] = '\0';
    return true;
  }
  char* p = static_cast<char*>(std::malloc(n + 1));
  if (p == nullptr) {
    std::fprintf(stderr, "Error: FixedStr failed to allocate %d bytes\n", static_cast<int>(n + 1));
    return false;
  }
  // The copy is complete before release() frees the old block, so s may point into the current
  // text, and a failed malloc above leaves the key as it was.
  std::memcpy(p, s, n);
  p[n] = '\0';
  release();
  raw_[0] = kHeap;
  size_t cap = n + 1;
  // In heap form the pointer sits at offset 8, where heapPtr() reads it, and the capacity at 16.
  // Both go through memcpy since raw_ is a plain char array.
  std::memcpy(raw_ + 8, &p, sizeof p);
  std::memcpy(raw_ + 16, &cap, sizeof cap);
  return true;
}

void FixedStr::release() {
  // Resetting to an empty inline key after the free keeps a second release(), such as the one in
  // the destructor, from freeing the block again.
  if (raw_[0] == kHeap) std::free(heapPtr());
  raw_[0] = kInline;
  raw_[1] = '\0';
}

// ---- JsonObject ----

namespace {

// Byte order as strcmp gives it, for a stored key against a key of known length
// that holds no NUL.
int compareKey(const char* stored, const char* key, size_t keyLen) {
  // Most probes differ in the first byte; settle those without a call.
  unsigned char a = static_cast<unsigned char>(stored[0]);
  // An empty key counts as byte 0, the same as the terminator of an empty stored key, so the two
  // compare equal on the next line.
  unsigned char b = keyLen != 0 ? static_cast<unsigned char>(key[0]) : 0;
  if (a != b || a == 0) return int(a) - int(b);
  int r = std::strncmp(stored, key, keyLen);
  if (r != 0) return r;
  // The first keyLen bytes agree, so the stored key is either equal or longer. Stored "name"
  // against "na" gives 1, which sorts the longer key after its prefix.
  return stored[keyLen] == '\0' ? 0 : 1;
}

}  // namespace

// Binary search over index_, whose entries are positions in members_ ordered by key. The result is
// a place in index_, not in members_, and insertAt is written only on a miss.
long JsonObject::search(const char* key, size_t keyLen, size_t& insertAt) const {
  long lo = 0;
  long hi = static_cast<long>(index_.size()) - 1;
  while (lo <= hi) {
    long mid = lo + (hi - lo) / 2;
    int c = compareKey(members_[index_[mid]].key.c_str(), key, keyLen);
    if (c == 0) return mid;
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  // When the loop ends, every entry before lo has a smaller key and every entry from lo on a
  // larger one, so inserting at lo keeps the index sorted.
  insertAt = static_cast<size_t>(lo);
  return -1;
}

JsonValue* JsonObject::find(const char* key) {
  if (key == nullptr) return nullptr;
  size_t at;
  long idx = search(key, std::strlen(key), at);
  return idx < 0 ? nullptr : &members_[index_[idx]].value;
}

const JsonValue* JsonObject::find(const char* key) const { return const_cast<JsonObject*>(this)->find(key); }

JsonValue* JsonObject::findOrInsert(const char* key, bool allowExisting) {
  if (key == nullptr) return nullptr;
  return findOrInsert(key, std::strlen(key), allowExisting);
}

// The member goes to the end of members_ and only its position is inserted into the sorted index,
// so output order stays insertion order. The returned pointer holds until members are next added
// or removed, since either can move the block.
JsonValue* JsonObject::findOrInsert(const char* key, size_t keyLen, bool allowExisting) {
  size_t at = 0;
  long idx = search(key, keyLen, at);
  if (idx >= 0) return allowExisting ? &members_[index_[idx]].value : nullptr;
  size_t pos = members_.size();
  // Index entries are 32-bit, so a position that would not fit is refused.
  if (pos >= std::numeric_limits<uint32_t>::max()) return nullptr;
  JsonMember* m = members_.emplace(pos);
  if (m == nullptr) return nullptr;
  if (!m->key.assign(key, keyLen) || index_.insert(at, static_cast<uint32_t>(pos)) == nullptr) {
    // Rolls back the half-made member so that members_ and index_ keep equal counts. It is the
    // last one, so no position in the index shifts.
    members_.remove(pos);
    return nullptr;
  }
  return &m->value;
}

bool JsonObject::removeMember(const char* key) {
  if (key == nullptr) return false;
  size_t at;
  long idx = search(key, std::strlen(key), at);
  if (idx < 0) return false;
  // The position must be read before the index entry is removed, because the removal shifts the
  // later entries down over it.
  uint32_t pos = index_[idx];
  index_.remove(static_cast<size_t>(idx));
  // Members behind the removed one move down by one, so their positions must follow. With index
  // {2, 1, 0}, removing position 1 leaves {2, 0}, which becomes {1, 0}.
  for (uint32_t& e : index_) {
    if (e > pos) --e;
  }
  members_.remove(pos);
  return true;
}

// Expects an empty destination: the index is copied unchanged, which is right only if each member
// lands at the position it had in src. After a false return the object may be partly filled, and
// copyPayload deletes it.
bool JsonObject::copyfrom(const JsonObject& src) {
  if (!members_.reserve(src.members_.size()) || !index_.reserve(src.index_.size())) return false;
  for (const JsonMember& sm : src.members_) {
    JsonMember* m = members_.emplace(members_.size());
    if (m == nullptr) return false;
    if (!m->key.assign(sm.key.c_str(), sm.key.size())) return false;
    m->value.copyPayload(sm.value);
  }
  // Room was reserved above, so these appends cannot fail. The source order is already sorted, so
  // no search is needed.
  for (uint32_t e : src.index_) index_.append(uint32_t(e));
  return true;
}

namespace {

// The first 8 bytes of a key as a number that orders like strcmp does.
uint64_t keyPrefix(const char* key) {
  // Short keys are padded with zero bytes, so "a" becomes 0x61 followed by zeros and sorts before
  // "ab", 0x6162 followed by zeros.
  unsigned char b[8] = {};
  std::memcpy(b, key, strnlen(key, 8));
  uint64_t v = 0;
  // The first character ends up in the highest byte, and bytes are taken as unsigned, so comparing
  // two numbers compares the keys from left to right.
  for (unsigned char c : b) v = v << 8 | c;
  return v;
}

// A sort record: the key prefix settles most comparisons without touching the member, and pos
// leads back to the full key.
struct SortEntry {
  uint64_t prefix;
  uint32_t pos;
};

}  // namespace

// Builds the index in one sort instead of one insertion per member. Everything that can refuse,
// the duplicate check and the reservations, happens before the bytes move, so on false the stack
// still owns its members.
bool JsonObject::takeMembers(BArray<JsonMember>& stack, size_t from) {
  if (members_.size() != 0 || from > stack.size()) return false;
  size_t n = stack.size() - from;
  if (n == 0) return true;
  if (n >= std::numeric_limits<uint32_t>::max() || !index_.reserve(n)) return false;
  const JsonMember* m = stack.begin() + from;
  // Up to 64 members are sorted in this local array; only larger objects need a heap allocation.
  SortEntry small[64];
  std::unique_ptr<SortEntry[]> big;
  SortEntry* e = small;
  if (n > std::size(small)) {
    big.reset(new (std::nothrow) SortEntry[n]);
    if (!big) return false;
    e = big.get();
  }
  // Positions count from `from`, not from the bottom of the stack. As members_ is empty, they are
  // also the final positions after the move.
  for (uint32_t i = 0; i < n; ++i) e[i] = {keyPrefix(m[i].key.c_str()), i};
  // Keys that share their first 8 bytes are told apart by the rest.
  auto order = [m](const SortEntry& a, const SortEntry& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
    return std::strcmp(m[a.pos].key.c_str(), m[b.pos].key.c_str());
  };
  std::sort(e, e + n, [&order](const SortEntry& a, const SortEntry& b) { return order(a, b) < 0; });
  // Sorting puts equal keys side by side, so comparing neighbours finds any duplicate.
  for (size_t i = 1; i < n; ++i) {
    if (order(e[i - 1], e[i]) == 0) return false;
  }
  // m and the order lambda point into the stack's tail, so they must not be used once the members
  // have moved; the loop below needs only the positions.
  if (!stack.moveTailTo(members_, from)) return false;
  for (size_t i = 0; i < n; ++i) index_.append(uint32_t(e[i].pos));
  return true;
}

// ---- JsonValue basics ----

constinit JsonValue JsonValue::s_null{JsonValue::NullTag{}};

const char* JsonValue::typeName(uint16_t type) {
  // Indexed by the numeric type, so the order must match JsonValue::Type. Entries 8 and 9 have no
  // enumerator there but keep "raw" at index 10.
  static const char* const kNames[] = {"empty", "null",   "int",      "bool",    "double", "string",
                                       "array", "object", "function", "pointer", "raw"};
  return type < std::size(kNames) ? kNames[type] : "unknown";
}

JsonValue::JsonValue(JsonValue&& other) noexcept {
  // The shared null must not be emptied, so moving from it simply yields an empty value.
  if (other.mutableNow()) moveFrom(other);
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  if (this == &other || !mutableNow()) return *this;
  JsonValue tmp(std::move(other));  // detach first: `other` may live inside this tree
  clear();
  moveFrom(tmp);
  return *this;
}

// Steals the payload without freeing what this value held, so the target must already be empty.
// The source is left empty, and its destructor then frees nothing.
void JsonValue::moveFrom(JsonValue& other) noexcept {
  type_ = other.type_;
  len_ = other.len_;
  u_ = other.u_;
  flags_ |= kChanged;
  other.type_ = kEmpty;
  other.len_ = 0;
  other.u_ = Payload{};
}

size_t JsonValue::size() const {
  if (type_ == kArray) return u_.a->size();
  if (type_ == kObject) return u_.o->size();
  return 0;
}

bool JsonValue::clear() {
  // The shared null refuses here, and callers use the false result to detect it. For other values,
  // deleting an array or object destroys its children in turn.
  if (!mutableNow()) return false;
  switch (type_) {
    case kString:
    case kRaw:
      std::free(u_.s);
      break;
    case kArray:
      delete u_.a;
      break;
    case kObject:
      delete u_.o;
      break;
    default:
      break;
  }
  type_ = kEmpty;
  len_ = 0;
  u_ = Payload{};
  flags_ |= kChanged;
  return true;
}

// buf must be a separate block: clear() frees the old text before buf is stored.
void JsonValue::adoptString(char* buf, uint32_t len, uint16_t type) {
  clear();
  type_ = type;
  len_ = len;
  u_.s = buf;
}

// Deep copy into a value that must be empty, as nothing is freed first. type_ is set last, so an
// early return leaves the target empty; copying the shared null also gives an empty value.
void JsonValue::copyPayload(const JsonValue& src) {
  switch (src.type_) {
    case kEmpty:
    case kNull:
      return;
    case kInt:
    case kBool:
    case kDouble:
      u_ = src.u_;
      break;
    case kString:
    case kRaw: {
      char* p = static_cast<char*>(jsonAllocate(size_t(src.len_) + 1));
      if (p == nullptr) return;
      // Copies len_ + 1 bytes to take the NUL along; going by length keeps any NUL inside the
      // text.
      std::memcpy(p, src.u_.s, size_t(src.len_) + 1);
      u_.s = p;
      len_ = src.len_;
      break;
    }
    case kArray: {
      auto* a = new (std::nothrow) BArray<JsonValue>();
      if (a == nullptr) return;
      if (a->reserve(src.u_.a->size())) {
        for (const JsonValue& e : *src.u_.a) {
          JsonValue* d = a->emplace(a->size());
          if (d == nullptr) break;
          d->copyPayload(e);
        }
      }
      u_.a = a;
      break;
    }
    case kObject: {
      auto* o = new (std::nothrow) JsonObject();
      if (o == nullptr) return;
      if (!o->copyfrom(*src.u_.o)) {
        delete o;
        return;
      }
      u_.o = o;
      break;
    }
    default:
      std::fprintf(stderr, "Error: TODO: copyfrom missing %d\n", src.type_);
      return;
  }
  type_ = src.type_;
  flags_ |= kChanged;
}

void JsonValue::copyfrom(const JsonValue& src) {
  if (&src == this || !mutableNow()) return;
  JsonValue tmp;  // built first: `src` may live inside this tree, or this inside it
  tmp.copyPayload(src);
  clear();
  moveFrom(tmp);
}

void JsonValue::setString(const char* text) {
  if (text == nullptr) text = "";
  setString(text, std::strlen(text));
}

void JsonValue::setString(const char* data, size_t len) {
  if (!mutableNow()) return;
  // len_ is 32 bits wide, so longer text is refused before anything changes and the old value
  // stays.
  if (len >= std::numeric_limits<uint32_t>::max()) {
    std::fprintf(stderr, "Error: failed to allocate %lu bytes\n", static_cast<unsigned long>(len + 1));
    return;
  }
  char* p = static_cast<char*>(jsonAllocate(len + 1));
  if (p == nullptr) return;
  if (len != 0) std::memcpy(p, data, len);  // before freeing: data may be our own text
  p[len] = '\0';
  adoptString(p, static_cast<uint32_t>(len), kString);
}

void JsonValue::setInt(int v) {
  if (!mutableNow()) return;
  // A value that is already an int owns no heap block and can be overwritten in place; any other
  // type must release its payload first.
  if (type_ != kInt) clear();
  type_ = kInt;
  u_.i = v;
  flags_ |= kChanged;
}

void JsonValue::setBool(bool v) {
  if (!mutableNow()) return;
  if (type_ != kBool) clear();
  type_ = kBool;
  u_.b = v;
  flags_ |= kChanged;
}

void JsonValue::createArray() {
  if (!clear()) {
    std::fprintf(stderr, "Error: createArray() failed\n");
    return;
  }
  auto* a = new (std::nothrow) BArray<JsonValue>();
  if (a == nullptr) {
    std::fprintf(stderr, "Error: failed to allocate %lu bytes\n", static_cast<unsigned long>(sizeof *a));
    return;
  }
  u_.a = a;
  // The type is set only once the list exists, so after a failed allocation the value stays empty
  // rather than being an array with a null pointer.
  type_ = kArray;
}

void JsonValue::createObject() {
  if (!clear()) {
    std::fprintf(stderr, "Error: createObject() failed\n");
    return;
  }
  auto* o = new (std::nothrow) JsonObject();
  if (o == nullptr) {
    std::fprintf(stderr, "Error: failed to allocate %lu bytes\n", static_cast<unsigned long>(sizeof *o));
    return;
  }
  u_.o = o;
  type_ = kObject;
}

JsonValue* JsonValue::append(const JsonValue& value) {
  if (type_ != kArray) return nullptr;
  JsonValue tmp(value);  // copied before the list may move `value`
  return append(std::move(tmp));
}

JsonValue* JsonValue::append(JsonValue&& value) {
  if (type_ != kArray) return nullptr;
  // Detached before emplace, which may reallocate the list and move `value` if it is an element of
  // it. The argument is therefore emptied even when no slot can be made.
  JsonValue tmp(std::move(value));
  JsonValue* slot = u_.a->emplace(u_.a->size());
  if (slot == nullptr) return nullptr;
  slot->moveFrom(tmp);
  flags_ |= kChanged;
  return slot;
}

// ---- lookups ----

JsonValue& JsonValue::get(const char* key) {
  // A miss gives the shared null, not a null pointer, so lookups can be chained: get("a").get("b")
  // works even when "a" is absent.
  if (type_ != kObject) return s_null;
  JsonValue* v = u_.o->find(key);
  return v != nullptr ? *v : s_null;
}

const JsonValue& JsonValue::get(const char* key) const { return const_cast<JsonValue*>(this)->get(key); }

JsonValue& JsonValue::member(const char* key) {
  if (type_ != kObject) return s_null;
  // Unlike get(), this creates an empty member when the key is absent. The change flag is set for
  // an existing member too, since the caller receives a writable reference.
  JsonValue* v = u_.o->findOrInsert(key, true);
  if (v == nullptr) return s_null;
  flags_ |= kChanged;
  return *v;
}

JsonValue& JsonValue::addMember(const char* key, const JsonValue& value) {
  if (type_ != kObject) return s_null;
  JsonValue tmp(value);  // copied before the member list may move `value`
  // With allowExisting false a key already present is refused, so the existing member keeps its
  // value and the caller gets the shared null.
  JsonValue* slot = u_.o->findOrInsert(key, false);
  if (slot == nullptr) {
    std::fprintf(stderr, "Error: failed to add property with key '%s'\n", key != nullptr ? key : "");
    return s_null;
  }
  slot->moveFrom(tmp);
  flags_ |= kChanged;
  return *slot;
}

bool JsonValue::removeMember(const char* key) {
  if (type_ != kObject || !u_.o->removeMember(key)) return false;
  flags_ |= kChanged;
  return true;
}

const char* JsonValue::keyAt(int pos) const {
  if (type_ != kObject || pos < 0) return nullptr;
  return u_.o->keyAt(static_cast<size_t>(pos));
}

JsonValue& JsonValue::at(int pos) {
  switch (type_) {
    case kArray:
      return pos >= 0 && size_t(pos) < u_.a->size() ? (*u_.a)[size_t(pos)] : s_null;
    case kObject: {
      JsonValue* v = pos >= 0 ? u_.o->valueAt(size_t(pos)) : nullptr;
      return v != nullptr ? *v : s_null;
    }
    // Indexing the result of a missed lookup is quiet, whereas indexing a scalar or string below
    // is reported.
    case kEmpty:
    case kNull:
      return s_null;
    default:
      std::fprintf(stderr, "Error: [%d] failed--not an object or array\n", pos);
      return s_null;
  }
}

const JsonValue& JsonValue::at(int pos) const { return const_cast<JsonValue*>(this)->at(pos); }

// ---- conversions ----

namespace {

bool isSpaceChar(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

int JsonValue::asInt() const {
  switch (type_) {
    case kInt:
      return u_.i;
    case kBool:
      return u_.b ? 1 : 0;
    case kDouble: {
      double d = u_.d;
      if (std::isnan(d)) return 0;
      // Converting a double outside the int range is undefined in C++, so such values are clamped
      // first; the rest are cut toward zero, -1.9 giving -1.
      if (d >= 2147483647.0) return INT32_MAX;
      if (d <= -2147483648.0) return INT32_MIN;
      return static_cast<int>(d);
    }
    case kString: {
      const char* s = u_.s;
      while (isSpaceChar(static_cast<unsigned char>(*s))) ++s;
      int v = 0;
      // After leading white space the whole rest must be a number: " 42" gives 42, "42px" and ""
      // give 0, and "3000000000" saturates to 2147483647.
      return json_detail::readInt(s, s + std::strlen(s), v) ? v : 0;
    }
    default:
      return 0;
  }
}
