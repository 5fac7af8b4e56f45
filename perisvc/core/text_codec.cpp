#include "perisvc/core/text_codec.h"

#include <cstring>

#include "platform/code_page.h"

namespace {

bool ScanUtf8(const char* bytes, size_t length, bool strictPairs) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  size_t i = 0;
  while (i < length) {
    unsigned char b = p[i];
    if (b <= 0x7F) {
      ++i;
    } else if (b <= 0xBF) {
      return false;
    } else if (b <= 0xDF) {
      if (length - i < 2) return true;
      unsigned char c = p[i + 1];
      if (strictPairs) {
        if (!(c >= 0x80 && c <= 0xAD) && !(b == 0xC2 && c == 0xB7)) return false;
      } else if (c < 0x80 || c > 0xBF) {
        return false;
      }
      i += 2;
    } else if (b <= 0xEF) {
      if (length - i < 3) return true;
      if (p[i + 1] < 0x80 || p[i + 1] > 0xBF || p[i + 2] < 0x80 || p[i + 2] > 0xBF) return false;
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

size_t Utf8CutPoint(const std::string& s, size_t limit) {
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

size_t GbkCutPoint(const std::string& s, size_t limit) {
  size_t i = 0;
  while (i < limit) {
    size_t n = static_cast<unsigned char>(s[i]) >= 0x81 ? 2 : 1;
    if (i + n > limit) break;
    i += n;
  }
  return i;
}

void CopyCut(const std::string& text, char* dst, size_t capacity, bool utf8) {
  if (capacity == 0) return;
  size_t n = text.size();
  if (n + 1 > capacity) n = utf8 ? Utf8CutPoint(text, capacity - 1) : GbkCutPoint(text, capacity - 1);
  std::memcpy(dst, text.data(), n);
  dst[n] = '\0';
}

}  // namespace

bool IsWellFormedUtf8(const char* bytes, size_t length) { return ScanUtf8(bytes, length, false); }

bool IsUtf8Text(const char* bytes, size_t length) { return ScanUtf8(bytes, length, true); }

std::string Utf8ToAnsi(std::string_view utf8) { return platform::Utf8ToGbk(utf8); }

std::string AnsiToUtf8(std::string_view ansi) { return platform::GbkToUtf8(ansi); }

void Utf8ToAnsi(const char* src, char* dst, size_t capacity) {
  CopyCut(platform::Utf8ToGbk(src), dst, capacity, false);
}

void AnsiToUtf8(const char* src, char* dst, size_t capacity) {
  CopyCut(platform::GbkToUtf8(src), dst, capacity, true);
}

std::string AnsiText(std::string_view utf8Literal) { return platform::Utf8ToGbk(utf8Literal); }
