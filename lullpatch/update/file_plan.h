#pragma once
// The update file plan: what is to be done with each file of an update
// step, decided from the server's entry and the files on this terminal (it
// reads them only to hash them); the paths a file gets, the tests that keep
// the server's names inside the folders meant for them, and the merge rules
// of the pass's lists.
#include <json/json.h>

#include <string>

#include "lullpatch/core/update_layout.h"
#include "lullpatch/update/file_operations.h"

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

// One file of a step that the plan has read.
struct DiffFileWork {
  std::string targetFileName, diffFileName, filePath, diffFileMd5Code, targetFileMd5Code, oprMode;
  UpdateFilePaths paths;
  bool localDiffValid = false;  // the difference file is present with the right MD5
  Json::Value operation;        // the staged operation
  Json::Value verifyEntry;      // the prepared file to verify before staging
};

// What the plan decided for one file.
enum class FileAction {
  kEndPass,    // the server's entry is unusable: the pass ends (state 1002)
  kSkip,       // Program.zip (fetched with its step), or no target name
  kDelete,     // "D": staged as it is
  kInstalled,  // the installed file is the new one already
  kPrepared,   // an earlier pass prepared the new file: staged as it is
  kFetch,      // the difference file is fetched (unless present) and merged
};

struct FilePlan {
  FileAction action = FileAction::kEndPass;
  bool entryRead = false;  // the entry's texts could be read (work.targetFileName is set)
  DiffFileWork work;
};

// The step a file belongs to and the pass's versions.
struct PlanContext {
  std::string exeDir, stepVersion, localVersion, serverVersion;
};

// Decides one file (fileNumber counts from 1, for the log).
FilePlan PlanFile(const Json::Value& model, unsigned fileNumber, const PlanContext& context);
