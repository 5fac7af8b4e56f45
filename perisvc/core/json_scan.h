#pragma once
// Byte scanning shared by the JSON writer, the parser and the value model.
// Internal to perisvc/core/json_*.cpp.
#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace json_detail {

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

// Signed base-10 32-bit reading of a whole text, saturating out of range.
inline bool readInt(const char* s, const char* end, int& out) {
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

}  // namespace json_detail
