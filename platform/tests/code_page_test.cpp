#include "platform/code_page.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* name;
  std::string utf8;
  std::string gbk;
};

TEST(CodePage, RoundTripsBetweenUtf8AndGbk) {
  const Case cases[] = {
      {"ascii", "ReturnCode 0", "ReturnCode 0"},
      {"chinese", "\xE6\x9C\xAA\xE5\xAE\x9A\xE4\xB9\x89\xE9\x94\x99\xE8\xAF\xAF",  // 未定义错误
       "\xCE\xB4\xB6\xA8\xD2\xE5\xB4\xED\xCE\xF3"},
      {"middle dot", "\xC2\xB7", "\xA1\xA4"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::Utf8ToGbk(c.utf8), c.gbk);
    EXPECT_EQ(platform::GbkToUtf8(c.gbk), c.utf8);
  }
}

TEST(CodePage, ReplacesWhatCannotBeConverted) {
  // An emoji has no GBK form; a lone lead byte is no GBK character.
  EXPECT_EQ(platform::Utf8ToGbk("a\xF0\x9F\x98\x80"
                                "b"),
            "a?b");
  EXPECT_EQ(platform::Utf8ToGbk("a\xFF"
                                "b"),
            "a?b");
  EXPECT_EQ(platform::GbkToUtf8("a\xCE"), "a?");
  EXPECT_EQ(platform::GbkToUtf8(std::string("x\0y", 3)), std::string("x\0y", 3));
}

TEST(CodePage, LongTextIsConvertedWhole) {
  std::string gbk;
  for (int i = 0; i < 100000; ++i) gbk += "\xD6\xD0";  // 中
  std::string utf8 = platform::GbkToUtf8(gbk);
  EXPECT_EQ(utf8.size(), 300000u);
  EXPECT_EQ(platform::Utf8ToGbk(utf8), gbk);
}

}  // namespace
