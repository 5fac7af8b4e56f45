#pragma once
// The names of the updater's folders and files beside the program, and the
// one limit on the paths built from them.
#include <cstddef>
#include <string>

// Every path the updater builds holds at most this many characters (UTF-16
// units); a longer one is refused where it is built.
inline constexpr size_t kMaxPathChars = 259;
// True when the path fits kMaxPathChars.
bool FitsPathLimit(const std::string& utf8Path);
// name after folder, with one '/' between unless folder ends with one.
std::string JoinPath(const std::string& folder, const std::string& name);

// Folders of an update pass, below the program's folder.
inline constexpr const char* kUpdateFolder = "Update";            // prepared new files, per version
inline constexpr const char* kDiffFolder = "DownLoadDiff";        // difference files, per version
inline constexpr const char* kTmpBackupFolder = "Update_TmpBAK";  // the staged record's backup name
inline constexpr const char* kBackupFolder = "UpdateBak";         // backups, per "<old>to<new>"
inline constexpr const char* kProgramZipName = "Program.zip";     // a step's full package
inline constexpr const char* kProgramUnpackFolder = "Program";    // where the package is unpacked

// Files beside the program.
inline constexpr const char* kLocalVersionFile = "_version";          // the installed version
inline constexpr const char* kStagedUpdateFile = "_fileupdate.json";  // the staged update
inline constexpr const char* kUpdateVersionTempFile = "UpdateVersion_temp.json";
inline constexpr const char* kUpdateScript = "update.list";
inline constexpr const char* kUpdateScriptTemp = "update.tmp";
inline constexpr const char* kRollbackScript = "rollback.list";
inline constexpr const char* kRollbackScriptTemp = "rollback.tmp";
inline constexpr const char* kRestoreScript = "restore_version.bat";
inline constexpr const char* kRollbackRecord = "UpdateBak/rollbackinfo.json";

// Folders of the driver downloads, below the program's folder.
inline constexpr const char* kDownloadFolder = "DownloadTmp";
inline constexpr const char* kDeviceFolder = "Device";

// Letters, digits, '.', '_' and '-', not empty and without "..": the only
// versions that may name a folder or reach a script.
bool IsPlainVersionText(const std::string& version);
