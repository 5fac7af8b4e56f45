/*
 * Builds the command lines of the restart scripts as strings, tests the values that go into them
 * and writes the finished text to disk. The line builders quote paths but check nothing, so a
 * caller first passes each value through IsScriptVersion, IsScriptPath or IsInstallDateText.
 * ScriptWriter takes UTF-8 text, and its calls run Open, Line or Text, then Close; Discard serves
 * any failure. A script is written under a temporary name, and MoveScriptIntoPlace gives it the
 * final one only after Close has returned true.
 */
#include "lullpatch/apply/restart_scripts.h"

#include <ctime>
#include <filesystem>
#include <fstream>

#include "lullpatch/core/update_log.h"
#include "lullpatch/core/version_records.h"
#include "lullpatch/core/wide_text.h"
#include "platform/code_page.h"
#include "platform/outside_path.h"

namespace fs = std::filesystem;

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The result must fit 32 bytes with its terminator, as strftime leaves the buffer undefined when
// it does not. The two formats used here give 8 and 14 characters.
std::string LocalTimeText(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, format, &local);
  return buf;
}

// CR LF for every line feed, as a text-mode write gives.
std::string WithCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    // Works on bytes after the GBK conversion: no second byte of a GBK character is 0x0A, so each
    // one found is a real line feed. Text that already holds CR LF would end up with two CRs.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

std::string RecordText(const Json::Value& object, const char* key) {
  // JsonCpp does not allow a lookup by key on a value such as a number or an array, so a record of
  // the wrong shape is answered with an empty text first.
  if (!object.isObject()) return std::string();
  const Json::Value& v = object[key];
  if (v.isNull() || v.isObject() || v.isArray()) return std::string();
  return v.asString();
}

// Versions 1.2 and 1.3 give "1.2to1.3". The eligibility check looks for this folder and the
// rollback script spares it, so both rely on this one form.
std::string VersionFolderName(const std::string& oldVersion, const std::string& newVersion) {
  return oldVersion + "to" + newVersion;
}

std::string UninstallKey() {
  return "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + BrowserAppId() +
         "_is1";
}

bool IsScriptVersion(const std::string& version) { return IsPlainVersionText(version); }

bool FitsScriptPath(const std::string& text) { return FitsPathLimit(text); }

bool IsScriptPath(const std::string& path) {
  if (path.empty() || !FitsScriptPath(path) || !IsValidUtf8(path)) return false;
  // The bytes are read as unsigned, so that the UTF-8 bytes from 0x80 up are not taken for control
  // characters.
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7F) return false;
    if (std::string_view("\"%!^&|<>").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  if (ClimbsUp(path)) return false;
  // The script is in the ANSI code page: a character it lacks would name
  // another file there.
  return platform::GbkToUtf8(platform::Utf8ToGbk(path)) == path;
}

bool ClimbsUp(const std::string& path) {
  // Any path is read, absolute ones too: only a ".." part refuses it.
  using Rules = platform::OutsidePathRules;
  return !platform::OutsideRelativePath(
              path, {.root = Rules::Root::kDrop, .drive = Rules::Drive::kName, .allowNul = true, .allowEmpty = true})
              .has_value();
}

bool IsInstallDateText(const std::string& date) {
  if (date.size() != 8) return false;
  for (char c : date)
    if (c < '0' || c > '9') return false;
  return true;
}

