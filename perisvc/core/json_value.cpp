#include "perisvc/core/json_value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <iterator>
#include <limits>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// ---- allocation and list reports ----

void* jsonAllocate(size_t bytes) {
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr)
    std::fprintf(stderr, "Error: failed to allocate %lu bytes\n", static_cast<unsigned long>(bytes));
  return p;
}

void* jsonReallocate(void* old, size_t bytes) {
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
  std::memcpy(p, s, n);
  p[n] = '\0';
  release();
  raw_[0] = kHeap;
  size_t cap = n + 1;
  std::memcpy(raw_ + 8, &p, sizeof p);
  std::memcpy(raw_ + 16, &cap, sizeof cap);
  return true;
}

void FixedStr::release() {
  if (raw_[0] == kHeap) std::free(heapPtr());
  raw_[0] = kInline;
  raw_[1] = '\0';
}

// ---- StrBuf ----

void StrBuf::grow(size_t needed) {
  size_t doubled = cap_ == 0 ? 64 : cap_ * 2;
  size_t want = std::max(needed, doubled);
  s_.reserve(want);
  cap_ = want;
}

// ---- JsonObject ----

namespace {

// Byte order as strcmp gives it, for a stored key against a key of known length
// that holds no NUL.
int compareKey(const char* stored, const char* key, size_t keyLen) {
  // Most probes differ in the first byte; settle those without a call.
  unsigned char a = static_cast<unsigned char>(stored[0]);
  unsigned char b = keyLen != 0 ? static_cast<unsigned char>(key[0]) : 0;
  if (a != b || a == 0) return int(a) - int(b);
  int r = std::strncmp(stored, key, keyLen);
  if (r != 0) return r;
  return stored[keyLen] == '\0' ? 0 : 1;
}

}  // namespace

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

JsonValue* JsonObject::findOrInsert(const char* key, size_t keyLen, bool allowExisting) {
  size_t at = 0;
  long idx = search(key, keyLen, at);
  if (idx >= 0) return allowExisting ? &members_[index_[idx]].value : nullptr;
  size_t pos = members_.size();
  if (pos >= std::numeric_limits<uint32_t>::max()) return nullptr;
  JsonMember* m = members_.emplace(pos);
  if (m == nullptr) return nullptr;
  if (!m->key.assign(key, keyLen) || index_.insert(at, static_cast<uint32_t>(pos)) == nullptr) {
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
  uint32_t pos = index_[idx];
  index_.remove(static_cast<size_t>(idx));
  for (uint32_t& e : index_) {
    if (e > pos) --e;
  }
  members_.remove(pos);
  return true;
}

bool JsonObject::copyfrom(const JsonObject& src) {
  if (!members_.reserve(src.members_.size()) || !index_.reserve(src.index_.size())) return false;
  for (const JsonMember& sm : src.members_) {
    JsonMember* m = members_.emplace(members_.size());
    if (m == nullptr) return false;
    if (!m->key.assign(sm.key.c_str(), sm.key.size())) return false;
    m->value.copyPayload(sm.value);
  }
  for (uint32_t e : src.index_) index_.append(uint32_t(e));
  return true;
}

// ---- JsonValue basics ----

constinit JsonValue JsonValue::s_null{JsonValue::NullTag{}};

namespace {
thread_local std::string t_parseError;
}

const std::string& JsonValue::lastParseError() { return t_parseError; }

const char* JsonValue::typeName(uint16_t type) {
  static const char* const kNames[] = {"empty", "null",   "int",      "bool",    "double", "string",
                                       "array", "object", "function", "pointer", "raw"};
  return type < std::size(kNames) ? kNames[type] : "unknown";
}

JsonValue::JsonValue(JsonValue&& other) noexcept {
  if (other.mutableNow()) moveFrom(other);
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  if (this == &other || !mutableNow()) return *this;
  JsonValue tmp(std::move(other));  // detach first: `other` may live inside this tree
  clear();
  moveFrom(tmp);
  return *this;
}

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

void JsonValue::adoptString(char* buf, uint32_t len, uint16_t type) {
  clear();
  type_ = type;
  len_ = len;
  u_.s = buf;
}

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
  JsonValue tmp(std::move(value));
  JsonValue* slot = u_.a->emplace(u_.a->size());
  if (slot == nullptr) return nullptr;
  slot->moveFrom(tmp);
  flags_ |= kChanged;
  return slot;
}

// ---- lookups ----

