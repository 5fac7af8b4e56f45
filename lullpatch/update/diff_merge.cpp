/*
 * Turns a difference file into a new file by running an outside patch tool and accepts the result
 * only by its MD5. MergeStagedFile picks the old file to build on, MergeDiffFile repeats the run
 * and the check, and RunPatchTool starts the process. A failed merge removes its output, so a file
 * left at the new path by a successful merge has matched the expected MD5.
 */
#include "lullpatch/update/diff_merge.h"

#include <cctype>
#include <filesystem>

#include "lullpatch/core/common_utils.h"
#include "lullpatch/core/ini_file.h"
#include "lullpatch/core/update_layout.h"
#include "lullpatch/core/update_log.h"
#include "lullpatch/core/update_service.h"
#include "lullpatch/core/verified_download.h"
#include "lullpatch/core/version_records.h"
#include "platform/process_runner.h"

namespace fs = std::filesystem;

namespace {

// The tool's output is only kept for the log.
constexpr size_t kMaxToolOutput = 4096;

}  // namespace

std::chrono::milliseconds PatchTimeout() {
  int seconds = ReadIniInt(ProgramIniPath(), "SET", "PatchTimeoutSeconds", kDefaultPatchTimeoutSeconds);
  // Zero or a negative setting would leave the tool no time, so both fall back to the default of
  // 300 seconds, which is 300000 milliseconds.
  if (seconds <= 0) seconds = kDefaultPatchTimeoutSeconds;
  return std::chrono::seconds(seconds);
}

int RunPatchTool(const std::string& exeDir, const std::string& oldFile, const std::string& diffFile,
                 const std::string& newFile, std::chrono::milliseconds timeout) {
  platform::ProcessOptions options;
  options.timeout = timeout;
  options.maxOutput = kMaxToolOutput;
  // The arguments go as separate items, so blanks in a path need no quoting.
  const platform::ProcessRun run =
      platform::RunProcess({exeDir + "/" + kPatchToolName, oldFile, diffFile, newFile}, options);
  if (run.outcome == platform::ProcessRun::Outcome::kNotStarted) return -1;
  if (run.outcome == platform::ProcessRun::Outcome::kTimedOut)
    WriteLogLine("INFO", "合入命令超过[%lld]毫秒未结束，已终止", static_cast<long long>(timeout.count()));
  else
    WriteLogLine("DEBUG", "合入命令结束，退出码[%d] %s", run.exitCode, run.output.c_str());
  // Returns 0 even after a time-out or a nonzero exit code: the caller's MD5 check judges the
  // output, and -1 only tells it that there is nothing to check.
  return 0;
}

bool MergeDiffFile(UpdateService& service, const std::string& oldFile, const std::string& diffFile,
                   const std::string& newFile, const std::string& expectedMd5) {
  // Without an expected MD5 no result could be accepted, so the tool is not run at all.
  if (IsMissingCode(expectedMd5)) {
    WriteLogLine("INFO", "MD5参数为空，无法进行MD5校验，不再进行diff文件[%s]合入操作", diffFile.c_str());
    return false;
  }
  // The limit is read once and applies to each run: with the default, three runs can take up to
  // 900 seconds.
  const std::chrono::milliseconds timeout = PatchTimeout();
  for (int attempt = 1; attempt <= kMergeTries; ++attempt) {
    WriteLogLine("INFO", "第[%d]次合入diff文件[%s]", attempt, diffFile.c_str());
    // A result must never come from an earlier run.
    if (PathExists(newFile)) RemoveFileQuietly(newFile);
    // The tool gets its arguments one by one; a quotation mark still counts as
    // a path no command line of the terminals could carry.
    const bool quoted = (oldFile + diffFile + newFile).find('"') != std::string::npos;
    if (quoted || RunPatchTool(service.exeDir, oldFile, diffFile, newFile, timeout) != 0) {
      WriteLogLine("INFO", "合入命令执行失败，diff文件[%s]合入失败", diffFile.c_str());
      continue;
    }
    // A tool that was ended early or wrote nothing useful fails here, and the next try starts
    // over.
    if (CheckFileMd5(newFile, expectedMd5)) {
      WriteLogLine("INFO", "MD5校验通过，diff文件[%s]合入成功", diffFile.c_str());
      return true;
    }
    WriteLogLine("INFO", "MD5校验不通过，diff文件[%s]合入失败", diffFile.c_str());
  }
  // Removes what the last try left; the removal at the top of the loop covers only the earlier
  // ones.
  if (PathExists(newFile)) RemoveFileQuietly(newFile);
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
      // The last entry is the current step and is passed over. With steps 1, 2, 3 the index starts
      // at 2 and the body sees 2's folder, then 1's; with a single step the loop does not run and
      // the installed file is the base.
      const std::string candidate =
          JoinPath(exeDir + "/" + kUpdateFolder + "/" + stepVersions[i] + "/" + cliSubPath, targetFileName);
      if (FitsPathLimit(candidate) && PathExists(candidate)) {
        base = candidate;
        break;
      }
    }
    merged = MergeDiffFile(service, base, diffFile, newFile, expectedMd5);
  } else if (operation == "A") {
    WriteLogLine("INFO", "当前文件为新增文件，文件路径: [%s]", diffFile.c_str());
    // A new file has no predecessor, so the tool gets an empty old path.
    merged = MergeDiffFile(service, "", diffFile, newFile, expectedMd5);
  }
  // An operation other than "M" or "A" also ends here, since merged is still false.
  if (!merged) {
    // The next pass starts this file from a fresh download.
    for (const std::string* path : {&newFile, &diffFile}) {
      if (!PathExists(*path)) continue;
      WriteLogLine("INFO", "diff文件合入失败，删除该文件，文件路径: [%s]", path->c_str());
      RemoveFileQuietly(*path);
    }
  }
  return merged;
}
