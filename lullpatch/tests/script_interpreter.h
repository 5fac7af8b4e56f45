#pragma once
// A stand-in for the browser carrying out the restart scripts the updater
// leaves: it knows exactly the command lines those scripts may hold (file
// deletes, renames and moves, the version file, registry values in the
// file-backed store, folder removal, and the restore script's few batch
// forms) and refuses every other line, so a test both runs a script and
// checks its form.
#include <map>
#include <set>
#include <string>
#include <vector>

namespace lullpatch_testing {

class ScriptInterpreter {
 public:
  // Relative names resolve against folder, the updater's folder.
  explicit ScriptInterpreter(std::string folder) : folder_(std::move(folder)) {}

  // A file that cannot be renamed away, as a file in use on the terminal.
  void Lock(const std::string& path) { locked_.insert(path); }

  // Runs the script file (ANSI code page, CR LF lines). False when it holds
  // a line the browser's scripts never hold; see errors().
  bool RunFile(const std::string& path);

  // Lines that are not script lines, or not ended by CR LF.
  const std::vector<std::string>& errors() const { return errors_; }
  // Commands that failed and were passed over, as the command interpreter does.
  const std::vector<std::string>& failures() const { return failures_; }

 private:
  // Runs lines [begin, end); false when a "goto :eof" ended it.
  bool RunRange(const std::vector<std::string>& lines, size_t begin, size_t end);
  bool RunLine(const std::vector<std::string>& lines, size_t& index);
  std::string Path(const std::string& text) const;

  std::string folder_;
  std::set<std::string> locked_;
  std::map<std::string, std::string> variables_;
  std::vector<std::string> errors_;
  std::vector<std::string> failures_;
  int depth_ = 0;
};

}  // namespace lullpatch_testing
