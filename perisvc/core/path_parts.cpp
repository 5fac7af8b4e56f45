/*
 * Decides whether text from outside may serve as a folder name, a file name or a relative path.
 * Both name checks run through IsPlainName, which walks the text character by character and leaves
 * non-ASCII ones to WideLetterLength; paths go to the platform routine.
 */
#include "perisvc/core/path_parts.h"

#include <cstdint>
#include <optional>

#include "platform/outside_path.h"

namespace {

constexpr size_t kMaxNameBytes = 255;

bool IsAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Length of the well-formed UTF-8 character at s[0] that lies above the C1
// controls, or 0. Overlong forms and surrogates are refused, so no byte
// sequence can stand in for an ASCII separator.
size_t WideLetterLength(std::string_view s) {
  // Reads s[0] unchecked, so s must not be empty; IsPlainName calls it only while i is below the
  // size.
  unsigned char c = static_cast<unsigned char>(s[0]);
  size_t len;
  uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    unsigned char t = static_cast<unsigned char>(s[i]);
    if ((t & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 0xE9, a letter of length
    // 2.
    cp = (cp << 6) | (t & 0x3F);
  }
  // Indexed by length. E0 80 AF decodes to 0x2F, a slash, but lies below 0x800 and is refused as
  // overlong.
  static constexpr uint32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMinForLength[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return cp >= 0xA0 ? len : 0;
}

bool IsPlainName(std::string_view name, std::string_view extra) {
  // The limit counts bytes, not characters.
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  for (size_t i = 0; i < name.size();) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (IsAsciiAlnum(c) || (c < 0x80 && extra.find(char(c)) != std::string_view::npos)) {
      ++i;
      continue;
    }
    size_t len = WideLetterLength(name.substr(i));
    if (len == 0) return false;
    i += len;
  }
  return true;
}

}  // namespace

bool IsPlainFolderName(std::string_view name) { return IsPlainName(name, ""); }

// name[0] is read only after IsPlainName has refused an empty name. The leading-dot test also
// rules out "." and "..", while "a.b" passes.
bool IsPlainFileName(std::string_view name) { return IsPlainName(name, "._-+") && name[0] != '.'; }

bool InsideRelativePath(std::string_view text, std::string& relative) {
  std::optional<std::string> inside = platform::OutsideRelativePath(text);
  // On failure relative is emptied, so no earlier content survives in it.
  relative = inside.value_or(std::string());
  return inside.has_value();
}
