#include "lullpatch/update/file_plan.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "lullpatch/core/browser_report.h"
#include "lullpatch/core/common_utils.h"
#include "lullpatch/core/md5_digest.h"
#include "lullpatch/core/update_log.h"
#include "lullpatch/core/update_service.h"
#include "lullpatch/core/wide_text.h"
#include "lullpatch/update/command_notifier.h"
#include "lullpatch/update/diff_merge.h"
#include "lullpatch/update/full_package.h"
#include "lullpatch/update/update_check.h"
#include "platform/outside_path.h"

namespace {

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::exists(path, ec);
}

std::string Trim(const std::string& text, const char* characters) {
  const size_t start = text.find_first_not_of(characters);
  if (start == std::string::npos) return std::string();
  return text.substr(start, text.find_last_not_of(characters) - start + 1);
}

// A member read as text (missing or null: empty); false for an object or
// array, which no member of the server's file list may be.
bool ReadText(const Json::Value& object, const char* key, std::string& text) {
  const Json::Value& member = object[key];
  if (member.isObject() || member.isArray()) return false;
  text = member.isNull() ? std::string() : member.asString();
  return true;
}

bool TooLong(const std::string& path) { return Utf8ToUtf16(path).size() > kMaxUpdatePath; }

// A data error of the server's reply ends the pass; the progress query then
// answers with the error.
bool EndWithDataError() {
  CommandNotifier::Instance().SetState(kGetUpdatePercent, 1002);
  return false;
}

bool IsDiffOperation(const std::string& oprMode) { return oprMode == "M" || oprMode == "A"; }

// One file of the current step; false when the pass must end.
bool PlanFile(UpdatePass& pass, const Json::Value& model, const std::string& stepVersion) {
  UpdateService& service = *pass.service;
  Json::Value& reportEntry = CurrentUpdateReport().fileList[pass.fileIndex];
  Json::Value operation(Json::objectValue);
  Json::Value verifyEntry(Json::objectValue);
  reportEntry["filenumber"] = pass.fileIndex + 1;
  DiffFileWork work;
  std::string cliPath;
  if (!model.isObject() || !ReadText(model, "cliPath", cliPath) ||
      !ReadText(model, "filePath", work.filePath) || !ReadText(model, "oprMode", work.oprMode) ||
      !ReadText(model, "diffFileName", work.diffFileName) ||
      !ReadText(model, "targetFileName", work.targetFileName) ||
      !ReadText(model, "diffFileMd5Code", work.diffFileMd5Code) ||
      !ReadText(model, "targetFileMd5Code", work.targetFileMd5Code)) {
    WriteLogLine("INFO", "第[%u]个文件信息格式错误，此次升级不再继续进行", pass.fileIndex + 1);
    return EndWithDataError();
  }
  reportEntry["fliename"] = work.targetFileName;
  if (work.targetFileName == kProgramZipName) {
    WriteLogLine("INFO", "跳过Program.zip");
    return true;
  }
  if (IsMissingCode(work.targetFileMd5Code)) {
    WriteLogLine("INFO", "target文件[%s]MD5为空，无法对文件进行校验，请补充文件MD5后再进行升级。。。",
                 work.targetFileName.c_str());
    return EndWithDataError();
  }
  if (IsMissingCode(work.diffFileMd5Code)) {
    WriteLogLine("INFO", "diff文件[%s]MD5为空，无法对文件进行校验，请补充文件MD5后再进行升级。。。",
                 work.diffFileName.c_str());
    return EndWithDataError();
  }
  if (IsMissingCode(work.oprMode)) {
    WriteLogLine("INFO", "文件[%s] oprMode 为空，请补充文件oprMode后再进行升级。。。",
                 work.targetFileName.c_str());
    return EndWithDataError();
  }
  operation["operation"] = work.oprMode;
  if (work.targetFileName.empty()) return true;

  UpdateFilePaths& paths = work.paths;
  std::string refused;
  if (!BuildUpdateFilePaths(pass.exeDir, stepVersion, pass.localVersion, pass.serverVersion, cliPath,
                            work.targetFileName, work.diffFileName, work.oprMode, paths, refused)) {
    WriteLogLine("INFO", "文件[%s]的路径不合法(%s)，此次升级不再继续进行", work.targetFileName.c_str(),
                 refused.c_str());
    return EndWithDataError();
  }
  operation["source"] = paths.newFile;
  operation["target"] = paths.installedFile;
  operation["tmpbackup"] = paths.tmpBackupFile;
  operation["backup"] = paths.backupFile;
  operation["md5"] = work.targetFileMd5Code;
  operation["operation"] = work.oprMode;
  if (work.oprMode == "D") {
    operation["source"] = "";
    AddFileUpdateOperation(pass.updateList, operation);
    CountFinishedFile(pass);
    return true;
  }
  verifyEntry["targetfilename"] = work.targetFileName;
  verifyEntry["source"] = paths.newFile;
  verifyEntry["target"] = paths.installedFile;
  verifyEntry["md5"] = work.targetFileMd5Code;
  verifyEntry["operation"] = work.oprMode;

  if (FileMatchesMd5(paths.installedFile, work.targetFileMd5Code)) {
    WriteLogLine("INFO", "闲时更新版本文件与源目录文件MD5校验一致，无需处理该文件[%s]",
                 paths.newFile.c_str());
    CountFinishedFile(pass);
    return true;
  }
  if (!CreateDirectoryTree(paths.updateFolder)) {
    WriteLogLine("INFO", "创建目录树[%s]失败", paths.updateFolder.c_str());
    return false;
  }
  if (IsDiffOperation(work.oprMode) && !CreateDirectoryTree(paths.diffFolder)) {
    WriteLogLine("INFO", "创建目录树[%s]失败", paths.diffFolder.c_str());
    return false;
  }
  if (FileMatchesMd5(paths.newFile, work.targetFileMd5Code)) {
    WriteLogLine("INFO",
                 "闲时更新版本文件与缓存目录文件[%s]MD5校验一致，等待后续文件替换操作即可，无需进行下载",
                 paths.newFile.c_str());
    AddFileUpdateOperation(pass.updateList, operation);
    AddVerifyEntry(service.stagedFileList, verifyEntry);
    CountFinishedFile(pass);
    return true;
  }
  work.localDiffValid = false;
  if (IsDiffOperation(work.oprMode) && FileMatchesMd5(paths.diffFile, work.diffFileMd5Code)) {
    WriteLogLine("INFO", "闲时更新版本diff文件与本地diff[%s]文件MD5校验一致，无需下载",
                 paths.diffFile.c_str());
    work.localDiffValid = true;
  }
  work.operation = operation;
  work.verifyEntry = verifyEntry;
  return DownloadAndMergeFile(pass, work);
}

}  // namespace

