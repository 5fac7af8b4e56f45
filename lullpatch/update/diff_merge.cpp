#include "lullpatch/update/diff_merge.h"

#include <cctype>
#include <filesystem>

#include "lullpatch/core/browser_report.h"
#include "lullpatch/core/common_utils.h"
#include "lullpatch/core/curl_client.h"
#include "lullpatch/core/ini_file.h"
#include "lullpatch/core/update_log.h"
#include "lullpatch/core/update_service.h"
#include "lullpatch/core/wide_text.h"
#include "lullpatch/update/command_notifier.h"
#include "lullpatch/update/update_check.h"
#include "lullpatch/update/version_records.h"
#include "platform/process_runner.h"

namespace fs = std::filesystem;

namespace {

// The tool's output is only kept for the log.
constexpr size_t kMaxToolOutput = 4096;

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::exists(path, ec);
}

void Remove(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// The file ends the pass: its report entries so far go into the step's entry.
bool EndPass(const UpdatePass& pass, int state) {
  CommandNotifier::Instance().SetState(kGetUpdatePercent, state);
  CurrentUpdateReport().fileList[pass.fileIndex]["downloadResult"] = false;
  StoreReportFileList(pass);
  return false;
}

}  // namespace

std::chrono::milliseconds PatchTimeout() {
  int seconds = ReadIniInt(ProgramIniPath(), "SET", "PatchTimeoutSeconds", kDefaultPatchTimeoutSeconds);
  if (seconds <= 0) seconds = kDefaultPatchTimeoutSeconds;
  return std::chrono::seconds(seconds);
}

int RunPatchTool(const std::string& exeDir, const std::string& oldFile, const std::string& diffFile,
                 const std::string& newFile, std::chrono::milliseconds timeout) {
  platform::ProcessOptions options;
  options.timeout = timeout;
  options.maxOutput = kMaxToolOutput;
  const platform::ProcessRun run =
      platform::RunProcess({exeDir + "/" + kPatchToolName, oldFile, diffFile, newFile}, options);
  if (run.outcome == platform::ProcessRun::Outcome::kNotStarted) return -1;
  if (run.outcome == platform::ProcessRun::Outcome::kTimedOut)
    WriteLogLine("INFO", "合入命令超过[%lld]毫秒未结束，已终止", static_cast<long long>(timeout.count()));
  else
    WriteLogLine("DEBUG", "合入命令结束，退出码[%d] %s", run.exitCode, run.output.c_str());
  return 0;
}

bool MergeDiffFile(UpdateService& service, const std::string& oldFile, const std::string& diffFile,
                   const std::string& newFile, const std::string& expectedMd5) {
  if (IsMissingCode(expectedMd5)) {
    WriteLogLine("INFO", "MD5参数为空，无法进行MD5校验，不再进行diff文件[%s]合入操作", diffFile.c_str());
    return false;
  }
  const std::chrono::milliseconds timeout = PatchTimeout();
  for (int attempt = 1; attempt <= kMergeTries; ++attempt) {
    WriteLogLine("INFO", "第[%d]次合入diff文件[%s]", attempt, diffFile.c_str());
    // A result must never come from an earlier run.
    if (Exists(newFile)) Remove(newFile);
    // The tool gets its arguments one by one; a quotation mark still counts as
    // a path no command line of the terminals could carry.
    const bool quoted = (oldFile + diffFile + newFile).find('"') != std::string::npos;
    if (quoted || RunPatchTool(service.exeDir, oldFile, diffFile, newFile, timeout) != 0) {
      WriteLogLine("INFO", "合入命令执行失败，diff文件[%s]合入失败", diffFile.c_str());
      continue;
    }
    if (CheckFileMd5(newFile, expectedMd5)) {
      WriteLogLine("INFO", "MD5校验通过，diff文件[%s]合入成功", diffFile.c_str());
      return true;
    }
    WriteLogLine("INFO", "MD5校验不通过，diff文件[%s]合入失败", diffFile.c_str());
  }
  if (Exists(newFile)) Remove(newFile);
  return false;
}

bool MergeStagedFile(UpdateService& service, const std::string& operation, const std::string& installedFile,
                     const std::string& diffFile, const std::string& newFile, const std::string& expectedMd5,
                     const std::string& exeDir, const std::string& cliSubPath,
                     const std::string& targetFileName, const std::vector<std::string>& stepVersions) {
  bool merged = false;
  if (operation == "M") {
    std::string base = installedFile;
    // A file changed by several steps of one pass builds on the newest copy
    // an earlier step prepared.
    for (size_t i = stepVersions.size() >= 2 ? stepVersions.size() - 1 : 0; i-- > 0;) {
      const std::string candidate =
          JoinPath(exeDir + "/" + kUpdateFolder + "/" + stepVersions[i] + "/" + cliSubPath, targetFileName);
      if (Utf8ToUtf16(candidate).size() <= kMaxUpdatePath && Exists(candidate)) {
        base = candidate;
        break;
      }
    }
    merged = MergeDiffFile(service, base, diffFile, newFile, expectedMd5);
  } else if (operation == "A") {
    WriteLogLine("INFO", "当前文件为新增文件，文件路径: [%s]", diffFile.c_str());
    merged = MergeDiffFile(service, "", diffFile, newFile, expectedMd5);
  }
  if (!merged) {
    // The next pass starts this file from a fresh download.
    for (const std::string* path : {&newFile, &diffFile}) {
      if (!Exists(*path)) continue;
      WriteLogLine("INFO", "diff文件合入失败，删除该文件，文件路径: [%s]", path->c_str());
      Remove(*path);
    }
  }
  return merged;
}

