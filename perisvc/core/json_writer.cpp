// JSON text of a value: compact, strings escaped, non-ASCII bytes as they are.
#include <charconv>
#include <cmath>
#include <cstdio>

#include "perisvc/core/json_scan.h"
#include "perisvc/core/json_value.h"

using json_detail::skipPlain;

// ---- StrBuf ----

void StrBuf::grow(size_t needed) {
  // Doubles from a floor of 64 so repeated small appends reallocate rarely, but one large request
  // wins: with cap_ at 64 and needed at 200, want is 200, not 128.
  size_t doubled = cap_ == 0 ? 64 : cap_ * 2;
  size_t want = std::max(needed, doubled);
  s_.reserve(want);
  cap_ = want;
}

// ---- serializer ----

namespace {

// Maps a byte to the character that follows the backslash in its escape. Zero means the byte has
// no escape.
struct EscapeTable {
  char code[256] = {};
  constexpr EscapeTable() {
    // Every control byte gets the long form first. The short forms below overwrite some of these
    // entries, so this loop has to stay ahead of them.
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

// Copies stretches of plain bytes in one append and breaks them only for an escape. Each byte at
// which skipPlain stops needs a nonzero entry in kEscape, otherwise a backslash and a NUL would be
// written.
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
    // The next run starts after the escaped byte, so that byte is not copied a second time.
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

// Appends to out and recurses for elements and members, so nesting depth costs stack.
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
    // Raw text goes in unquoted and unchecked, so it must already be valid JSON for the result to
    // be valid.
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
        // Keys carry no length here, so a key ends at its first NUL, whereas string values are
        // written by len_.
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

// A string at the top level comes back bare, without quotes or escapes; the same string inside an
// array or object is quoted by makeString.
std::string JsonValue::toString() const {
  if (type_ == kString) return std::string(u_.s, len_);
  StrBuf out;
  makeString(out, *this);
  return out.take();
}

// Differs from toString only for empty and null values, which give an empty text instead of
// "null".
std::string JsonValue::serialize() const {
  if (type_ == kEmpty || type_ == kNull) return std::string();
  return toString();
}
