#pragma once
// The files an update or a rollback leaves for the browser's next start: the
// scripts it carries out, the backups and the rollback record. The browser
// runs the script lines as command-interpreter commands, so their text is
// fixed to the character and every value put into one is checked first.
#include <json/json.h>

#include <cstdio>
#include <string>

#include "lullpatch/core/update_layout.h"

// The browser installs its update tool itself; scripts never swap it.
inline constexpr const char* kUpdateToolName = "relayfix.exe";
// A record bigger than this is not read.
inline constexpr long long kMaxRecordBytes = 64LL * 1024 * 1024;

// A member of a record as text: absent or null as empty, numbers and
// booleans as their text, objects and arrays (which have none) as empty.
std::string RecordText(const Json::Value& object, const char* key);

// "<old>to<new>": the folder under UpdateBak with the backups of one update.
std::string VersionFolderName(const std::string& oldVersion, const std::string& newVersion);
// The browser's uninstall key, whose DisplayVersion and InstallDate the
// scripts set.
std::string UninstallKey();

// A version that may stand unquoted in a line: a plain version text.
bool IsScriptVersion(const std::string& version);
// A path that may stand between double quotes in a line: not empty, at most
// kMaxPathChars characters, no character the command interpreter gives a
// meaning to even there (" % ! ^ & | < > and control characters), no ".."
// component, and unchanged by the trip through the ANSI code page.
bool IsScriptPath(const std::string& path);
// True when a component of the path is "..".
bool ClimbsUp(const std::string& path);
// A date for the InstallDate value: exactly eight digits.
bool IsInstallDateText(const std::string& date);
// At most kMaxPathChars characters.
bool FitsScriptPath(const std::string& text);
// The text with control characters shown as '?', for a log line.
std::string Printable(const std::string& text);

// The one separator rule of the scripts: a path goes into a line as the
// updater composed it, and a name joined to a path takes that path's own
// separator (its last '\' or '/'; '/' when it has none), so every path of a
// script and every path the updater composes agree.
char SeparatorOf(const std::string& path);
std::string JoinScriptPath(const std::string& folder, const std::string& name);

// A target split at its last separator ('\' or '/'): the folder, the file
// name and the separator, so names beside it use the target's own form.
struct TargetParts {
  std::string folder;
  std::string name;
  char separator = '/';
};
// False when the target has no separator or names no file.
bool SplitTarget(const std::string& target, TargetParts& parts);
// A name beside the target: <folder><separator><name><suffix>.
std::string BesideTarget(const TargetParts& parts, const char* suffix);
// The backup path of a staged entry: its "tmpbackup" with the first
// "Update_TmpBAK" replaced by "UpdateBak"; false when it has none.
bool BackupPathOf(const std::string& tmpbackup, std::string& backup);

// The line forms, without line end. Paths go in as they are; the caller has
// checked every value.
std::string RemLine(const std::string& version);                                 // REM "%s"
std::string DeleteAsideLine(const TargetParts& parts, const std::string& name);  // del /s /q /f "<beside>"
std::string RenameLine(const std::string& path, const std::string& newName);     // ren "%s" "%s"
std::string DeleteFileLine(const std::string& path);                             // del /q /f "%s"
std::string SetVersionLine(const std::string& version,
                           const std::string& exeDir);  // set /p=... "<exe>/_version"
std::string DisplayVersionLine(const std::string& version);
std::string InstallDateLine(const std::string& date);
std::string RemoveFolderLine(const std::string& folder);  // rd /s /q "%s"
std::string DeleteStagedRecordLine(const std::string& exeDir);
inline constexpr const char* kRenameVersionRecordLine = "ren UpdateVersion_temp.json UpdateVersion.json";
inline constexpr const char* kCallRestoreLine = "call restore_version.bat";
inline constexpr const char* kDeleteRestoreLine = "del /s /q /f restore_version.bat";

// The local date "%Y%m%d" and time "%Y%m%d%H%M%S" now.
std::string LocalDateText();
std::string LocalStampText();

// A script being written: lines in the ANSI code page, each ending in CR LF.
// Remembers a failed write, so a short file never passes for a complete one.
class ScriptWriter {
 public:
  ScriptWriter() = default;
  ~ScriptWriter();
  ScriptWriter(const ScriptWriter&) = delete;
  ScriptWriter& operator=(const ScriptWriter&) = delete;

  // Creates or empties the file; false when it cannot be opened.
  bool Open(const std::string& path);
  void Line(const std::string& utf8);
  // Text that carries its own line ends ("\n", written as CR LF).
  void Text(const std::string& utf8);
  // Closes the file; false when any write or the close failed.
  bool Close();
  // Closes and deletes the file.
  void Discard();

 private:
  std::string path_;
  FILE* file_ = nullptr;
  bool failed_ = false;
};

// The four lines that put replacement in place of target (the old file is
// renamed to aside and deleted), each also logged as the index-th file's command.
void WriteSwapLines(ScriptWriter& script, int index, const TargetParts& parts, const std::string& target,
                    const std::string& replacement, const std::string& aside);

// Copies a file over an existing one; false when the copy is incomplete.
bool CopyFileReplacing(const std::string& from, const std::string& to);
// Gives the file its final name, replacing nothing but an empty file there.
bool MoveScriptIntoPlace(const std::string& from, const std::string& to);
