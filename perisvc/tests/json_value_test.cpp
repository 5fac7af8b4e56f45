#include "perisvc/core/json_value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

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
