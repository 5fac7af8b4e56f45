#include "perisvc/core/json_value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

std::string nested(int depth, char open, char close) {
  return std::string(size_t(depth), open) + std::string(size_t(depth), close);
}

// ---- parse and serialise ----

struct DocCase {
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

INSTANTIATE_TEST_SUITE_P(Docs, ParseDoc, testing::ValuesIn(kDocs),
                         [](const testing::TestParamInfo<DocCase>& info) { return info.param.name; });

struct NumberCase {
  const char* text;
  uint16_t type;
  const char* out;
};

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
    ASSERT_TRUE(v.parse("[" + std::string(c.text) + "]")) << c.text << ": " << JsonValue::lastParseError();
    ASSERT_EQ(v.size(), 1u) << c.text;
    EXPECT_EQ(v.at(0).type(), c.type) << c.text;
    EXPECT_EQ(v.at(0).toString(), c.out) << c.text;
  }
}

TEST(JsonParse, TruncatedDocumentsFailCleanly) {
  const std::string doc =
      R"({"InvokeMethod":"ICC100010","n":-12.5e3,"list":[1,true,null,{"k":"v\u4E2D\n"}],"s":"a\"b"})";
  JsonValue v;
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
  EXPECT_TRUE(v.parse(withTail, sizeof withTail - 1));
  EXPECT_EQ(v.serialize(), R"({"a":1})");
  const char cutInside[] = "[1,\0 2]";
  EXPECT_FALSE(v.parse(cutInside, sizeof cutInside - 1));
}

TEST(JsonParse, NullTextFails) {
  JsonValue v;
  EXPECT_FALSE(v.parse(static_cast<const char*>(nullptr)));
  EXPECT_EQ(JsonValue::lastParseError(), "Parser error: NULL string at line 1");
}

std::string nestedObjects(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += i + 1 < depth ? "{\"k\":" : "{";
  return s + std::string(size_t(depth), '}');
}

TEST(JsonParse, DepthLimitIs512) {
  for (auto doc : {+[](int d) { return nested(d, '[', ']'); }, +[](int d) { return nestedObjects(d); }}) {
    JsonValue v;
    EXPECT_TRUE(v.parse(doc(512))) << doc(1);
    EXPECT_EQ(v.serialize(), doc(512));
    EXPECT_FALSE(v.parse(doc(513))) << doc(1);
    EXPECT_EQ(v.type(), JsonValue::kEmpty);
    EXPECT_EQ(JsonValue::lastParseError(), "Parser error: Nesting deeper than 512 at line 1");
  }
  JsonValue v;
  EXPECT_FALSE(v.parse(std::string(100000, '[')));
  EXPECT_FALSE(v.parse(nested(100000, '[', ']')));
}

TEST(JsonParse, ParsingOwnStringIsSafe) {
  JsonValue v;
  v.setString(R"({"a":[1,2]})");
  EXPECT_TRUE(v.parse(v.asCString()));
  EXPECT_EQ(v.serialize(), R"({"a":[1,2]})");
}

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

// ---- objects ----

TEST(JsonObjectTest, MissedLookupIsTheImmutableSharedNull) {
  JsonValue doc;
  ASSERT_TRUE(doc.parse(R"({"a":1})"));
  JsonValue& miss = doc.get("nope");
  EXPECT_EQ(&miss, &JsonValue::sharedNull());
  EXPECT_EQ(miss.type(), JsonValue::kNull);
  EXPECT_EQ(miss.toString(), "null");
  miss.setString("x");
  miss.setInt(3);
  testing::internal::CaptureStderr();
  miss.createObject();
  miss.createArray();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: createObject() failed\nError: createArray() failed\n");
  miss.copyfrom(doc);
  EXPECT_FALSE(miss.clear());
  EXPECT_FALSE(miss.parse("{}"));
  EXPECT_FALSE(miss.setRawJson("{}"));
  EXPECT_EQ(miss.type(), JsonValue::kNull);
  EXPECT_EQ(&doc.get("nope"), &JsonValue::sharedNull());
  EXPECT_EQ(doc.serialize(), R"({"a":1})");
  // Lookups through a miss keep missing.
  EXPECT_EQ(&doc.get("nope").get("deeper").at(3), &JsonValue::sharedNull());
  // A copy of the shared null is an ordinary empty value.
  JsonValue copy(JsonValue::sharedNull());
  EXPECT_EQ(copy.type(), JsonValue::kEmpty);
  copy.setInt(1);
  EXPECT_EQ(copy.asInt(), 1);
}

