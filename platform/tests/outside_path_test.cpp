/*
 * Runs a table of path texts through six rule sets and compares each result with a cleaned
 * relative path or a refusal. Read turns the optional result into text so that both kinds of
 * outcome fit in one table. NUL bytes are checked apart, because the table's expected values are C
 * strings.
 */
#include "platform/outside_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::OutsidePathRules;
using platform::OutsideRelativePath;
using Rules = OutsidePathRules;

// "-" for a refused path.
std::string Read(std::string_view text, const OutsidePathRules& rules) {
  // Under allowEmpty an empty path is a valid answer, so a refusal needs a mark of its own.
  return OutsideRelativePath(text, rules).value_or("-");
}

// Each column is one reading; every row runs through all of them.
TEST(OutsidePathTest, EachRuleChangesOnlyItsOwnCases) {
  // By default roots, drives, climbs and empty results are refused, but a colon elsewhere is
  // accepted: "1:x" passes because a digit is no drive letter.
  const Rules strict{};
  const Rules noColon{.refuseColon = true};
  // Climbs are dropped, not resolved: "a/../../b" becomes "a/b", keeping the "a" that a real climb
  // would cancel.
  const Rules lenient{.root = Rules::Root::kDrop, .drive = Rules::Drive::kDrop, .dropClimbs = true};
  const Rules folder{.root = Rules::Root::kDrop, .refuseColon = true, .blanksAroundClimb = true, .allowEmpty = true};
  const Rules name{.refuseColon = true, .oneName = true};
  // The drive stays as part of a name, so in "C:..\z" the first part is "C:..", which is not a
  // climb.
  const Rules anyPath{.root = Rules::Root::kDrop, .drive = Rules::Drive::kName, .allowNul = true, .allowEmpty = true};

  struct Case {
    std::string text;
    const char* strict;
    const char* noColon;
    const char* lenient;
    const char* folder;
    const char* name;
    const char* anyPath;
  };
  // Both slashes separate parts, and empty or "." parts vanish. A drive counts only at the very
  // start of the text: in "/C:x" the lenient rules drop the root and leave "C:x" alone.
  const Case cases[] = {
      {"a/b\\c.txt", "a/b/c.txt", "a/b/c.txt", "a/b/c.txt", "a/b/c.txt", "-", "a/b/c.txt"},
      {"file.txt", "file.txt", "file.txt", "file.txt", "file.txt", "file.txt", "file.txt"},
      {"./a//b/.", "a/b", "a/b", "a/b", "a/b", "-", "a/b"},
      {"", "-", "-", "-", "", "-", ""},
      {".", "-", "-", "-", "", "-", ""},
      {"/", "-", "-", "-", "", "-", ""},
      {"/abs/x", "-", "-", "abs/x", "abs/x", "-", "abs/x"},
      {"\\abs", "-", "-", "abs", "abs", "-", "abs"},
      {"..", "-", "-", "-", "-", "-", "-"},
      {"a/../../b", "-", "-", "a/b", "-", "-", "-"},
      {"a/..x/b..", "a/..x/b..", "a/..x/b..", "a/..x/b..", "a/..x/b..", "-", "a/..x/b.."},
      {"a/ .. /b", "a/ .. /b", "a/ .. /b", "a/ .. /b", "-", "-", "a/ .. /b"},
      {" .. ", " .. ", " .. ", " .. ", "-", " .. ", " .. "},
      {"C:\\x\\y.txt", "-", "-", "x/y.txt", "-", "-", "C:/x/y.txt"},
      {"c:y", "-", "-", "y", "-", "-", "c:y"},
      {"C:..\\z", "-", "-", "z", "-", "-", "C:../z"},
      {"d:", "-", "-", "-", "-", "-", "d:"},
      {"1:x", "1:x", "-", "1:x", "-", "-", "1:x"},
      {"a/b:c", "a/b:c", "-", "a/b:c", "-", "-", "a/b:c"},
      {"/C:x", "-", "-", "C:x", "-", "-", "C:x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Read(c.text, strict), c.strict);
    EXPECT_EQ(Read(c.text, noColon), c.noColon);
    EXPECT_EQ(Read(c.text, lenient), c.lenient);
    EXPECT_EQ(Read(c.text, folder), c.folder);
    EXPECT_EQ(Read(c.text, name), c.name);
    EXPECT_EQ(Read(c.text, anyPath), c.anyPath);
  }
  // A NUL byte would cut the path short at the system's door.
  const std::string nul("a\0b", 3);
  for (const Rules& rules : {strict, noColon, lenient, folder, name}) EXPECT_FALSE(OutsideRelativePath(nul, rules));
  EXPECT_EQ(OutsideRelativePath(nul, anyPath), nul);
}

}  // namespace