bool DownloadAndMergeFile(UpdatePass& pass, DiffFileWork& work) {
  Json::Value& entry = CurrentUpdateReport().fileList[pass.fileIndex];
  CommandNotifier& notifier = CommandNotifier::Instance();
  const std::string& diffFile = work.paths.diffFile;
  bool downloaded = false;
  for (int attempt = 0; attempt < kDiffDownloadAttempts; ++attempt) {
    entry["downloadRetryNum"] = attempt + 1;
    WriteLogLine("INFO", "闲时更新准备下载版本文件[%s]，下载次数：第[%d]次", work.targetFileName.c_str(),
                 attempt + 1);
    if (work.localDiffValid) break;
    if (Exists(diffFile)) Remove(diffFile);
    int64_t start = 0, end = 0;
    std::string startText, endText;
    GetCurrentTimeText(start, startText);
    entry["fileStartDownloadTime"] = startText;
    pass.requestError.clear();
    // The digest is worked out while the bytes arrive: the file is not read again.
    std::string storedMd5;
    if (IsHttpUrl(work.filePath)) {
      pass.requestResult =
          SharedCurlClient().DownloadToFile(work.filePath, diffFile, pass.requestError, storedMd5);
    } else {
      WriteLogLine("INFO", "下载地址[%s]不是http或https地址", work.filePath.c_str());
      pass.requestResult = -1;
    }
    GetCurrentTimeText(end, endText);
    entry["fileEndDownloadTime"] = endText;
    int seconds = static_cast<int>(end - start);
    if (seconds == 0) seconds = 1;
    entry["downloadSeconds"] = seconds;
    if (pass.requestResult != 0) {
      entry["downloadResult"] = false;
      notifier.SetState(kGetUpdatePercent, 1002);
      WriteLogLine("INFO", "文件[%s]第[%d]下载失败", work.diffFileName.c_str(), attempt + 1);
      if (!pass.requestError.empty()) WriteLogLine("DEBUG", "%s", pass.requestError.c_str());
      continue;
    }
    entry["downloadResult"] = true;
    WriteLogLine("INFO", "文件[%s]下载完成", work.diffFileName.c_str());
    WriteLogLine("INFO", "准备校验MD5");
    const double size = GetFileSizeKB(diffFile);
    entry["fileSize"] = size;
    entry["downloadspeed"] = size / seconds;
    const std::string actual = Upper(storedMd5);
    work.diffFileMd5Code = Upper(work.diffFileMd5Code);
    if (!actual.empty() && actual == work.diffFileMd5Code) {
      entry["md5check"] = true;
      WriteLogLine("INFO", "diff文件[%s]MD5校验成功，开始进行合入操作。。。", work.diffFileName.c_str());
      pass.requestResult = 0;
      downloaded = true;
      break;
    }
    entry["md5check"] = false;
    WriteLogLine("INFO", "diff文件校验失败, 报文MD5为[%s], 下载diff文件MD5为[%s], 即将重新下载。。。",
                 work.diffFileMd5Code.c_str(), actual.c_str());
    pass.requestResult = -2;
  }
  if (!work.localDiffValid && !downloaded) {
    WriteLogLine(
        "INFO",
        "3次尝试下载失败，闲时更新下载失败，请检查网络或发布的更新文件 出错文件为[%s]，下载的url为[%s]",
        diffFile.c_str(), work.filePath.c_str());
    return EndPass(pass, 1002);
  }

  if (!MergeStagedFile(*pass.service, work.oprMode, work.paths.installedFile, diffFile, work.paths.newFile,
                       work.targetFileMd5Code, pass.exeDir, work.paths.cliSubPath, work.targetFileName,
                       pass.stepVersions)) {
    entry["diffmerge"] = false;
    WriteLogLine("INFO", "diff文件[%s]三次尝试合入失败，闲时更新失败,请检查已发布的更新文件！",
                 work.diffFileName.c_str());
    return EndPass(pass, work.localDiffValid ? 1002 : 1000);
  }
  entry["diffmerge"] = true;
  WriteLogLine("INFO", "diff文件[%s]合入成功，继续下载下一个文件。。。", work.diffFileName.c_str());
  CountFinishedFile(pass);
  AddFileUpdateOperation(pass.updateList, work.operation);
  AddVerifyEntry(pass.service->stagedFileList, work.verifyEntry);
  return true;
}