JsonValue& JsonValue::get(const char* key) {
  if (type_ != kObject) return s_null;
  JsonValue* v = u_.o->find(key);
  return v != nullptr ? *v : s_null;
}

const JsonValue& JsonValue::get(const char* key) const { return const_cast<JsonValue*>(this)->get(key); }

JsonValue& JsonValue::member(const char* key) {
  if (type_ != kObject) return s_null;
  JsonValue* v = u_.o->findOrInsert(key, true);
  if (v == nullptr) return s_null;
  flags_ |= kChanged;
  return *v;
}

JsonValue& JsonValue::addMember(const char* key, const JsonValue& value) {
  if (type_ != kObject) return s_null;
  JsonValue tmp(value);  // copied before the member list may move `value`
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

// Signed base-10 32-bit reading of a whole text, saturating out of range.
bool readInt(const char* s, const char* end, int& out) {
  bool neg = false;
  if (s < end && (*s == '-' || *s == '+')) neg = *s++ == '-';
  if (s == end) return false;
  int64_t v = 0;
  const int64_t limit = neg ? int64_t(INT32_MAX) + 1 : INT32_MAX;
  for (; s < end; ++s) {
    unsigned d = static_cast<unsigned char>(*s) - '0';
    if (d > 9) return false;
    if (v < limit) v = std::min(v * 10 + d, limit);
  }
  out = static_cast<int>(neg ? -v : v);
  return true;
}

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
      if (d >= 2147483647.0) return INT32_MAX;
      if (d <= -2147483648.0) return INT32_MIN;
      return static_cast<int>(d);
    }
    case kString: {
      const char* s = u_.s;
      while (isSpaceChar(static_cast<unsigned char>(*s))) ++s;
      int v = 0;
      return readInt(s, s + std::strlen(s), v) ? v : 0;
    }
    default:
      return 0;
  }
}

// ---- serializer ----

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

inline uint64_t load8(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}

inline uint64_t zeroBytes(uint64_t x) { return (x - kOnes) & ~x & kHighs; }

// Whether any of 8 bytes is a double quote, a backslash or below 0x20.
inline bool hasSpecial(uint64_t x) {
  return (zeroBytes(x ^ (kOnes * '"')) | zeroBytes(x ^ (kOnes * '\\')) |
          ((x - kOnes * 0x20) & ~x & kHighs)) != 0;
}

inline bool isSpecial(char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; }

// First double quote, backslash or control byte in [p, end), or end. Photos
// arrive as megabytes of Base64 inside one string, so this loop is the hot one.
inline const char* skipPlain(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lastControl = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                               _mm_cmpeq_epi8(_mm_min_epu8(x, lastControl), x));
    int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return p + __builtin_ctz(unsigned(mask));
    p += 16;
  }
#endif
  while (end - p >= 8 && !hasSpecial(load8(p))) p += 8;
  while (p < end && !isSpecial(*p)) ++p;
  return p;
}

struct EscapeTable {
  char code[256] = {};
  constexpr EscapeTable() {
    for (int c = 0; c < 0x20; ++c) code[c] = 'u';
    code[uint8_t('\n')] = 'n';
    code[uint8_t('\r')] = 'r';
    code[uint8_t('\t')] = 't';
    code[uint8_t('\b')] = 'b';
    code[uint8_t('\f')] = 'f';
    code[uint8_t('"')] = '"';
    code[uint8_t('\\')] = '\\';
  }
};
constexpr EscapeTable kEscape;

void appendQuoted(StrBuf& out, const char* s, size_t n) {
  out.append('"');
  const char* end = s + n;
  const char* run = s;
  const char* p = s;
  while ((p = skipPlain(p, end)) < end) {
    unsigned char c = static_cast<unsigned char>(*p);
    char code = kEscape.code[c];
    out.append(run, size_t(p - run));
    if (code == 'u') {
      static const char kHex[] = "0123456789ABCDEF";
      const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(esc, 6);
    } else {
      const char esc[2] = {'\\', code};
      out.append(esc, 2);
    }
    run = ++p;
  }
  out.append(run, size_t(end - run));
  out.append('"');
}

void appendDouble(StrBuf& out, double d) {
  // JSON has no infinities or NaN, and a negative zero would come back as
  // the int 0: write what a reader gets back the same way.
  if (!std::isfinite(d)) {
    out.append("null", 4);
    return;
  }
  if (d == 0) {
    out.append('0');
    return;
  }
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%lg", d);
  if (n < 0 || size_t(n) >= sizeof buf) {
    std::fprintf(stderr, "Error: String format failed\n");
    return;
  }
  out.append(buf, size_t(n));
}

}  // namespace