TEST(JsonObjectTest, MemberAppendsAndFindOrInsertHonoursAllowExisting) {
  JsonValue doc;
  ASSERT_TRUE(doc.parse(R"({"b":1,"a":2})"));
  doc.member("0first").setInt(3);  // sorts first, still appended last
  doc.member("a").setInt(20);
  EXPECT_EQ(doc.serialize(), R"({"b":1,"a":20,"0first":3})");
  JsonObject* obj = doc.asObject();
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(obj->findOrInsert("a", false), nullptr);
  EXPECT_EQ(obj->findOrInsert("a", true), &doc.get("a"));
  JsonValue* fresh = obj->findOrInsert("c", false);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->type(), JsonValue::kEmpty);
  EXPECT_EQ(doc.keyAt(3), std::string("c"));
  EXPECT_EQ(doc.keyAt(4), nullptr);
  JsonValue notObject;
  EXPECT_EQ(&notObject.member("x"), &JsonValue::sharedNull());
  EXPECT_EQ(notObject.type(), JsonValue::kEmpty);
}

TEST(JsonObjectTest, AddMemberRefusesExistingKey) {
  JsonValue doc;
  ASSERT_TRUE(doc.parse(R"({"a":1})"));
  JsonValue v;
  v.setString("x");
  testing::internal::CaptureStderr();
  JsonValue& r = doc.addMember("a", v);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: failed to add property with key 'a'\n");
  EXPECT_EQ(&r, &JsonValue::sharedNull());
  EXPECT_EQ(doc.get("a").asInt(), 1);
  EXPECT_EQ(doc.addMember("b", v).toString(), "x");
  EXPECT_EQ(doc.addMember("c", JsonValue()).type(), JsonValue::kEmpty);
  EXPECT_EQ(doc.serialize(), R"({"a":1,"b":"x","c":null})");
}

TEST(JsonObjectTest, RemoveFirstOfThreeKeepsOthersFindableAndOrdered) {
  JsonValue doc;
  ASSERT_TRUE(doc.parse(R"({"m":1,"z":2,"a":3})"));
  EXPECT_TRUE(doc.removeMember("m"));
  EXPECT_FALSE(doc.removeMember("m"));
  EXPECT_EQ(doc.serialize(), R"({"z":2,"a":3})");
  EXPECT_EQ(doc.get("z").asInt(), 2);
  EXPECT_EQ(doc.get("a").asInt(), 3);
  EXPECT_EQ(&doc.get("m"), &JsonValue::sharedNull());
}

TEST(JsonObjectTest, IndexStaysConsistentUnderShuffledInsertsAndRemovals) {
  std::vector<std::string> keys;
  for (int i = 0; i < 300; ++i) keys.push_back("key" + std::to_string(i * 7919 % 1000));
  std::mt19937 rng(42);
  std::shuffle(keys.begin(), keys.end(), rng);
  JsonValue doc;
  doc.createObject();
  for (size_t i = 0; i < keys.size(); ++i) doc.member(keys[i].c_str()).setInt(int(i));
  std::vector<size_t> alive;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i % 3 == 0) {
      ASSERT_TRUE(doc.removeMember(keys[i].c_str()));
    } else {
      alive.push_back(i);
    }
  }
  ASSERT_EQ(doc.size(), alive.size());
  for (size_t pos = 0; pos < alive.size(); ++pos) {
    const std::string& k = keys[alive[pos]];
    EXPECT_EQ(doc.keyAt(int(pos)), k);
    EXPECT_EQ(doc.at(int(pos)).asInt(), int(alive[pos]));
    EXPECT_EQ(doc.get(k.c_str()).asInt(), int(alive[pos])) << k;
  }
  for (size_t i = 0; i < keys.size(); i += 3) EXPECT_EQ(&doc.get(keys[i].c_str()), &JsonValue::sharedNull());
}

