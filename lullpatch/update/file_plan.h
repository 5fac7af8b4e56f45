#pragma once
// The update file plan: the paths an update step's file gets on this
// terminal, the tests that keep the server's names inside the folders meant
// for them, and the lists the plan fills (the staged operations of the pass
// and the service's prepared files to verify before staging).
#include <json/json.h>

#include <string>

struct UpdatePass;

// Paths are built in areas of this many characters; a longer one ends the pass.
inline constexpr size_t kMaxUpdatePath = 259;

inline constexpr const char* kUpdateFolder = "Update";
inline constexpr const char* kDiffFolder = "DownLoadDiff";
inline constexpr const char* kTmpBackupFolder = "Update_TmpBAK";
inline constexpr const char* kBackupFolder = "UpdateBak";
inline constexpr const char* kProgramZipName = "Program.zip";

// Every path one file of an update step gets. Folders use '/'.
struct UpdateFilePaths {
  std::string cliFolder;      // the server's folder, normalised
  std::string installedFile;  // the file in the installed browser
  std::string cliSubPath;     // cliFolder as a folder below the updater's own folders
  std::string updateFolder, newFile;
  std::string versionPairTag;  // "<local>to<server>"
  std::string tmpBackupFile, backupFile;
  std::string diffFolder, diffFile;  // only for "M" and "A"
};

// Blanks, then separators, then dots trimmed at both ends; '\' becomes '/'.
std::string NormaliseCliPath(const std::string& cliPath);
// name after folder, with one '/' between unless folder ends with one.
std::string JoinPath(const std::string& folder, const std::string& name);
// The folder above the program's folder (the browser's folder).
std::string ParentFolder(const std::string& exeDir);

// A server's folder text that stays below the browser's folder: no "..",
// no drive, no ':' and no NUL. Leading separators are trimmed by the
// normalisation, so "/bin/" names the same folder as "bin".
bool IsSafeCliPath(const std::string& cliPath);
// One plain file name: not empty, no separator, ':' or NUL, not "." or "..".
bool IsSafeFileName(const std::string& name);

// Builds every path of one file; false with the reason in refused when a
// server text would lead elsewhere or a path gets too long.
bool BuildUpdateFilePaths(const std::string& exeDir, const std::string& stepVersion,
                          const std::string& localVersion, const std::string& serverVersion,
                          const std::string& cliPath, const std::string& targetFileName,
                          const std::string& diffFileName, const std::string& oprMode, UpdateFilePaths& paths,
                          std::string& refused);

// True for the empty text, "null" and "NULL": a code the server left out.
bool IsMissingCode(const std::string& code);
// True when the file exists and its MD5 equals expected, in any case.
bool FileMatchesMd5(const std::string& path, const std::string& expected);

// Merges one staged operation into the pass's list: a later "M" or "A" of a
// target takes over the earlier entry (not a "D" one); "D" is always added;
// other codes are ignored.
void AddFileUpdateOperation(Json::Value& updateList, Json::Value operation);
// Adds a prepared file to verify, or updates the entries of the same file
// and target; only "M" and "A".
void AddVerifyEntry(Json::Value& verifyList, Json::Value entry);

// The plan of a pass: walks the steps of the server's update path and every
// file of each step, settles what it can and hands the rest to the
// difference download and merge. True when every step was planned (the pass
// goes on to staging), false when the pass must end.
bool PlanUpdateFiles(UpdatePass& pass);

// Counts a file as finished in the progress the notifier reports.
void CountFinishedFile(UpdatePass& pass);
// Writes the step's file list into the report's version list and empties it.
void StoreReportFileList(const UpdatePass& pass);
