/*
 * Decides what an update pass has to do for one entry of the server's file list, and works out the
 * paths involved. PlanFile reads the entry, rejects incomplete ones, has BuildUpdateFilePaths
 * check the outside names and lay out the folders, then compares MD5s on disk to find the least
 * work left. Paths are built only from parts that have passed their checks, so a new path part
 * needs its check ahead of its use.
 */
#include "lullpatch/update/file_plan.h"

#include <algorithm>

#include "lullpatch/core/update_log.h"
#include "lullpatch/core/verified_download.h"
#include "platform/outside_path.h"

namespace {

// Strips any run of the given characters from both ends and leaves the inside alone: "/a/b/" with
// "/" gives "a/b". Text made up only of them gives an empty string.
std::string Trim(const std::string& text, const char* characters) {
  const size_t start = text.find_first_not_of(characters);
  if (start == std::string::npos) return std::string();
  return text.substr(start, text.find_last_not_of(characters) - start + 1);
}

// A member read as text (missing or null: empty); false for an object or
// array, which no member of the server's file list may be.
bool ReadText(const Json::Value& object, const char* key, std::string& text) {
  // The const reference picks the read-only lookup, which does not add a missing member. Numbers
  // are accepted and turned into text. The caller must have checked that object is a JSON object.
  const Json::Value& member = object[key];
  if (member.isObject() || member.isArray()) return false;
  text = member.isNull() ? std::string() : member.asString();
  return true;
}

FilePlan Decide(FilePlan plan, FileAction action) {
  plan.action = action;
  return plan;
}

}  // namespace

// A plain return of plan leaves the action at its default and marks an entry that cannot be used;
// every decided case goes through Decide. entryRead tells a malformed entry from one that was read
// but lacks a code or has a refused path.
FilePlan PlanFile(const Json::Value& model, unsigned fileNumber, const PlanContext& context) {
  FilePlan plan;
  DiffFileWork& work = plan.work;
  Json::Value operation(Json::objectValue);
  Json::Value verifyEntry(Json::objectValue);
  std::string cliPath;
  if (!model.isObject() || !ReadText(model, "cliPath", cliPath) ||
      !ReadText(model, "filePath", work.filePath) || !ReadText(model, "oprMode", work.oprMode) ||
      !ReadText(model, "diffFileName", work.diffFileName) ||
      !ReadText(model, "targetFileName", work.targetFileName) ||
      !ReadText(model, "diffFileMd5Code", work.diffFileMd5Code) ||
      !ReadText(model, "targetFileMd5Code", work.targetFileMd5Code)) {
    WriteLogLine("INFO", "第[%u]个文件信息格式错误，此次升级不再继续进行", fileNumber);
    return plan;
  }
  plan.entryRead = true;
  // Comes before the MD5 checks, so an entry for this file is skipped even when its codes are
  // missing.
  if (work.targetFileName == kProgramZipName) {
    WriteLogLine("INFO", "跳过Program.zip");
    return Decide(plan, FileAction::kSkip);
  }
  if (IsMissingCode(work.targetFileMd5Code)) {
    WriteLogLine("INFO", "target文件[%s]MD5为空，无法对文件进行校验，请补充文件MD5后再进行升级。。。",
                 work.targetFileName.c_str());
    return plan;
  }
  // Asked of every operation, "D" included, because the operation is looked at only further down.
  if (IsMissingCode(work.diffFileMd5Code)) {
    WriteLogLine("INFO", "diff文件[%s]MD5为空，无法对文件进行校验，请补充文件MD5后再进行升级。。。",
                 work.diffFileName.c_str());
    return plan;
  }
  if (IsMissingCode(work.oprMode)) {
    WriteLogLine("INFO", "文件[%s] oprMode 为空，请补充文件oprMode后再进行升级。。。",
                 work.targetFileName.c_str());
    return plan;
  }
  if (work.targetFileName.empty()) return Decide(plan, FileAction::kSkip);

  UpdateFilePaths& paths = work.paths;
  std::string refused;
  if (!BuildUpdateFilePaths(context.exeDir, context.stepVersion, context.localVersion, context.serverVersion,
                            cliPath, work.targetFileName, work.diffFileName, work.oprMode, paths, refused)) {
    WriteLogLine("INFO", "文件[%s]的路径不合法(%s)，此次升级不再继续进行", work.targetFileName.c_str(),
                 refused.c_str());
    return plan;
  }
  operation["source"] = paths.newFile;
  operation["target"] = paths.installedFile;
  operation["tmpbackup"] = paths.tmpBackupFile;
  operation["backup"] = paths.backupFile;
  operation["md5"] = work.targetFileMd5Code;
  operation["operation"] = work.oprMode;
  if (work.oprMode == "D") {
    // A deletion has no new file, so its source is emptied. It returns before the verify entry is
    // filled and before any MD5 comparison.
    operation["source"] = "";
    work.operation = operation;
    return Decide(plan, FileAction::kDelete);
  }
  verifyEntry["targetfilename"] = work.targetFileName;
  verifyEntry["source"] = paths.newFile;
  verifyEntry["target"] = paths.installedFile;
  verifyEntry["md5"] = work.targetFileMd5Code;
  verifyEntry["operation"] = work.oprMode;
  work.operation = operation;
  work.verifyEntry = verifyEntry;

  // The comparisons run from least work to most: already installed, already prepared, difference
  // file at hand, full fetch. Both records are stored in work before them, so each of these
  // results carries them.
  if (FileHasMd5(paths.installedFile, work.targetFileMd5Code)) {
    WriteLogLine("INFO", "闲时更新版本文件与源目录文件MD5校验一致，无需处理该文件[%s]",
                 paths.newFile.c_str());
    return Decide(plan, FileAction::kInstalled);
  }
  if (FileHasMd5(paths.newFile, work.targetFileMd5Code)) {
    WriteLogLine("INFO",
                 "闲时更新版本文件与缓存目录文件[%s]MD5校验一致，等待后续文件替换操作即可，无需进行下载",
                 paths.newFile.c_str());
    return Decide(plan, FileAction::kPrepared);
  }
  if (IsDiffOperation(work.oprMode) && FileHasMd5(paths.diffFile, work.diffFileMd5Code)) {
    WriteLogLine("INFO", "闲时更新版本diff文件与本地diff[%s]文件MD5校验一致，无需下载",
                 paths.diffFile.c_str());
    // The action is still kFetch; the flag makes FetchFile leave out the download and go on to the
    // merge.
    work.localDiffValid = true;
  }
  return Decide(plan, FileAction::kFetch);
}