TEST(JsonObjectTest, InlineAndHeapKeysBothFound) {
  const std::string k22(22, 'k'), k23(23, 'k'), k200(200, 'q');
  FixedStr a, b;
  ASSERT_TRUE(a.assign(k22.data(), k22.size()));
  ASSERT_TRUE(b.assign(k23.data(), k23.size()));
  EXPECT_TRUE(a.isInline());
  EXPECT_FALSE(b.isInline());
  EXPECT_EQ(std::string(b.c_str()), k23);

  JsonValue doc;
  ASSERT_TRUE(doc.parse("{\"" + k23 + "\":1,\"" + k22 + "\":2,\"" + k200 + "\":3}"));
  EXPECT_EQ(doc.get(k22.c_str()).asInt(), 2);
  EXPECT_EQ(doc.get(k23.c_str()).asInt(), 1);
  EXPECT_EQ(doc.get(k200.c_str()).asInt(), 3);
  EXPECT_TRUE(doc.removeMember(k23.c_str()));
  JsonValue copy(doc);
  EXPECT_EQ(copy.get(k200.c_str()).asInt(), 3);
}

TEST(JsonValueTest, AtCoversArraysObjectsAndWrongTypes) {
  JsonValue doc;
  ASSERT_TRUE(doc.parse(R"({"a":[10,20],"b":"s"})"));
  EXPECT_EQ(doc.at(0).at(1).asInt(), 20);
  EXPECT_EQ(doc.at(1).toString(), "s");
  EXPECT_EQ(&doc.at(2), &JsonValue::sharedNull());
  EXPECT_EQ(&doc.at(-1), &JsonValue::sharedNull());
  EXPECT_EQ(&doc.get("a").at(2), &JsonValue::sharedNull());
  JsonValue empty;
  testing::internal::CaptureStderr();
  EXPECT_EQ(&empty.at(0), &JsonValue::sharedNull());
  EXPECT_EQ(&doc.get("b").at(5), &JsonValue::sharedNull());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: [5] failed--not an object or array\n");
}

// ---- conversions and setters ----

TEST(JsonValueTest, AsIntConversions) {
  struct Case {
    const char* doc;  // one-element array
    int want;
  } cases[] = {
      {R"(["42"])", 42},
      {R"(["42a"])", 0},
      {R"([" 42"])", 42},
      {R"(["\t-7"])", -7},
      {R"(["42 "])", 0},
      {R"(["x"])", 0},
      {R"([""])", 0},
      {R"(["99999999999"])", 2147483647},
      {R"(["-99999999999"])", -2147483647 - 1},
      {"[3.9]", 3},
      {"[-3.9]", -3},
      {"[1e300]", 2147483647},
      {"[true]", 1},
      {"[false]", 0},
      {"[null]", 0},
      {"[[1]]", 0},
      {R"([{"a":1}])", 0},
      {"[17]", 17},
  };
  for (const Case& c : cases) {
    JsonValue v;
    ASSERT_TRUE(v.parse(c.doc)) << c.doc;
    EXPECT_EQ(v.at(0).asInt(), c.want) << c.doc;
  }
  EXPECT_EQ(JsonValue::sharedNull().asInt(), 0);
}

TEST(JsonValueTest, SettersReplaceAnyType) {
  JsonValue v;
  ASSERT_TRUE(v.parse(R"({"a":[1,2]})"));
  v.setString("text");
  EXPECT_EQ(v.type(), JsonValue::kString);
  EXPECT_STREQ(v.asCString(), "text");
  v.setString(v.asCString() + 1);  // from its own bytes
  EXPECT_STREQ(v.asCString(), "ext");
  v.setInt(-5);
  EXPECT_EQ(v.asInt(), -5);
  EXPECT_EQ(v.asCString(), nullptr);
  v.setBool(true);
  EXPECT_EQ(v.toString(), "true");
  v.assignString(std::string("a\0b", 3));
  EXPECT_EQ(v.stringLength(), 3u);
  EXPECT_EQ(v.toString(), std::string("a\0b", 3));
  EXPECT_NE(v.flags() & JsonValue::kChanged, 0);
  EXPECT_TRUE(v.clear());
  EXPECT_EQ(v.type(), JsonValue::kEmpty);
}

TEST(JsonValueTest, AppendOnlyOnArrays) {
  JsonValue arr;
  JsonValue one;
  one.setInt(1);
  EXPECT_EQ(arr.append(one), nullptr);
  arr.createArray();
  ASSERT_NE(arr.append(one), nullptr);
  ASSERT_NE(arr.append(JsonValue()), nullptr);
  for (int i = 0; i < 20; ++i) arr.append(arr.at(0));  // source lives in the growing list
  EXPECT_EQ(arr.size(), 22u);
  EXPECT_EQ(arr.at(21).asInt(), 1);
  EXPECT_EQ(arr.at(1).type(), JsonValue::kEmpty);
}

