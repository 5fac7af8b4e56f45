/*
 * Exercises JsonValue's parser, serialiser, key lookup and raw-JSON storage, mostly through tables
 * of short texts with exact expected results. Accepted documents are checked by serialising the
 * value again, rejected ones by the message from lastParseError(). That message is static and not
 * part of a value, so it has to be read right after the parse it belongs to. The accepted grammar
 * is looser than standard JSON, and the tables fix those liberties as behaviour to keep. A failed
 * parse() empties the value, while a refused setRawJson() leaves the old content in place.
 */
#include "perisvc/core/json_value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// nested(2, '[', ']') gives "[[]]".
std::string nested(int depth, char open, char close) {
  return std::string(size_t(depth), open) + std::string(size_t(depth), close);
}

// ---- parse and serialise ----

struct DocCase {
  // Becomes part of the gtest name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  const char* in;
  const char* out;    // compact output when the parse succeeds, else nullptr
  const char* error;  // expected parser error line on failure
};

class ParseDoc : public testing::TestWithParam<DocCase> {};

TEST_P(ParseDoc, ParsesOrFails) {
  const DocCase& c = GetParam();
  JsonValue v;
  v.setInt(7);  // a failed parse must not leave the old value behind
  bool ok = v.parse(c.in);
  if (c.out != nullptr) {
    ASSERT_TRUE(ok) << JsonValue::lastParseError();
    EXPECT_EQ(v.serialize(), c.out);
    // A successful parse has to clear the message, or the failure of an earlier row would still be
    // reported.
    EXPECT_EQ(JsonValue::lastParseError(), "");
  } else {
    EXPECT_FALSE(ok);
    EXPECT_EQ(v.type(), JsonValue::kEmpty);
    EXPECT_EQ(JsonValue::lastParseError(), c.error);
  }
}

const DocCase kDocs[] = {
    {"InsertionOrderKept", R"({"b":1,"a":2})", R"({"b":1,"a":2})", nullptr},
    {"ArrayDocument", R"( [1, "x", true, false, null, [], {}] )", R"([1,"x",true,false,null,[],{}])",
     nullptr},
    {"MissingCommaAccepted", R"({"a":1 "b":2})", R"({"a":1,"b":2})", nullptr},
    {"MissingCommaInArray", R"(["a" "b"])", R"(["a","b"])", nullptr},
    {"SpacedDigitsJoinIntoOneNumber", "[1 2]", "[12]", nullptr},
    {"RepeatedKeyOverwritesInPlace", R"({"a":[1],"b":2,"a":{"c":3}})", R"({"a":{"c":3},"b":2})", nullptr},
    {"UnicodeEscapeToUtf8", R"(["\u4E2D\u00e9A"])",
     "[\"\xE4\xB8\xAD\xC3\xA9"
     "A\"]",
     nullptr},
    {"SurrogatesNotCombined", R"(["\uD83D\uDE00"])", "[\"\xED\xA0\xBD\xED\xB8\x80\"]", nullptr},
    {"BareBackslashUDropped", R"(["a\u12G4"])", R"(["a12G4"])", nullptr},
    {"SimpleEscapes", R"(["\/\"\\\b\f\n\r\t"])", R"(["/\"\\\b\f\n\r\t"])", nullptr},
    {"NonAsciiPassesUnchanged", "[\"\xD6\xD0\xCE\xC4\"]", "[\"\xD6\xD0\xCE\xC4\"]", nullptr},
    {"KeysAreEscapedToo", R"({"k\"1\\":0})", R"({"k\"1\\":0})", nullptr},
    {"DoubleFormats", "[0.1,1e20,123456789.0,-2.5e-7]", "[0.1,1e+20,1.23457e+08,-2.5e-07]", nullptr},
    {"NegativeZeroDoubleWrittenAsZero", "[-0.0,-1e-400]", "[0,0]", nullptr},
    {"OverflowDoubleWrittenAsNull", "[1e999,-1e999]", "[null,null]", nullptr},
    {"CrlfAndTabsAreSpace", "{\r\n\t\"a\" :\v1\f}", R"({"a":1})", nullptr},
    {"DeepButAllowed", "[[[[{\"a\":[[{}]]}]]]]", "[[[[{\"a\":[[{}]]}]]]]", nullptr},

    {"TrailingCommaObject", R"({"a":1,})", nullptr, "Parser error: Found , followed by } at line 1"},
    {"TrailingCommaArray", "[1,]", nullptr, "Parser error: Found , followed by ] at line 1"},
    {"UnquotedKey", "{a:1}", nullptr, "Parser error: Expecting [\"] but found [a]  at line 1"},
    {"ApostropheKey", "{'a':1}", nullptr, "Parser error: Expecting [\"] but found ['a']  at line 1"},
    {"ApostropheValue", "['a']", nullptr, "Parser error: Invalid value ''a'' at line 1"},
    {"MissingColon", R"({"a" 1})", nullptr, "Parser error: Expecting [:] but found [1]  at line 1"},
    {"BareString", R"("abc")", nullptr, "Parser error: Expecting [{] but found [\"abc\"]  at line 1"},
    {"BareNumber", "12", nullptr, "Parser error: Expecting [{] but found [12]  at line 1"},
    {"EmptyText", "", nullptr, "Parser error: Expecting [{] but found []  at line 1"},
    {"ExtraInput", "{} []", nullptr, "Parser error: Extra input '[' at line 1"},
    {"LeadingZero", "[012]", nullptr, "Parser error: Invalid number '012' at line 1"},
    {"BrokenNumber", "[1-2]", nullptr, "Parser error: Invalid number '1-2' at line 1"},
    {"WordValue", "[True]", nullptr, "Parser error: Invalid value 'True' at line 1"},
    {"IllegalEscape", R"(["\x"])", nullptr, "Parser error: Illegal escape char at line 1"},
    {"ApostropheCannotBeEscaped", R"(['\''])", nullptr, "Parser error: Illegal escape char at line 1"},
    {"LineNumberCountsLineFeeds", "{\n\"a\":\n\n  nope}", nullptr,
     "Parser error: Invalid value 'nope' at line 4"},
    {"ErrorMessageCutTo48", "[abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz]", nullptr,
     "Parser error: Invalid value 'abcdefghijklmnopqrstuvwxyzabcdefg at line 1"},
    {"UnclosedString", R"({"a":"abc)", nullptr, "Parser error: Expecting [\"] but found []  at line 1"},
};

