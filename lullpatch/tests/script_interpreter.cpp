/*
 * Replays a batch script on the real file system and a file-backed registry, matching each line
 * whole against fixed forms. RunFile reads a script and splits it into lines, RunRange walks a
 * span of them, and RunLine carries out one, going back to RunRange for blocks and labels and to
 * RunFile for a called script. Text that fits no form goes to errors_; renames, moves, registry
 * writes and script files that did not work out go to failures_. Variables and both lists last as
 * long as the object, across scripts.
 */
#include "lullpatch/tests/script_interpreter.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/code_page.h"
#include "platform/registry_store.h"

namespace lullpatch_testing {

namespace fs = std::filesystem;

namespace {

const std::regex kRem(R"re(REM "[^"]*")re");
const std::regex kDeleteTree(R"re(del /s /q /f "([^"]*)")re");
const std::regex kDeleteFile(R"re(del /q /f {1,2}"([^"]*)")re");
// The \1 asks for the same gap twice: one space before both names or two before both. Group 2 is
// the old path, group 3 the new name.
const std::regex kRename(R"re(ren( {1,2})"([^"]*)"\1"([^"]*)")re");
const std::regex kSetVersion(R"re(set /p=([^<>"]*)<nul>"([^"]*)")re");
const std::regex kRegistry(R"re(reg add "([^"]*)" /v (DisplayVersion|InstallDate) /d ([^ "]+) /f)re");
const std::regex kRemoveFolder(R"re(rd /s /q "([^"]*)")re");
const std::regex kRestoreRemoveFolder(R"re(  rd /s /q  "([^"]*)")re");
const std::regex kMove(R"re(move  "([^"]*)"  "([^"]*)")re");
const std::regex kIfExist(R"re(if exist "([^"]*)" \( set "flag=1" \))re");
const std::regex kSetFlag(R"re(set "flag=([01])")re");

}  // namespace

std::string ScriptInterpreter::Path(const std::string& text) const {
  std::string path = text;
  for (char& c : path)
    if (c == '\\') c = '/';
  return !path.empty() && path[0] == '/' ? path : folder_ + "/" + path;
}

bool ScriptInterpreter::RunFile(const std::string& path) {
  // A fifth level is refused, so a script that calls itself ends in an error instead of recursing
  // without end; each return takes depth_ back down.
  if (++depth_ > 4) {
    errors_.push_back("calls nested too deep: " + path);
    --depth_;
    return false;
  }
  std::ifstream in(Path(path), std::ios::binary);
  if (!in) {
    failures_.push_back("no script " + path);
    --depth_;
    return true;
  }
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = platform::GbkToUtf8(all.str());
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      // A last line without LF is reported but still run; the CR check below skips it.
      errors_.push_back("no line end after: " + text.substr(start));
      end = text.size();
    }
    std::string line = text.substr(start, end - start);
    if (end < text.size() && (line.empty() || line.back() != '\r'))
      errors_.push_back("LF without CR after: " + line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  const size_t before = errors_.size();
  RunRange(lines, 0, lines.size());
  --depth_;
  return errors_.size() == before;
}

bool ScriptInterpreter::RunRange(const std::vector<std::string>& lines, size_t begin, size_t end) {
  for (size_t i = begin; i < end; ++i)
    if (!RunLine(lines, i)) return false;
  return true;
}

// Returns false for goto :eof alone, met directly or inside a block; failed and refused lines
// return true, so the script continues. A block moves index on for the caller.
bool ScriptInterpreter::RunLine(const std::vector<std::string>& lines, size_t& index) {
  const std::string& line = lines[index];
  std::smatch m;
  std::error_code ec;
  if (line.empty() || std::regex_match(line, kRem) || line == "setlocal enabledelayedexpansion" ||
      line == "endlocal" || (!line.empty() && line[0] == ':'))
    return true;
  if (line == "goto :eof") return false;
  if (std::regex_match(line, m, kDeleteTree) || std::regex_match(line, m, kDeleteFile)) {
    fs::remove(Path(m[1]), ec);
    return true;
  }
  if (line == "del /s /q /f restore_version.bat") {
    fs::remove(Path("restore_version.bat"), ec);
    return true;
  }
  std::string from, newName;
  if (std::regex_match(line, m, kRename)) {
    from = Path(m[2]);
    newName = m[3];
  } else if (line == "ren UpdateVersion_temp.json UpdateVersion.json") {
    from = Path("UpdateVersion_temp.json");
    newName = "UpdateVersion.json";
  }
  // An empty newName means no rename matched, so a ren to "" falls through to the final error.
  if (!newName.empty()) {
    if (newName.find_first_of("\\/") != std::string::npos) {
      errors_.push_back("rename to a path: " + line);
      return true;
    }
    const std::string to = fs::path(from).parent_path().string() + "/" + newName;
    // locked_ holds paths as given to Lock, so they must be spelled like the resolved from. The
    // target is tested because fs::rename would replace an existing file.
    if (locked_.count(from) || !fs::exists(from, ec) || fs::exists(to, ec)) {
      failures_.push_back(line);
      return true;
    }
    fs::rename(from, to, ec);
    if (ec) failures_.push_back(line);
    return true;
  }
  if (std::regex_match(line, m, kSetVersion)) {
    std::ofstream(Path(m[2]), std::ios::binary | std::ios::trunc) << m[1].str();
    return true;
  }
  if (std::regex_match(line, m, kRegistry)) {
    if (!platform::WriteRegistryValue(m[1], m[2], m[3])) failures_.push_back(line);
    return true;
  }
  if (std::regex_match(line, m, kRemoveFolder)) {
    fs::remove_all(Path(m[1]), ec);
    return true;
  }
  if (std::regex_match(line, m, kMove)) {
    const std::string source = Path(m[1]), target = Path(m[2]);
    if (!fs::is_regular_file(source, ec)) {
      failures_.push_back(line);
      return true;
    }
    fs::rename(source, target, ec);
    if (ec) failures_.push_back(line);
    return true;
  }
  if (line == "call restore_version.bat") {
    RunFile("restore_version.bat");
    return true;
  }
  if (std::regex_match(line, m, kSetFlag)) {
    variables_["flag"] = m[1];
    return true;
  }
  if (std::regex_match(line, m, kIfExist)) {
    // Sets 1 and otherwise leaves the flag alone, so several checks in a row add up to an or.
    if (fs::exists(Path(m[1]), ec)) variables_["flag"] = "1";
    return true;
  }
  if (line == "if \"!flag!\"==\"1\" (") {
    // The one block form: then-lines, ") else (", else-lines, ")".
    size_t elseAt = index + 1;
    while (elseAt < lines.size() && lines[elseAt] != ") else (") ++elseAt;
    size_t endAt = elseAt + 1;
    while (endAt < lines.size() && lines[endAt] != ")") ++endAt;
    // Without an else line elseAt is lines.size() and endAt one more, which this test catches too.
    if (endAt >= lines.size()) {
      errors_.push_back("unclosed block: " + line);
      index = lines.size();
      return true;
    }
    const bool then = variables_["flag"] == "1";
    const bool going = then ? RunRange(lines, index + 1, elseAt) : RunRange(lines, elseAt + 1, endAt);
    // Lands on the closing bracket; the caller's ++i then steps past it, so the lines of the
    // branches are not run a second time.
    index = endAt;
    return going;
  }
  if (line == "   call :restore_version") {
    size_t label = 0;
    while (label < lines.size() && lines[label] != ":restore_version") ++label;
    if (label == lines.size()) {
      errors_.push_back("no label: " + line);
      return true;
    }
    // Runs from the label to goto :eof or the last line; the dropped result lets the caller resume
    // after the call.
    RunRange(lines, label + 1, lines.size());
    return true;
  }
  if (std::regex_match(line, m, kRestoreRemoveFolder)) {
    fs::remove_all(Path(m[1]), ec);
    return true;
  }
  errors_.push_back("not a script line: " + line);
  return true;
}

}  // namespace lullpatch_testing