void makeString(StrBuf& out, const JsonValue& v) {
  switch (v.type_) {
    case JsonValue::kEmpty:
    case JsonValue::kNull:
      out.append("null", 4);
      break;
    case JsonValue::kInt: {
      char buf[16];
      auto r = std::to_chars(buf, buf + sizeof buf, v.u_.i);
      out.append(buf, size_t(r.ptr - buf));
      break;
    }
    case JsonValue::kBool:
      if (v.u_.b) {
        out.append("true", 4);
      } else {
        out.append("false", 5);
      }
      break;
    case JsonValue::kDouble:
      appendDouble(out, v.u_.d);
      break;
    case JsonValue::kString:
      appendQuoted(out, v.u_.s, v.len_);
      break;
    case JsonValue::kRaw:
      out.append(v.u_.s, v.len_);
      break;
    case JsonValue::kArray: {
      out.append('[');
      bool first = true;
      for (const JsonValue& e : *v.u_.a) {
        if (!first) out.append(',');
        first = false;
        makeString(out, e);
      }
      out.append(']');
      break;
    }
    case JsonValue::kObject: {
      out.append('{');
      const JsonObject& o = *v.u_.o;
      for (size_t i = 0; i < o.size(); ++i) {
        if (i != 0) out.append(',');
        const char* key = o.keyAt(i);
        appendQuoted(out, key, std::strlen(key));
        out.append(':');
        makeString(out, *o.valueAt(i));
      }
      out.append('}');
      break;
    }
    default:
      std::fprintf(stderr, "Error: TODO: makeString not handled for type %d\n", v.type_);
      break;
  }
}

std::string JsonValue::toString() const {
  if (type_ == kString) return std::string(u_.s, len_);
  StrBuf out;
  makeString(out, *this);
  return out.take();
}

std::string JsonValue::serialize() const {
  if (type_ == kEmpty || type_ == kNull) return std::string();
  return toString();
}

// ---- parser ----