std::string NormaliseCliPath(const std::string& cliPath) {
  std::string folder = Trim(cliPath, " \t\r\n\v\f");
  std::replace(folder.begin(), folder.end(), '\\', '/');
  // Slashes go before dots, so "./" becomes "." and then an empty folder. A path such as "./bin"
  // ends as "/bin", with a leading slash that BuildUpdateFilePaths has to expect.
  folder = Trim(folder, "/");
  return Trim(folder, ".");
}

std::string ParentFolder(const std::string& exeDir) {
  std::string folder = exeDir;
  // Without this, "/opt/app/updater/" would give "/opt/app/updater" instead of "/opt/app". Only
  // one trailing slash is removed; a path without any slash gives an empty parent.
  if (!folder.empty() && folder.back() == '/') folder.pop_back();
  const size_t slash = folder.rfind('/');
  return slash == std::string::npos ? std::string() : folder.substr(0, slash);
}

bool IsSafeCliPath(const std::string& cliPath) {
  // Leading separators and an empty folder name the browser's folder itself.
  using Rules = platform::OutsidePathRules;
  return platform::OutsideRelativePath(
             cliPath, {.root = Rules::Root::kDrop, .refuseColon = true, .blanksAroundClimb = true, .allowEmpty = true})
      .has_value();
}

// Unlike a folder path, this must be a single name. The version pair is put through it too, since
// it becomes one folder name.
bool IsSafeFileName(const std::string& name) {
  return platform::OutsideRelativePath(name, {.refuseColon = true, .oneName = true}).has_value();
}

bool BuildUpdateFilePaths(const std::string& exeDir, const std::string& stepVersion,
                          const std::string& localVersion, const std::string& serverVersion,
                          const std::string& cliPath, const std::string& targetFileName,
                          const std::string& diffFileName, const std::string& oprMode, UpdateFilePaths& paths,
                          std::string& refused) {
  // Clears what an earlier call left. When the result is false, refused names the part at fault
  // and paths may be only partly filled.
  paths = UpdateFilePaths();
  const bool diff = IsDiffOperation(oprMode);
  if (!IsSafeCliPath(cliPath)) {
    refused = "cliPath " + cliPath;
    return false;
  }
  if (!IsSafeFileName(targetFileName)) {
    refused = "targetFileName " + targetFileName;
    return false;
  }
  // The difference name matters only for "M" and "A"; for other operations diffFolder and diffFile
  // stay empty.
  if (diff && !IsSafeFileName(diffFileName)) {
    refused = "diffFileName " + diffFileName;
    return false;
  }
  if (!IsPlainVersionText(stepVersion)) {
    refused = "browserVerNo " + stepVersion;
    return false;
  }
  // The installed and the offered version name the backup folders.
  paths.versionPairTag = localVersion + "to" + serverVersion;
  if (!IsSafeFileName(paths.versionPairTag)) {
    refused = "versions " + paths.versionPairTag;
    return false;
  }
  paths.cliFolder = NormaliseCliPath(cliPath);
  // Drives were refused above, so every folder lies below the browser's one.
  const std::string relative = paths.cliFolder + "/" + targetFileName;
  const std::string parent = ParentFolder(exeDir);
  // relative starts with a slash when the folder is empty ("/a.so") or normalised to "/bin", and a
  // second slash must not be added. With the updater in "/opt/app/updater", folder "bin" and file
  // "a.so" give "/opt/app/bin/a.so".
  paths.installedFile = relative.front() == '/' ? parent + relative : parent + "/" + relative;
  paths.cliSubPath = paths.cliFolder;
  // MergeStagedFile rebuilds this path for earlier steps from the same parts, so a change of the
  // layout has to be made in both places. Prepared files are kept per step, the backups per
  // version pair, such as "1.0to1.1".
  paths.updateFolder = exeDir + "/" + kUpdateFolder + "/" + stepVersion + "/" + paths.cliSubPath;
  paths.newFile = JoinPath(paths.updateFolder, targetFileName);
  paths.tmpBackupFile = JoinPath(
      exeDir + "/" + kTmpBackupFolder + "/" + paths.versionPairTag + "/" + paths.cliSubPath, targetFileName);
  paths.backupFile = JoinPath(
      exeDir + "/" + kBackupFolder + "/" + paths.versionPairTag + "/" + paths.cliSubPath, targetFileName);
  if (diff) {
    paths.diffFolder = exeDir + "/" + kDiffFolder + "/" + stepVersion + "/" + paths.cliSubPath;
    paths.diffFile = JoinPath(paths.diffFolder, diffFileName);
  }
  // Checked last because the lengths are known only once the paths are joined; one path over the
  // limit refuses the whole entry.
  for (const std::string* path :
       {&paths.installedFile, &paths.newFile, &paths.tmpBackupFile, &paths.backupFile, &paths.diffFile}) {
    if (!FitsPathLimit(*path)) {
      refused = "path too long " + *path;
      return false;
    }
  }
  return true;
}