// Naming tests after their rows makes a failure read Docs/ParseDoc.ParsesOrFails/EmptyText instead
// of ending in a number.
INSTANTIATE_TEST_SUITE_P(Docs, ParseDoc, testing::ValuesIn(kDocs),
                         [](const testing::TestParamInfo<DocCase>& info) { return info.param.name; });

struct NumberCase {
  const char* text;
  uint16_t type;
  const char* out;
};

// A fraction or exponent makes a double, and so does a very long run of digits: the 20-digit rows
// are doubles, even the one worth 7. Shorter integers outside the 32-bit range are clamped, so
// 10000000001 becomes 2147483647. Blanks inside a number are dropped.
TEST(JsonNumbers, TypeAndValueFollowTheTextShape) {
  const NumberCase cases[] = {
      {"12", JsonValue::kInt, "12"},
      {"-0", JsonValue::kInt, "0"},
      {"0", JsonValue::kInt, "0"},
      {"-2147483648", JsonValue::kInt, "-2147483648"},
      {"10000000001", JsonValue::kInt, "2147483647"},
      {"-10000000001", JsonValue::kInt, "-2147483648"},
      {"1 2", JsonValue::kInt, "12"},
      {"- 5", JsonValue::kInt, "-5"},
      {"1.5", JsonValue::kDouble, "1.5"},
      {"1e3", JsonValue::kDouble, "1000"},
      {"1E+3", JsonValue::kDouble, "1000"},
      {"12345678901234567890", JsonValue::kDouble, "1.23457e+19"},
      {"00000000000000000007", JsonValue::kDouble, "7"},
  };
  for (const NumberCase& c : cases) {
    JsonValue v;
    // A bare number is not a valid document, so it is wrapped in an array.
    ASSERT_TRUE(v.parse("[" + std::string(c.text) + "]")) << c.text << ": " << JsonValue::lastParseError();
    // "1 2" must be a single element, and at(0) below needs one to exist.
    ASSERT_EQ(v.size(), 1u) << c.text;
    EXPECT_EQ(v.at(0).type(), c.type) << c.text;
    EXPECT_EQ(v.at(0).toString(), c.out) << c.text;
  }
}