namespace {

constexpr uint8_t kSpace = 1;
constexpr uint8_t kWordStart = 2;
constexpr uint8_t kWordPart = 4;
constexpr uint8_t kBracket = 8;
constexpr uint8_t kJoins = 16;       // may follow the first character of an operator
constexpr uint8_t kNumberPart = 32;  // may continue a number
constexpr uint8_t kHexDigit = 64;

struct CharTable {
  uint8_t cls[256] = {};
  constexpr CharTable() {
    for (const char* p = " \t\n\v\f\r"; *p; ++p) cls[uint8_t(*p)] |= kSpace;
    for (int c = 0; c < 256; ++c) {
      bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      bool digit = c >= '0' && c <= '9';
      if (alpha || digit || c == '_') cls[c] |= kWordStart | kWordPart;
      if (digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) cls[c] |= kHexDigit;
      if (digit) cls[c] |= kNumberPart;
    }
    cls[uint8_t('\'')] |= kWordPart;
    for (const char* p = "<([{}])>"; *p; ++p) cls[uint8_t(*p)] |= kBracket;
    for (const char* p = "&!|/:;=+*-.$^%?`,\\@"; *p; ++p) cls[uint8_t(*p)] |= kJoins;
    for (const char* p = "+-.Ee"; *p; ++p) cls[uint8_t(*p)] |= kNumberPart;
  }
  uint8_t operator[](char c) const { return cls[static_cast<unsigned char>(c)]; }
};
constexpr CharTable kChar;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool fourHex(const char* p) {
  return (kChar[p[0]] & kHexDigit) && (kChar[p[1]] & kHexDigit) && (kChar[p[2]] & kHexDigit) &&
         (kChar[p[3]] & kHexDigit);
}

// Decodes the escapes of a string already checked by the tokenizer; the
// output is never longer than the input.
size_t decodeEscapes(const char* s, size_t n, char* out) {
  char* o = out;
  size_t i = 0;
  while (i < n) {
    char c = s[i];
    if (c != '\\') {
      *o++ = c;
      ++i;
      continue;
    }
    char e = s[i + 1];
    i += 2;
    switch (e) {
      case 'n':
        *o++ = '\n';
        break;
      case 'r':
        *o++ = '\r';
        break;
      case 't':
        *o++ = '\t';
        break;
      case 'b':
        *o++ = '\b';
        break;
      case 'f':
        *o++ = '\f';
        break;
      case 'u': {
        if (n - i < 4 || !fourHex(s + i)) break;  // a bare \u is dropped
        unsigned cp = unsigned(hexValue(s[i]) << 12 | hexValue(s[i + 1]) << 8 | hexValue(s[i + 2]) << 4 |
                               hexValue(s[i + 3]));
        i += 4;
        if (cp < 0x80) {
          *o++ = char(cp);
        } else if (cp < 0x800) {
          *o++ = char(0xC0 | (cp >> 6));
          *o++ = char(0x80 | (cp & 0x3F));
        } else {
          *o++ = char(0xE0 | (cp >> 12));
          *o++ = char(0x80 | ((cp >> 6) & 0x3F));
          *o++ = char(0x80 | (cp & 0x3F));
        }
        break;
      }
      default:  // backslash, quote, slash
        *o++ = e;
        break;
    }
  }
  return size_t(o - out);
}

// The number grammar of RFC 8259, to tell a strict text from a lenient one.
bool isStrictNumber(const char* s, size_t n) {
  size_t i = 0;
  auto digit = [&](size_t k) { return k < n && s[k] >= '0' && s[k] <= '9'; };
  if (i < n && s[i] == '-') ++i;
  if (!digit(i)) return false;
  if (s[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < n && s[i] == '.') {
    ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  return i == n;
}

}  // namespace

// Tokenizer and recursive-descent grammar over a bounded buffer. Tokens are
// slices of the input; strings are decoded only when taken as keys or values.
class JsonValue::Parser {
 public:
  Parser(const char* begin, const char* end) : pos_(begin), end_(end) {}

  bool parseDocument(JsonValue& root) {
    next();
    bool ok = isBracket('[') ? parseArray(root, 1) : parseObject(root, 1);
    if (ok && tok_.kind != Tok::End) ok = fail("Extra input '%.*s'", tokLen(), tok_.start);
    return ok && !failed_;
  }
  // Whether the text used anything strict JSON does not allow.
  bool lenient() const { return lenient_; }
  const std::string& error() const { return error_; }

 private:
  enum class Tok : uint8_t { End, DString, SString, Word, Bracket, Op };
  struct Token {
    Tok kind = Tok::End;
    bool escaped = false;
    bool closed = false;
    const char* start = nullptr;
    const char* stop = nullptr;
  };

  int tokLen() const { return int(std::min<size_t>(size_t(tok_.stop - tok_.start), 64)); }
  char first() const { return tok_.start < tok_.stop ? *tok_.start : '\0'; }
  bool isBracket(char c) const { return tok_.kind == Tok::Bracket && *tok_.start == c; }
  bool isOp(char c) const { return tok_.kind == Tok::Op && tok_.stop - tok_.start == 1 && *tok_.start == c; }
  const char* contentBegin() const { return tok_.start + 1; }
  size_t contentLen() const { return size_t(tok_.stop - tok_.start) - 1 - (tok_.closed ? 1 : 0); }

  bool fail(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (failed_) return false;
    failed_ = true;
    char msg[49];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    char line[96];
    std::snprintf(line, sizeof line, "Parser error: %s at line %d", msg, line_);
    error_ = line;
    return false;
  }

  void next() {
    const char* p = pos_;
    while (p < end_ && (kChar[*p] & kSpace)) {
      if (*p == '\n') {
        ++line_;
      } else if (*p == '\v' || *p == '\f') {
        lenient_ = true;
      }
      ++p;
    }
    tok_.start = p;
    tok_.escaped = false;
    tok_.closed = false;
    if (p == end_) {
      tok_.kind = Tok::End;
    } else {
      char c = *p;
      uint8_t cls = kChar[c];
      if (c == '"' || c == '\'') {
        p = scanString(p, c);
      } else if (cls & kWordStart) {
        ++p;
        while (p < end_ && (kChar[*p] & kWordPart)) ++p;
        tok_.kind = Tok::Word;
      } else if (cls & kBracket) {
        ++p;
        tok_.kind = Tok::Bracket;
      } else {
        ++p;
        if (c != ':' && c != ',') {
          while (p < end_ && (kChar[*p] & kJoins)) {
            char j = *p++;
            if (j == ':' || j == ',') break;
          }
        }
        tok_.kind = Tok::Op;
      }
    }
    tok_.stop = p;
    pos_ = p;
  }

  const char* scanString(const char* p, char quote) {
    tok_.kind = quote == '"' ? Tok::DString : Tok::SString;
    ++p;
    for (;;) {
      if (quote == '"') p = skipPlain(p, end_);
      if (p >= end_) return p;
      char c = *p;
      if (c == quote) {
        tok_.closed = true;
        return p + 1;
      }
      if (c == '\\') {
        char e = p + 1 < end_ ? p[1] : '\0';
        switch (e) {
          case 'n':
          case 'r':
          case 't':
          case 'b':
          case 'f':
          case '\\':
          case '"':
          case '/':
            break;
          case 'u':
            if (end_ - p < 6 || !fourHex(p + 2)) lenient_ = true;
            break;
          default:
            fail("Illegal escape char");
            tok_.kind = Tok::End;
            tok_.start = end_;
            return end_;  // stops the scan; the parse is over
        }
        tok_.escaped = true;
        p += 2;
        continue;
      }
      if (static_cast<unsigned char>(c) < 0x20) lenient_ = true;
      ++p;
    }
  }

  // A new heap copy of the current string token's text, escapes decoded.
  char* takeString(uint32_t& len) {
    size_t n = contentLen();
    if (n >= std::numeric_limits<uint32_t>::max()) return nullptr;
    char* buf = static_cast<char*>(jsonAllocate(n + 1));
    if (buf == nullptr) return nullptr;
    if (tok_.escaped) {
      n = decodeEscapes(contentBegin(), n, buf);
    } else {
      std::memcpy(buf, contentBegin(), n);
    }
    buf[n] = '\0';
    len = uint32_t(n);
    return buf;
  }

  bool parseObject(JsonValue& v, int depth) {
    if (!isBracket('{')) return fail("Expecting [{] but found [%.*s] ", tokLen(), tok_.start);
    if (depth > JsonValue::kMaxDepth) return fail("Nesting deeper than %d", JsonValue::kMaxDepth);
    auto* obj = new (std::nothrow) JsonObject();
    if (obj == nullptr) return fail("Out of memory");
    v.type_ = JsonValue::kObject;
    v.u_.o = obj;
    next();
    for (;;) {
      if (isBracket('}')) {
        next();
        return true;
      }
      if (tok_.kind != Tok::DString) return fail("Expecting [\"] but found [%.*s] ", tokLen(), tok_.start);
      const char* key = contentBegin();
      size_t keyLen = contentLen();
      if (tok_.escaped) {
        keyBuf_.resize(keyLen);
        keyLen = decodeEscapes(key, keyLen, keyBuf_.data());
        key = keyBuf_.data();
      }
      if (const void* nul = std::memchr(key, 0, keyLen)) keyLen = size_t(static_cast<const char*>(nul) - key);
      next();
      if (!isOp(':')) return fail("Expecting [:] but found [%.*s] ", tokLen(), tok_.start);
      next();
      JsonValue* slot = obj->findOrInsert(key, keyLen, true);
      if (slot == nullptr) return fail("Out of memory");
      if (slot->type_ != JsonValue::kEmpty) slot->clear();  // a repeated key: new value, old place
      if (!parseValue(*slot, depth)) return false;
      if (isOp(',')) {
        next();
        if (isBracket('}')) return fail("Found , followed by }");
      } else if (!isBracket('}')) {
        lenient_ = true;
      }
    }
  }

  bool parseArray(JsonValue& v, int depth) {
    if (depth > JsonValue::kMaxDepth) return fail("Nesting deeper than %d", JsonValue::kMaxDepth);
    auto* arr = new (std::nothrow) BArray<JsonValue>();
    if (arr == nullptr) return fail("Out of memory");
    v.type_ = JsonValue::kArray;
    v.u_.a = arr;
    next();
    for (;;) {
      if (isBracket(']')) {
        next();
        return true;
      }
      JsonValue* slot = arr->emplace(arr->size());
      if (slot == nullptr) return fail("Out of memory");
      if (!parseValue(*slot, depth)) return false;
      if (isOp(',')) {
        next();
        if (isBracket(']')) return fail("Found , followed by ]");
      } else if (!isBracket(']')) {
        lenient_ = true;
      }
    }
  }

  bool parseValue(JsonValue& v, int depth) {
    switch (tok_.kind) {
      case Tok::Bracket:
        if (*tok_.start == '{') return parseObject(v, depth + 1);
        if (*tok_.start == '[') return parseArray(v, depth + 1);
        break;
      case Tok::DString: {
        uint32_t len = 0;
        char* s = takeString(len);
        if (s == nullptr) return fail("Out of memory");
        v.type_ = JsonValue::kString;
        v.len_ = len;
        v.u_.s = s;
        next();
        return true;
      }
      case Tok::Word: {
        char c = *tok_.start;
        if (c >= '0' && c <= '9') return parseNumber(v);
        std::string_view w(tok_.start, size_t(tok_.stop - tok_.start));
        if (w == "true" || w == "false") {
          v.type_ = JsonValue::kBool;
          v.u_.b = w[0] == 't';
          next();
          return true;
        }
        if (w == "null") {
          next();
          return true;
        }
        break;
      }
      case Tok::Op:
        if (*tok_.start == '-') return parseNumber(v);
        break;
      default:
        break;
    }
    return fail("Invalid value '%.*s'", tokLen(), tok_.start);
  }

  bool parseNumber(JsonValue& v) {
    const char* s = tok_.start;
    size_t n = size_t(tok_.stop - tok_.start);
    const char* prevStop = tok_.stop;
    bool spaced = false;
    next();
    if (kChar[first()] & kNumberPart) {
      numBuf_.assign(s, n);
      do {
        spaced |= tok_.start != prevStop;
        numBuf_.append(tok_.start, size_t(tok_.stop - tok_.start));
        prevStop = tok_.stop;
        next();
      } while (kChar[first()] & kNumberPart);
      s = numBuf_.data();
      n = numBuf_.size();
    }
    if (spaced || !isStrictNumber(s, n)) lenient_ = true;
    int shown = int(std::min<size_t>(n, 64));
    bool isDouble = n >= 20;
    for (size_t i = 0; i < n && !isDouble; ++i) isDouble = s[i] == '.' || s[i] == 'e' || s[i] == 'E';
    if (isDouble) {
      char small[64];
      std::string big;
      const char* z = small;
      if (n < sizeof small) {
        std::memcpy(small, s, n);
        small[n] = '\0';
      } else {
        big.assign(s, n);
        z = big.c_str();
      }
      char* endp = nullptr;
      double d = std::strtod(z, &endp);
      if (endp != z + n) return fail("Invalid number '%.*s'", shown, s);
      v.type_ = JsonValue::kDouble;
      v.u_.d = d;
      return true;
    }
    int i = 0;
    if ((n > 1 && s[0] == '0') || !readInt(s, s + n, i)) return fail("Invalid number '%.*s'", shown, s);
    v.type_ = JsonValue::kInt;
    v.u_.i = i;
    return true;
  }

  const char* pos_;
  const char* end_;
  int line_ = 1;
  bool failed_ = false;
  bool lenient_ = false;
  Token tok_;
  std::string keyBuf_;
  std::string numBuf_;
  std::string error_;
};

namespace {

const char* textEnd(const char* data, size_t len) {
  const void* nul = std::memchr(data, 0, len);
  return nul != nullptr ? static_cast<const char*>(nul) : data + len;
}

}  // namespace

bool JsonValue::parse(const char* text) {
  if (text == nullptr) return parse(nullptr, 0);
  return parse(text, std::strlen(text));
}

bool JsonValue::parse(const char* data, size_t len) {
  t_parseError.clear();
  if (!mutableNow()) return false;
  if (data == nullptr) {
    clear();
    t_parseError = "Parser error: NULL string at line 1";
    return false;
  }
  // Parsed aside: the text may be this value's own string.
  Parser parser(data, textEnd(data, len));
  JsonValue doc;
  bool ok = parser.parseDocument(doc);
  clear();
  if (!ok) {
    t_parseError = parser.error();
    return false;
  }
  moveFrom(doc);
  return true;
}

bool JsonValue::setRawJson(const char* text) {
  if (text == nullptr) return false;
  return setRawJson(text, std::strlen(text));
}

bool JsonValue::setRawJson(const char* data, size_t len) {
  t_parseError.clear();
  if (!mutableNow() || data == nullptr) return false;
  const char* end = textEnd(data, len);
  Parser parser(data, end);
  JsonValue doc;
  if (!parser.parseDocument(doc)) {
    t_parseError = parser.error();
    return false;
  }
  std::string normal;
  if (parser.lenient()) {
    normal = doc.toString();
    data = normal.data();
    end = data + normal.size();
  }
  size_t n = size_t(end - data);
  if (n >= std::numeric_limits<uint32_t>::max()) return false;
  char* p = static_cast<char*>(jsonAllocate(n + 1));
  if (p == nullptr) return false;
  std::memcpy(p, data, n);
  p[n] = '\0';
  adoptString(p, uint32_t(n), kRaw);
  return true;
}
