/*
 * Carries out the fetch for one planned file: makes its folders, downloads the difference file
 * unless a valid copy is present, then merges it into the new file. Each stage writes its findings
 * into the JSON report of the result, and the first failure ends the fetch with an outcome and a
 * progress state. The download hooks write to the report and the progress observer while
 * DownloadVerified runs.
 */
#include "lullpatch/update/file_fetch.h"

#include "lullpatch/core/command_codes.h"
#include "lullpatch/core/common_utils.h"
#include "lullpatch/core/update_log.h"
#include "lullpatch/core/update_service.h"
#include "lullpatch/core/verified_download.h"
#include "lullpatch/update/diff_merge.h"
#include "lullpatch/update/pass_observer.h"

namespace {

std::string Upper(std::string text) {
  // toupper is undefined for negative values, which a plain char can hold, hence the cast to
  // unsigned char.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool MakeFolder(const std::string& folder) {
  if (lullpatch::CreateDirectoryTree(folder)) return true;
  WriteLogLine("INFO", "创建目录树[%s]失败", folder.c_str());
  return false;
}

// The difference file by up to three attempts, each recorded in the report.
bool DownloadDiffFile(const DiffFileWork& work, Json::Value& entry, PassObserver& progress) {
  VerifiedDownload job;
  job.url = work.filePath;
  job.path = work.paths.diffFile;
  job.expectedMd5 = work.diffFileMd5Code;
  job.attempts = kDiffDownloadAttempts;
  // The hooks capture work, entry and progress by reference, so they may run only while this
  // function does.
  job.beforeAttempt = [&](int number) {
    entry["downloadRetryNum"] = number;
    WriteLogLine("INFO", "闲时更新准备下载版本文件[%s]，下载次数：第[%d]次", work.targetFileName.c_str(),
                 number);
  };
  job.afterAttempt = [&](const DownloadAttempt& attempt) {
    if (!attempt.httpAddress) WriteLogLine("INFO", "下载地址[%s]不是http或https地址", work.filePath.c_str());
    entry["fileStartDownloadTime"] = attempt.startText;
    entry["fileEndDownloadTime"] = attempt.endText;
    int seconds = static_cast<int>(attempt.endSeconds - attempt.startSeconds);
    // A download that starts and ends within one second would divide by zero below. 300 KB in 4
    // seconds gives a speed of 75; in 0 seconds it is counted as 1 second and gives 300.
    if (seconds == 0) seconds = 1;
    entry["downloadSeconds"] = seconds;
    // A failed transfer is shown to progress at once, although another attempt may follow. The
    // report members are the same for each attempt, so a later one overwrites what it sets again.
    if (attempt.result != 0) {
      entry["downloadResult"] = false;
      progress.SetState(kGetUpdatePercent, kCodeDataError);
      WriteLogLine("INFO", "文件[%s]第[%d]下载失败", work.diffFileName.c_str(), attempt.number);
      if (!attempt.error.empty()) WriteLogLine("DEBUG", "%s", attempt.error.c_str());
      return;
    }
    // Means only that the transfer finished; the content is judged by md5check. If no attempt
    // passes, Failed turns this member back to false.
    entry["downloadResult"] = true;
    WriteLogLine("INFO", "文件[%s]下载完成", work.diffFileName.c_str());
    WriteLogLine("INFO", "准备校验MD5");
    const double size = GetFileSizeKB(work.paths.diffFile);
    entry["fileSize"] = size;
    entry["downloadspeed"] = size / seconds;
    entry["md5check"] = attempt.verified;
    if (attempt.verified) {
      WriteLogLine("INFO", "diff文件[%s]MD5校验成功，开始进行合入操作。。。", work.diffFileName.c_str());
      return;
    }
    WriteLogLine("INFO", "diff文件校验失败, 报文MD5为[%s], 下载diff文件MD5为[%s], 即将重新下载。。。",
                 Upper(work.diffFileMd5Code).c_str(), Upper(attempt.actualMd5).c_str());
  };
  return DownloadVerified(job);
}

// Works on a copy of the result, so the report members gathered so far are kept. A failed merge
// also sets downloadResult to false, even when the download itself went well.
FetchResult Failed(FetchResult result, FetchOutcome outcome, int state) {
  result.outcome = outcome;
  result.endState = state;
  result.report["downloadResult"] = false;
  return result;
}

}  // namespace

FetchResult FetchFile(UpdateService& service, const DiffFileWork& work,
                      const std::vector<std::string>& stepVersions, PassObserver& progress) {
  FetchResult result;
  // An early return needs no outcome set, because a fresh FetchResult already says kNoFolder.
  if (!MakeFolder(work.paths.updateFolder)) return result;
  if (IsDiffOperation(work.oprMode) && !MakeFolder(work.paths.diffFolder)) return result;

  Json::Value& entry = result.report;
  const std::string& diffFile = work.paths.diffFile;
  // PlanFile has already matched the local difference file against its MD5, so it is reported as a
  // first attempt without any transfer.
  if (work.localDiffValid) {
    entry["downloadRetryNum"] = 1;
    WriteLogLine("INFO", "闲时更新准备下载版本文件[%s]，下载次数：第[%d]次", work.targetFileName.c_str(), 1);
  } else if (!DownloadDiffFile(work, entry, progress)) {
    WriteLogLine(
        "INFO",
        "3次尝试下载失败，闲时更新下载失败，请检查网络或发布的更新文件 出错文件为[%s]，下载的url为[%s]",
        diffFile.c_str(), work.filePath.c_str());
    return Failed(result, FetchOutcome::kDownloadFailed, kCodeDataError);
  }

  // MergeStagedFile deletes the difference file on failure, so the local copy is not reused by a
  // later pass.
  if (!MergeStagedFile(service, work.oprMode, work.paths.installedFile, diffFile, work.paths.newFile,
                       work.targetFileMd5Code, service.exeDir, work.paths.cliSubPath, work.targetFileName,
                       stepVersions)) {
    entry["diffmerge"] = false;
    WriteLogLine("INFO", "diff文件[%s]三次尝试合入失败，闲时更新失败,请检查已发布的更新文件！",
                 work.diffFileName.c_str());
    return Failed(result, FetchOutcome::kMergeFailed,
                  work.localDiffValid ? kCodeDataError : kCodeMergeFailed);
  }
  entry["diffmerge"] = true;
  WriteLogLine("INFO", "diff文件[%s]合入成功，继续下载下一个文件。。。", work.diffFileName.c_str());
  result.outcome = FetchOutcome::kMerged;
  return result;
}
