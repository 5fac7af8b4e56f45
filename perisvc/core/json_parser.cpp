// JSON text into a value: a tokenizer and recursive-descent grammar that
// takes what strict JSON allows and a few leniencies besides.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <string_view>

#include "perisvc/core/json_scan.h"
#include "perisvc/core/json_value.h"

using json_detail::readInt;
using json_detail::skipPlain;

namespace {
thread_local std::string t_parseError;
}

const std::string& JsonValue::lastParseError() { return t_parseError; }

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
  Parser(const char* begin, const char* end)
      : pos_(begin), end_(end), membersBase_(t_members.size()), valuesBase_(t_values.size()) {}

  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  // What a failed parse left on the stacks goes; a stack grown large by one
  // big document gives its memory back.
  ~Parser() {
    dropAbove(t_members, membersBase_);
    dropAbove(t_values, valuesBase_);
    if (membersBase_ == 0 && t_members.capacity() > kKeptStack) t_members.clear();
    if (valuesBase_ == 0 && t_values.capacity() > kKeptStack) t_values.clear();
  }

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

  // Moves a parsed value's contents into `to` (which keeps its flags) and
  // leaves `from` empty, as parsing into `to` directly would have.
  static void takeParsed(JsonValue& to, JsonValue& from) {
    to.type_ = from.type_;
    to.len_ = from.len_;
    to.u_ = from.u_;
    from.type_ = JsonValue::kEmpty;
    from.len_ = 0;
    from.u_ = Payload{};
  }

  // Members and elements collect on this thread's stacks while their object
  // or array is open, and move into it in one exact block when it closes.
  bool parseObject(JsonValue& v, int depth) {
    if (!isBracket('{')) return fail("Expecting [{] but found [%.*s] ", tokLen(), tok_.start);
    if (depth > JsonValue::kMaxDepth) return fail("Nesting deeper than %d", JsonValue::kMaxDepth);
    auto* obj = new (std::nothrow) JsonObject(JsonObject::Unfilled{});
    if (obj == nullptr) return fail("Out of memory");
    v.type_ = JsonValue::kObject;
    v.u_.o = obj;
    BArray<JsonMember>& stack = t_members;
    const size_t base = stack.size();
    next();
    for (;;) {
      if (isBracket('}')) {
        next();
        return closeObject(*obj, base);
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
      const size_t at = stack.size();
      if (at - base >= std::numeric_limits<uint32_t>::max()) return fail("Out of memory");
      JsonMember* m = stack.emplace(at);
      if (m == nullptr || !m->key.assign(key, keyLen)) return fail("Out of memory");
      JsonValue value;
      if (!parseValue(value, depth)) return false;
      takeParsed(stack[at].value, value);  // the stack may have moved meanwhile
      if (isOp(',')) {
        next();
        if (isBracket('}')) return fail("Found , followed by }");
      } else if (!isBracket('}')) {
        lenient_ = true;
      }
    }
  }

  // A repeated key keeps its first place and takes the last value.
  bool closeObject(JsonObject& obj, size_t base) {
    BArray<JsonMember>& stack = t_members;
    if (obj.takeMembers(stack, base)) return true;
    bool ok = true;
    for (size_t i = base; i < stack.size(); ++i) {
      JsonMember& m = stack[i];
      JsonValue* slot = ok ? obj.findOrInsert(m.key.c_str(), m.key.size(), true) : nullptr;
      if (slot == nullptr) {
        ok = false;
        continue;
      }
      if (slot->type_ != JsonValue::kEmpty) slot->clear();
      takeParsed(*slot, m.value);
    }
    dropAbove(stack, base);
    return ok || fail("Out of memory");
  }

  bool parseArray(JsonValue& v, int depth) {
    if (depth > JsonValue::kMaxDepth) return fail("Nesting deeper than %d", JsonValue::kMaxDepth);
    auto* arr = new (std::nothrow) BArray<JsonValue>();
    if (arr == nullptr) return fail("Out of memory");
    v.type_ = JsonValue::kArray;
    v.u_.a = arr;
    BArray<JsonValue>& stack = t_values;
    const size_t base = stack.size();
    next();
    for (;;) {
      if (isBracket(']')) {
        next();
        return stack.moveTailTo(*arr, base) || fail("Out of memory");
      }
      const size_t at = stack.size();
      if (stack.emplace(at) == nullptr) return fail("Out of memory");
      JsonValue value;
      if (!parseValue(value, depth)) return false;
      takeParsed(stack[at], value);
      if (isOp(',')) {
        next();
        if (isBracket(']')) return fail("Found , followed by ]");
      } else if (!isBracket(']')) {
        lenient_ = true;
      }
    }
  }

  template <typename T>
  static void dropAbove(BArray<T>& stack, size_t base) {
    while (stack.size() > base) stack.remove(stack.size() - 1);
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

  static constexpr size_t kKeptStack = 4096;
  static thread_local BArray<JsonMember> t_members;
  static thread_local BArray<JsonValue> t_values;

  const char* pos_;
  const char* end_;
  size_t membersBase_;
  size_t valuesBase_;
  int line_ = 1;
  bool failed_ = false;
  bool lenient_ = false;
  Token tok_;
  std::string keyBuf_;
  std::string numBuf_;
  std::string error_;
};

thread_local BArray<JsonMember> JsonValue::Parser::t_members;
thread_local BArray<JsonValue> JsonValue::Parser::t_values;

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