// The outer brace closes with the last character, so each shorter prefix is incomplete and must
// fail, including those that end inside an escape, a number or a keyword.
TEST(JsonParse, TruncatedDocumentsFailCleanly) {
  const std::string doc =
      R"({"InvokeMethod":"ICC100010","n":-12.5e3,"list":[1,true,null,{"k":"v\u4E2D\n"}],"s":"a\"b"})";
  JsonValue v;
  // The whole text has to parse first, otherwise the failures below would prove nothing about
  // truncation.
  ASSERT_TRUE(v.parse(doc.data(), doc.size()));
  for (size_t len = 0; len < doc.size(); ++len) {
    // Copied to an exact-size heap block so that ASan sees any read past the end.
    std::vector<char> cut(doc.begin(), doc.begin() + long(len));
    EXPECT_FALSE(v.parse(cut.data(), cut.size())) << doc.substr(0, len);
    EXPECT_EQ(v.type(), JsonValue::kEmpty);
  }
}

TEST(JsonParse, BoundedTextStopsAtFirstNul) {
  const char withTail[] = "{\"a\":1}\0 garbage";
  JsonValue v;
  // The - 1 leaves out the literal's own terminator. The inner zero is within the given length and
  // still ends the text, so the garbage after it is ignored.
  EXPECT_TRUE(v.parse(withTail, sizeof withTail - 1));
  EXPECT_EQ(v.serialize(), R"({"a":1})");
  const char cutInside[] = "[1,\0 2]";
  // Reading stops at the zero, which leaves "[1," and therefore an unfinished array.
  EXPECT_FALSE(v.parse(cutInside, sizeof cutInside - 1));
}

TEST(JsonParse, NullTextFails) {
  JsonValue v;
  // The cast selects the pointer overload for a null argument.
  EXPECT_FALSE(v.parse(static_cast<const char*>(nullptr)));
  EXPECT_EQ(JsonValue::lastParseError(), "Parser error: NULL string at line 1");
}

// Depth 3 gives {"k":{"k":{}}}: the innermost object gets no key, so the text stays valid.
std::string nestedObjects(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += i + 1 < depth ? "{\"k\":" : "{";
  return s + std::string(size_t(depth), '}');
}

TEST(JsonParse, DepthLimitIs512) {
  // The unary plus turns both lambdas into plain function pointers; without it they would have
  // different types and could not share one list. doc(1) in the messages shows which bracket shape
  // failed.
  for (auto doc : {+[](int d) { return nested(d, '[', ']'); }, +[](int d) { return nestedObjects(d); }}) {
    JsonValue v;
    EXPECT_TRUE(v.parse(doc(512))) << doc(1);
    EXPECT_EQ(v.serialize(), doc(512));
    EXPECT_FALSE(v.parse(doc(513))) << doc(1);
    EXPECT_EQ(v.type(), JsonValue::kEmpty);
    EXPECT_EQ(JsonValue::lastParseError(), "Parser error: Nesting deeper than 512 at line 1");
  }
  JsonValue v;
  // Far past the limit, both unclosed and closed: the parser has to give up at the limit, because
  // descending this deep could exhaust the stack.
  EXPECT_FALSE(v.parse(std::string(100000, '[')));
  EXPECT_FALSE(v.parse(nested(100000, '[', ']')));
}

TEST(JsonParse, ParsingOwnStringIsSafe) {
  JsonValue v;
  v.setString(R"({"a":[1,2]})");
  // The text being read belongs to v itself, so parse() must not release the old string before it
  // has finished with it.
  EXPECT_TRUE(v.parse(v.asCString()));
  EXPECT_EQ(v.serialize(), R"({"a":[1,2]})");
}

