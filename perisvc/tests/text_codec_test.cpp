/*
 * Checks the two UTF-8 scans and the conversions between GBK and UTF-8 with literal bytes. The
 * scans are run side by side on the same input, and the conversions into buffers of chosen size.
 */
#include "perisvc/core/text_codec.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8Tests, LenientAndStrictScans) {
  const struct {
    std::string bytes;
    bool wellFormed;
    // The stricter answer. The pairs C3 B7 and C3 AE are valid UTF-8 but also valid GBK, and here
    // they don't count as UTF-8 text.
    bool utf8Text;
  } cases[] = {
      {"plain ascii", true, true},
      {"\xC3\xA9", true, true},
      {"\xC3", true, true},  // cut off at the end
      {"\xC3\x41", false, false},
      {"\xF0\x9F\x98\x80", false, false},
      {"\xB7", false, false},
      {"\xC2\xB7", true, true},
      {"\xC3\xB7", true, false},
      {"\xC3\xAE", true, false},
      {"\xE4\xB8\xAD", true, true},
      {"\xE4\xB8", true, true},
      {"\xC0\x80", true, true},            // overlong forms pass
      {"\xED\xA0\x80", true, true},        // so do encoded surrogates
      {"\xD6\xD0\xCE\xC4", false, false},  // GBK 中文
      {"\xC4\xE3\xBA\xC3", false, false},  // GBK 你好
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(IsWellFormedUtf8(c.bytes.data(), c.bytes.size()), c.wellFormed);
    EXPECT_EQ(IsUtf8Text(c.bytes.data(), c.bytes.size()), c.utf8Text);
  }
}

TEST(Conversions, CutAfterTheLastWholeCharacter) {
  const char* gbk = "a\xD6\xD0\xCE\xC4";  // a中文
  char out[16];
  AnsiToUtf8(gbk, out, sizeof out);
  EXPECT_STREQ(out, "a\xE4\xB8\xAD\xE6\x96\x87");
  AnsiToUtf8(gbk, out, 6);  // room for a and one 3-byte character
  EXPECT_STREQ(out, "a\xE4\xB8\xAD");
  // The letter and a three-byte character would fill all 4 bytes and leave no room for the
  // terminator, so the character is dropped whole.
  AnsiToUtf8(gbk, out, 4);
  EXPECT_STREQ(out, "a");

  Utf8ToAnsi("a\xE4\xB8\xAD\xE6\x96\x87", out, sizeof out);
  EXPECT_STREQ(out, gbk);
  Utf8ToAnsi("a\xE4\xB8\xAD\xE6\x96\x87", out, 5);
  EXPECT_STREQ(out, "a\xD6\xD0");
  Utf8ToAnsi("\xF0\x9F\x98\x80", out, sizeof out);  // no such character in GBK
  EXPECT_STREQ(out, "?");
}

}  // namespace
