/*
 * Converts text in either direction through iconv, with a descriptor of the thread's own for each
 * direction. Both public functions share one loop: it converts as far as iconv gets and, at input
 * iconv refuses, writes a question mark and steps over as many bytes as the rule for the source
 * encoding says.
 */
#include "platform/code_page.h"

#include <iconv.h>

#include <cerrno>
#include <memory>

namespace platform {
namespace {

// iconv descriptors carry shift state, so each thread keeps its own pair.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // skip(bytes) tells how many input bytes one unconvertible character spans.
  template <typename Skip>
  std::string Run(std::string_view in, Skip skip) {
    std::string out;
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return std::string(in);
    // The descriptor outlives the call, so shift state left by the previous text is cleared first.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    out.resize(in.size() * 2 + 16);
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    size_t used = 0;
    while (src_left > 0) {
      char* dst = out.data() + used;
      size_t dst_left = out.size() - used;
      size_t rc = iconv(cd_, &src, &src_left, &dst, &dst_left);
      used = out.size() - dst_left;
      if (rc != static_cast<size_t>(-1)) break;
      // The output is full, but src and used already count what was converted, so the retry
      // continues from there. dst is taken anew because the resize may move the buffer.
      if (errno == E2BIG) {
        out.resize(out.size() * 2);
        continue;
      }
      // EILSEQ or EINVAL (a character cut off at the end): replace and move on.
      if (used + 1 > out.size()) out.resize(out.size() * 2);
      out[used++] = '?';
      size_t n = skip(std::string_view(src, src_left));
      src += n;
      src_left -= n;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(used);
    return out;
  }

 private:
  iconv_t cd_;
};

size_t Utf8CharLength(std::string_view s) {
  auto b = static_cast<unsigned char>(s[0]);
  size_t n = 1;
  if (b >= 0xC2 && b <= 0xDF)
    n = 2;
  else if (b >= 0xE0 && b <= 0xEF)
    n = 3;
  else if (b >= 0xF0 && b <= 0xF4)
    n = 4;
  if (n > s.size()) return s.size();
  // A broken sequence ends before the first byte that cannot continue it: E2 41 42 gives 1, so the
  // two letters after E2 are still converted.
  for (size_t i = 1; i < n; ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80 || c > 0xBF) return i;
  }
  return n;
}

size_t OneByte(std::string_view) { return 1; }

}  // namespace

std::string Utf8ToGbk(std::string_view utf8) {
  thread_local Converter conv("GBK", "UTF-8");
  return conv.Run(utf8, Utf8CharLength);
}

std::string GbkToUtf8(std::string_view gbk) {
  thread_local Converter conv("UTF-8", "GBK");
  return conv.Run(gbk, OneByte);
}

}  // namespace platform