// A line feed inside a value thus cannot start a log line of its own. Bytes from 0x80 up stay,
// which keeps Chinese names readable.
std::string Printable(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

// "bin/sub\a.dll" gives the folder "bin/sub", the name "a.dll" and the separator '\'. "a.dll" and
// "bin/" are refused, and parts is then left as it was.
bool SplitTarget(const std::string& target, TargetParts& parts) {
  const size_t at = target.find_last_of("\\/");
  if (at == std::string::npos || at + 1 == target.size()) return false;
  parts.folder = target.substr(0, at);
  parts.name = target.substr(at + 1);
  parts.separator = target[at];
  return true;
}

std::string BesideTarget(const TargetParts& parts, const char* suffix) {
  return parts.folder + parts.separator + parts.name + suffix;
}

char SeparatorOf(const std::string& path) {
  const size_t at = path.find_last_of("\\/");
  return at == std::string::npos ? '/' : path[at];
}

std::string JoinScriptPath(const std::string& folder, const std::string& name) {
  return folder + SeparatorOf(folder) + name;
}

// Only the first match changes, and backup is not touched when there is none.
bool BackupPathOf(const std::string& tmpbackup, std::string& backup) {
  const size_t at = tmpbackup.find(kTmpBackupFolder);
  if (at == std::string::npos) return false;
  backup = tmpbackup;
  backup.replace(at, std::char_traits<char>::length(kTmpBackupFolder), kBackupFolder);
  return true;
}

std::string RemLine(const std::string& version) { return "REM " + Quoted(version); }

// With /s, del also removes files of this name in all folders below parts.folder, so the name must
// be one that no wanted file there bears.
std::string DeleteAsideLine(const TargetParts& parts, const std::string& name) {
  return "del /s /q /f " + Quoted(parts.folder + parts.separator + name);
}

// ren takes a bare name as its second argument; a path there makes the command fail.
std::string RenameLine(const std::string& path, const std::string& newName) {
  return "ren " + Quoted(path) + " " + Quoted(newName);
}

std::string DeleteFileLine(const std::string& path) { return "del /q /f " + Quoted(path); }

// set /p prints its prompt, here the version, without a line end, and the input from nul answers
// it at once, so the script does not stop to wait for a key. The version stands unquoted and
// therefore must have passed IsScriptVersion.
std::string SetVersionLine(const std::string& version, const std::string& exeDir) {
  return "set /p=" + version + "<nul>" + Quoted(JoinScriptPath(exeDir, kLocalVersionFile));
}

// /f overwrites the existing value without asking; otherwise reg would wait for an answer in the
// middle of the script.
std::string DisplayVersionLine(const std::string& version) {
  return "reg add " + Quoted(UninstallKey()) + " /v DisplayVersion /d " + version + " /f";
}

std::string InstallDateLine(const std::string& date) {
  return "reg add " + Quoted(UninstallKey()) + " /v InstallDate /d " + date + " /f";
}

std::string RemoveFolderLine(const std::string& folder) { return "rd /s /q " + Quoted(folder); }

std::string DeleteStagedRecordLine(const std::string& exeDir) {
  return "del /s /q /f " + Quoted(JoinScriptPath(exeDir, kStagedUpdateFile));
}

std::string LocalDateText() { return LocalTimeText("%Y%m%d"); }
std::string LocalStampText() { return LocalTimeText("%Y%m%d%H%M%S"); }

// Closes the file but leaves it on disk and drops any error, so only Close tells whether the
// script is whole.
ScriptWriter::~ScriptWriter() {
  if (file_) std::fclose(file_);
}

bool ScriptWriter::Open(const std::string& path) {
  // Kept before the open is tried, so that Discard has a path to remove even after a failed Open.
  path_ = path;
  failed_ = false;
  // Binary mode, because WithCrLf adds the CRs itself and a text mode that translates line ends
  // would double them.
  file_ = std::fopen(path.c_str(), "wb");
  return file_ != nullptr;
}

void ScriptWriter::Line(const std::string& utf8) { Text(utf8 + "\n"); }

void ScriptWriter::Text(const std::string& utf8) {
  if (!file_) {
    failed_ = true;
    return;
  }
  const std::string bytes = WithCrLf(platform::Utf8ToGbk(utf8));
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) failed_ = true;
}

bool ScriptWriter::Close() {
  if (!file_) return false;
  // Buffered bytes may reach the disk only here, so a full disk can show up in fclose although
  // each fwrite succeeded.
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  return closed && !failed_;
}

// Also valid after Close, since the path is kept: a script that was written whole but could not be
// moved is removed the same way. A file that is not there is no error.
void ScriptWriter::Discard() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  std::error_code ec;
  fs::remove(path_, ec);
}

bool CopyFileReplacing(const std::string& from, const std::string& to) {
  std::error_code ec;
  if (!fs::is_regular_file(from, ec)) return false;
  return fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec) && !ec;
}

bool MoveScriptIntoPlace(const std::string& from, const std::string& to) {
  std::error_code ec;
  if (fs::exists(to, ec)) {
    // A file with content is a script that still waits for the browser and must stay. If its size
    // cannot be read, the move is refused as well.
    if (!fs::is_regular_file(to, ec) || fs::file_size(to, ec) != 0 || ec) return false;
  }
  fs::rename(from, to, ec);
  return !ec;
}

void WriteSwapLines(ScriptWriter& script, int index, const TargetParts& parts, const std::string& target,
                    const std::string& replacement, const std::string& aside) {
  const std::string deleteAside = DeleteAsideLine(parts, aside);
  // For target "bin/a.dll", replacement "bin/a.dllRollBack" and aside "a.dllCurrentVer", the old
  // file becomes a.dllCurrentVer and the replacement a.dll. ren fails when the new name is taken,
  // so a leftover aside file is deleted first; the last line deletes the one just made.
  script.Line(deleteAside);
  script.Line(RenameLine(target, aside));
  script.Line(RenameLine(replacement, parts.name));
  script.Line(deleteAside);
  WriteLogLine("INFO", "第 %d 个文件命令[%s]\n", index, deleteAside.c_str());
  WriteLogLine("INFO", "第 %d 个文件命令[ren \"%s\" \"%s\"]", index, target.c_str(), aside.c_str());
  WriteLogLine("INFO", "第 %d 个文件命令[ren \"%s\" \"%s\"]", index, replacement.c_str(), parts.name.c_str());
  WriteLogLine("INFO", "第 %d 个文件命令[%s]\n", index, deleteAside.c_str());
}