// ---- copies ----

TEST(JsonValueTest, CopyIsDeepAndIndependent) {
  JsonValue src;
  ASSERT_TRUE(src.parse(R"({"z":{"k":[1,"two",3.5,true,null]},"a":"s","long_key_over_twenty_two_bytes":1})"));
  JsonValue dst;
  dst.setInt(9);
  dst.copyfrom(src);
  EXPECT_EQ(dst.serialize(), src.serialize());
  dst.get("z").get("k").at(1).setString("changed");
  dst.member("new").setInt(1);
  EXPECT_EQ(src.get("z").get("k").at(1).toString(), "two");
  EXPECT_EQ(&src.get("new"), &JsonValue::sharedNull());
  EXPECT_EQ(dst.get("long_key_over_twenty_two_bytes").asInt(), 1);
  EXPECT_EQ(dst.get("a").toString(), "s");  // index copied along with members
}

TEST(JsonValueTest, CopyWithinOneTree) {
  JsonValue doc;
  ASSERT_TRUE(doc.parse(R"({"a":{"b":[1,2]},"c":0})"));
  doc.get("c").copyfrom(doc);  // a value into its own member
  EXPECT_EQ(doc.serialize(), R"({"a":{"b":[1,2]},"c":{"a":{"b":[1,2]},"c":0}})");
  doc.copyfrom(doc.get("a"));  // a member over its own parent
  EXPECT_EQ(doc.serialize(), R"({"b":[1,2]})");
  for (int i = 0; i < 10; ++i) doc.addMember(("k" + std::to_string(i)).c_str(), doc.get("b"));
  EXPECT_EQ(doc.get("k9").serialize(), "[1,2]");
  JsonValue moved(std::move(doc.get("b")));
  EXPECT_EQ(moved.serialize(), "[1,2]");
  EXPECT_EQ(doc.get("b").type(), JsonValue::kEmpty);
}

// ---- raw JSON ----

TEST(JsonRaw, EmbeddedVerbatimWhenStrict) {
  const char* vendor = "{ \"Code\": 0,\n  \"Photo\": \"QUJD\\/\", \"n\": [1.50, 2e2] }";
  JsonValue raw;
  ASSERT_TRUE(raw.setRawJson(vendor));
  EXPECT_EQ(raw.type(), JsonValue::kRaw);
  EXPECT_EQ(raw.toString(), vendor);
  EXPECT_EQ(raw.asInt(), 0);
  EXPECT_EQ(raw.asCString(), nullptr);

  JsonValue answer;
  answer.createObject();
  answer.member("Ret").setString("0");
  answer.member("Data").copyfrom(raw);
  std::string out = answer.serialize();
  EXPECT_EQ(out, std::string(R"({"Ret":"0","Data":)") + vendor + "}");
  JsonValue back;
  ASSERT_TRUE(back.parse(out));
  EXPECT_EQ(back.get("Data").get("Photo").toString(), "QUJD/");
  EXPECT_TRUE(answer.member("Data").clear());
}

TEST(JsonRaw, RefusedUnlessTheTextParses) {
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

// ---- containers ----

TEST(BArrayTest, GrowsByDoublingAndShrinksAtHalf) {
  BArray<int> a;
  EXPECT_EQ(a.capacity(), 0u);
  for (int i = 0; i < 5; ++i) a.append(int(i));
  EXPECT_EQ(a.capacity(), 8u);
  ASSERT_NE(a.insert(0, -1), nullptr);
  EXPECT_EQ(a[0], -1);
  EXPECT_EQ(a[5], 4);
  ASSERT_TRUE(a.remove(0));  // 5 of 8: stays
  EXPECT_EQ(a.capacity(), 8u);
  ASSERT_TRUE(a.remove(4));  // 4 of 8: shrinks to fit
  EXPECT_EQ(a.capacity(), 4u);
  EXPECT_EQ((std::vector<int>(a.begin(), a.end())), (std::vector<int>{0, 1, 2, 3}));
  testing::internal::CaptureStderr();
  EXPECT_EQ(a.insert(9, 1), nullptr);
  EXPECT_FALSE(a.remove(4));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: BArray cannot insert at 9\nError: BArray cannot delete at 4\n");
  while (!a.empty()) a.remove(0);
  EXPECT_EQ(a.capacity(), 0u);
  a.append(7);
  EXPECT_EQ(a.capacity(), 4u);
}

}  // namespace