// An object's key index is built in one go when it closes: every key must be
// found again, whatever its bytes, length or shared beginning, and a repeat
// still keeps the first place.
TEST(JsonParse, EveryKeyOfALargeObjectIsFound) {
  std::vector<std::string> keys;
  for (int i = 0; i < 90; ++i) {
    std::string k = i % 3 == 0   ? "Request" + std::to_string(i)                  // shared 7-byte start
                    : i % 3 == 1 ? "RequestParameterNumber" + std::to_string(i)   // beyond 8 bytes, heap keys
                                 : std::string(size_t(i % 5), 'k') + "\xD6\xD0";  // high bytes
    // The number keeps the keys distinct. Without it i = 2 and i = 17 would both give two k's and
    // the same high bytes.
    keys.push_back(k + "_" + std::to_string(i));
  }
  // Two edge cases for key comparison: the empty key, and one that is the beginning of many
  // others.
  keys.push_back("");
  keys.push_back("Request");
  std::mt19937 rng(7);
  std::shuffle(keys.begin(), keys.end(), rng);
  std::string text = "{";
  // The value is the key's position, so a lookup that lands on the wrong key is noticed.
  for (size_t i = 0; i < keys.size(); ++i) text += "\"" + keys[i] + "\":" + std::to_string(i) + ",";
  text += "\"" + keys[5] + "\":\"again\"}";

  JsonValue v;
  ASSERT_TRUE(v.parse(text)) << JsonValue::lastParseError();
  // 93 members were written for 92 keys; the repeat of keys[5] must not add an entry.
  ASSERT_EQ(v.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    // keyAt() follows the order of the text, not that of the index.
    EXPECT_STREQ(v.keyAt(int(i)), keys[i].c_str());
    // keys[5] was overwritten with a string by the repeat and is checked after the loop.
    if (i != 5) {
      EXPECT_EQ(v.get(keys[i].c_str()).asInt(), int(i)) << keys[i];
    }
  }
  EXPECT_EQ(v.get(keys[5].c_str()).toString(), "again");
  EXPECT_EQ(v.get("Request_missing").type(), JsonValue::kNull);
  v.member("Zz").setInt(1);  // later inserts keep the index in order
  EXPECT_EQ(v.get("Zz").asInt(), 1);
  EXPECT_EQ(v.get(keys[0].c_str()).asInt(), 0);
}

// ---- raw JSON ----

TEST(JsonRaw, EmbeddedVerbatimWhenStrict) {
  // The spacing, the line feed, the escaped slash and the 1.50 would all change if this text were
  // parsed and written again.
  const char* vendor = "{ \"Code\": 0,\n  \"Photo\": \"QUJD\\/\", \"n\": [1.50, 2e2] }";
  JsonValue raw;
  ASSERT_TRUE(raw.setRawJson(vendor));
  EXPECT_EQ(raw.type(), JsonValue::kRaw);
  EXPECT_EQ(raw.toString(), vendor);
  EXPECT_EQ(raw.asInt(), 0);
  // Raw JSON is not a string value: toString() gives its text, but there is no C string to borrow.
  EXPECT_EQ(raw.asCString(), nullptr);

  JsonValue answer;
  answer.createObject();
  answer.member("Ret").setString("0");
  answer.member("Data").copyfrom(raw);
  std::string out = answer.serialize();
  EXPECT_EQ(out, std::string(R"({"Ret":"0","Data":)") + vendor + "}");
  JsonValue back;
  ASSERT_TRUE(back.parse(out));
  // Parsing the finished answer turns the embedded text into ordinary members, and the escaped
  // slash into a plain one.
  EXPECT_EQ(back.get("Data").get("Photo").toString(), "QUJD/");
  EXPECT_TRUE(answer.member("Data").clear());
}

TEST(JsonRaw, RefusedUnlessTheTextParses) {
  // A lone string or number is refused as well, since a document must be an object or an array.
  const char* bad[] = {"",      "abc",   "\"just a string\"", "42", "{\"a\":1,}", "[1,",
                       "{a:1}", "{} {}", "[\"\\q\"]"};
  for (const char* t : bad) {
    JsonValue v;
    v.setString("kept");
    EXPECT_FALSE(v.setRawJson(t)) << t;
    EXPECT_EQ(v.toString(), "kept") << t;
  }
  JsonValue v;
  EXPECT_FALSE(v.setRawJson(nullptr));
  EXPECT_EQ(v.type(), JsonValue::kEmpty);
}

// Text that parse() accepts but standard JSON does not is rewritten, so an answer embedding it
// stays valid. In the third row -01 becomes -1, the hexadecimal 0x1.8p1 is 1.5 times 2, so 3, and
// "1." becomes 1.
TEST(JsonRaw, LenientTextIsStoredInCompactForm) {
  struct Case {
    const char* in;
    const char* stored;
  } cases[] = {
      {R"({"a":1 "b":2})", R"({"a":1,"b":2})"},
      {"[1 2]", "[12]"},
      {"[-01, 0x1.8p1, 1.]", "[-1,3,1]"},
      {"[\"tab\there\"]", R"(["tab\there"])"},
      {R"(["\u12"])", R"(["12"])"},
      {"[\v1]", "[1]"},
  };
  for (const Case& c : cases) {
    JsonValue v;
    ASSERT_TRUE(v.setRawJson(c.in)) << c.in;
    EXPECT_EQ(v.toString(), c.stored) << c.in;
  }
}

}  // namespace