std::string NormaliseCliPath(const std::string& cliPath) {
  std::string folder = Trim(cliPath, " \t\r\n\v\f");
  std::replace(folder.begin(), folder.end(), '\\', '/');
  folder = Trim(folder, "/");
  return Trim(folder, ".");
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string ParentFolder(const std::string& exeDir) {
  std::string folder = exeDir;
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

bool IsSafeFileName(const std::string& name) {
  return platform::OutsideRelativePath(name, {.refuseColon = true, .oneName = true}).has_value();
}

bool BuildUpdateFilePaths(const std::string& exeDir, const std::string& stepVersion,
                          const std::string& localVersion, const std::string& serverVersion,
                          const std::string& cliPath, const std::string& targetFileName,
                          const std::string& diffFileName, const std::string& oprMode, UpdateFilePaths& paths,
                          std::string& refused) {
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
  paths.installedFile = relative.front() == '/' ? parent + relative : parent + "/" + relative;
  paths.cliSubPath = paths.cliFolder;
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
  for (const std::string* path :
       {&paths.installedFile, &paths.newFile, &paths.tmpBackupFile, &paths.backupFile, &paths.diffFile}) {
    if (TooLong(*path)) {
      refused = "path too long " + *path;
      return false;
    }
  }
  return true;
}

bool IsMissingCode(const std::string& code) { return code.empty() || code == "null" || code == "NULL"; }

bool FileMatchesMd5(const std::string& path, const std::string& expected) {
  if (!Exists(path)) return false;
  const std::string actual = Md5OfFile(path);
  return !actual.empty() && Upper(actual) == Upper(expected);
}

void AddFileUpdateOperation(Json::Value& updateList, Json::Value operation) {
  const std::string code = operation["operation"].asString();
  if (code == "D") {
    updateList.append(operation);
    return;
  }
  if (!IsDiffOperation(code)) return;
  const std::string target = operation.isMember("target") ? operation["target"].asString() : std::string();
  if (updateList.isArray() && !target.empty()) {
    for (Json::ArrayIndex i = updateList.size(); i-- > 0;) {
      Json::Value& entry = updateList[i];
      if (!entry.isObject() || !entry.isMember("target") || entry["operation"].asString() == "D" ||
          entry["target"].asString() != target)
        continue;
      for (const char* key : {"source", "tmpbackup", "backup", "md5"}) entry[key] = operation[key];
      return;
    }
  }
  updateList.append(operation);
}

void AddVerifyEntry(Json::Value& verifyList, Json::Value entry) {
  const std::string code = entry["operation"].asString();
  if (!IsDiffOperation(code)) return;
  const std::string name = entry["targetfilename"].asString();
  const std::string target = entry["target"].asString();
  const std::string source = entry["source"].asString();
  bool matched = false;
  if (verifyList.isArray()) {
    for (Json::Value& existing : verifyList) {
      if (!existing.isObject() || existing["targetfilename"].asString() != name ||
          existing["target"].asString() != target)
        continue;
      existing["source"] = entry["source"];
      existing["md5"] = entry["md5"];
      existing["operation"] = entry["operation"];
      WriteLogLine("INFO", "文件[%s]信息需更新", source.c_str());
      matched = true;
    }
  }
  if (matched) return;
  WriteLogLine("INFO", "待校验文件[%s]", source.c_str());
  if (!verifyList.isArray()) verifyList = Json::Value(Json::arrayValue);
  verifyList.append(entry);
}

void CountFinishedFile(UpdatePass& pass) {
  CommandNotifier::Instance().SetDoneCount(pass.finishedFileCount);
  ++pass.finishedFileCount;
}

void StoreReportFileList(const UpdatePass& pass) {
  UpdateReport& report = CurrentUpdateReport();
  report.versionList[pass.stepIndex]["fileList"] = report.fileList;
  report.fileList = Json::Value(Json::arrayValue);
}

bool PlanUpdateFiles(UpdatePass& pass) {
  UpdateReport& report = CurrentUpdateReport();
  CommandNotifier& notifier = CommandNotifier::Instance();
  pass.stagedRecord["version"] = pass.serverVersion;
  pass.updateList = Json::Value(Json::arrayValue);
  const Json::Value& steps = pass.updatePath;
  const int stepCount = steps.isArray() ? static_cast<int>(steps.size()) : 0;
  WriteLogLine("INFO", "开始按路径进行升级操作，updatePath.size() = %d", stepCount);
  pass.updateReportPending = true;
  report.updateInfo["browserCurVerNo"] = pass.localVersion;
  report.updateInfo["browserNewVerNo"] = pass.serverVersion;
  if (!steps.isArray()) {
    WriteLogLine("INFO", "升级路径格式错误，此次升级不再继续进行");
    return EndWithDataError();
  }

  pass.totalFileCount = 0;
  for (const Json::Value& step : steps)
    if (step.isObject() && step["fileModelList"].isArray())
      pass.totalFileCount += static_cast<int>(step["fileModelList"].size());
  if (pass.totalFileCount >= 1) {
    notifier.SetState(kStartUpdate, 0);
    notifier.Reply(kStartUpdate, 0, "START_UPDATE_NOW");
  }
  WriteLogLine("INFO", "文件个数一共为：total_file_num .size() = %d", pass.totalFileCount);
  notifier.SetTotalCount(pass.totalFileCount);
  pass.finishedFileCount = 0;
  pass.stepVersions.clear();

  for (pass.stepIndex = 0; pass.stepIndex < steps.size(); ++pass.stepIndex) {
    WriteLogLine("INFO", "开始处理升级路径中的第[%u]个升级包", pass.stepIndex + 1);
    const Json::Value step = steps[pass.stepIndex];
    std::string stepVersion;
    const Json::Value fileList = step.isObject() ? step["fileModelList"] : Json::Value();
    if (!step.isObject() || !ReadText(step, "browserVerNo", stepVersion) ||
        !(fileList.isNull() || fileList.isArray())) {
      WriteLogLine("INFO", "第[%u]个升级包格式错误，此次升级不再继续进行", pass.stepIndex + 1);
      return EndWithDataError();
    }
    // The step version names folders and is searched for earlier copies.
    if (!IsPlainVersionText(stepVersion)) {
      WriteLogLine("INFO", "升级包版本[%s]不合法，此次升级不再继续进行", stepVersion.c_str());
      return EndWithDataError();
    }
    report.versionList[pass.stepIndex]["versionNumber"] = stepVersion;
    pass.stepVersions.push_back(stepVersion);

    if (DownloadProgramZip(*pass.service, pass.automatic, step, pass.programZipInfo)) {
      WriteLogLine("INFO", "Program.zip文件下载、解压完成");
    } else if (pass.programZipInfo["find_program_zip"].asBool()) {
      WriteLogLine("INFO", "升级文件列表包含Program.zip文件，下载解压过程失败");
      return false;
    }
    const Json::ArrayIndex fileCount = fileList.isArray() ? fileList.size() : 0;
    WriteLogLine("INFO", "待处理文件数 = [%u]", fileCount);
    for (pass.fileIndex = 0; pass.fileIndex < fileCount; ++pass.fileIndex)
      if (!PlanFile(pass, fileList[pass.fileIndex], stepVersion)) return false;
    StoreReportFileList(pass);
  }
  return true;
}
