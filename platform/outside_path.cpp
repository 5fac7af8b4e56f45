/*
 * Turns a path text from outside into a relative path, or refuses it, by looking at the text alone
 * and never at the disk. Checks on the whole text come first, then a drive prefix may come off,
 * and a single pass over the parts judges and joins the rest. Nothing is resolved along the way,
 * so a ".." that the rules drop does not take back the part before it: "a/../b" becomes "a/b", not
 * "b".
 */
#include "platform/outside_path.h"

namespace platform {

namespace {

constexpr std::string_view kSeparators = "/\\";
constexpr std::string_view kBlanks = " \t\r\n\v\f";

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool Climbs(std::string_view part, bool blanksAround) {
  if (blanksAround) {
    const size_t first = part.find_first_not_of(kBlanks);
    // A part of nothing but blanks is no climb; the caller keeps it as a name.
    if (first == std::string_view::npos) return false;
    part = part.substr(first, part.find_last_not_of(kBlanks) - first + 1);
  }
  return part == "..";
}

}  // namespace

std::optional<std::string> OutsideRelativePath(std::string_view text, const OutsidePathRules& rules) {
  using Rules = OutsidePathRules;
  if (!rules.allowNul && text.find('\0') != std::string_view::npos) return std::nullopt;
  if (rules.refuseColon && text.find(':') != std::string_view::npos) return std::nullopt;
  if (rules.oneName && text.find_first_of(kSeparators) != std::string_view::npos) return std::nullopt;
  if (!text.empty() && kSeparators.find(text[0]) != std::string_view::npos && rules.root == Rules::Root::kRefuse)
    return std::nullopt;
  // "C:\x" and "C:x" both leave the folder on Windows.
  if (text.size() >= 2 && text[1] == ':' && IsAsciiLetter(text[0])) {
    if (rules.drive == Rules::Drive::kRefuse) return std::nullopt;
    if (rules.drive == Rules::Drive::kDrop) text.remove_prefix(2);
  }
  std::string relative;
  size_t start = 0;
  // The bound includes text.size(), so an empty text and the end after a last separator still give
  // one empty part, which is skipped: "a//b/" is read as "a", "", "b", "" and gives "a/b".
  while (start <= text.size()) {
    size_t end = text.find_first_of(kSeparators, start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(start, end - start);
    if (Climbs(part, rules.blanksAroundClimb)) {
      if (!rules.dropClimbs) return std::nullopt;
    } else if (!part.empty() && part != ".") {
      if (!relative.empty()) relative += '/';
      relative.append(part);
    }
    start = end + 1;
  }
  if (relative.empty() && !rules.allowEmpty) return std::nullopt;
  return relative;
}

}  // namespace platform
