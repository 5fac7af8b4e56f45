#include "perisvc/core/json_value.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// ---- escaping ----

TEST(JsonSerialise, EveryStringSurvivesARoundTrip) {
  const std::string texts[] = {
      "plain",
      "quote \" and backslash \\ and slash /",
      "\n\r\t\b\f",
      std::string("\x01\x1f\x7f nul:\0:end", 13),
      "\xE4\xB8\xAD\xE6\x96\x87 utf-8",
      "\xD6\xD0\xCE\xC4 gbk",
      "{\"embedded\":\"json\"}",
      "",
      std::string(300, '"'),
  };
  for (const std::string& t : texts) {
    JsonValue doc;
    doc.createObject();
    doc.member("s").assignString(t);
    doc.member(t.c_str()).setInt(1);  // as a key too (keys stop at NUL)
    std::string out = doc.serialize();
    for (unsigned char ch : out) EXPECT_GE(ch, 0x20) << "control byte written raw";
    JsonValue back;
    ASSERT_TRUE(back.parse(out)) << out << ": " << JsonValue::lastParseError();
    EXPECT_EQ(back.get("s").toString(), t);
    EXPECT_EQ(back.get(t.c_str()).asInt(), 1);
    EXPECT_EQ(back.serialize(), out);
  }
}

TEST(JsonSerialise, ControlCharactersUseShortOrHexEscapes) {
  JsonValue doc;
  doc.createArray();
  JsonValue s;
  s.setString("a\"b\\c\n\x01/");
  doc.append(s);
  EXPECT_EQ(doc.serialize(), R"(["a\"b\\c\n\u0001/"])");
  EXPECT_EQ(s.toString(), "a\"b\\c\n\x01/");  // a string alone is its raw bytes
}

TEST(JsonSerialise, EmptyAndNullForms) {
  JsonValue empty;
  EXPECT_EQ(empty.serialize(), "");
  EXPECT_EQ(empty.toString(), "null");
  EXPECT_EQ(JsonValue::sharedNull().serialize(), "");
  EXPECT_EQ(JsonValue::sharedNull().toString(), "null");
  JsonValue i;
  i.setInt(123);
  EXPECT_EQ(i.toString(), "123");
}

}  // namespace
