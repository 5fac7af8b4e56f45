/*
 * Turns a step's package entry into an unpacked folder. DownloadProgramZip finds the entry in the
 * step's file list, checks its version and MD5 before building paths from them, and then either
 * reuses a matching archive on disk or downloads one through ProgramZipUrl's address. Both ways
 * meet in UnpackVerified, so nothing is unpacked before its MD5 has matched. The Json record is
 * filled along the way, and failures after the entry is found end in Fail, which sets the state
 * the percent readers see.
 */
#include "lullpatch/update/full_package.h"

#include <cctype>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <thread>

#include "lullpatch/config/client_config.h"
#include "lullpatch/core/command_codes.h"
#include "lullpatch/core/common_utils.h"
#include "lullpatch/core/update_layout.h"
#include "lullpatch/core/update_log.h"
#include "lullpatch/core/update_service.h"
#include "lullpatch/core/verified_download.h"
#include "lullpatch/update/pass_observer.h"
#include "platform/outside_path.h"
#include "platform/zip_unpack.h"

namespace fs = std::filesystem;

namespace {

int DrawPauseSeconds() {
  // The distribution includes both ends, hence the size minus 1: three pauses give an index from 0
  // to 2.
  std::random_device source;
  std::mt19937 generator(source());
  std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(kProgramZipPauses)) - 1);
  return kProgramZipPauses[pick(generator)];
}

bool Fail(PassObserver& progress) {
  // The constant false lets a caller set the state and leave in one statement, as in "return
  // Fail(progress)".
  progress.SetState(kGetUpdatePercent, kCodeDataError);
  return false;
}

// The entry name as a path below the unpack folder; nothing for a name that
// is absolute, names a drive or holds ':', or climbs with "..".
std::optional<std::string> EntryBelowFolder(const std::string& name) {
  return platform::OutsideRelativePath(name, {.refuseColon = true});
}

// Unpacks the verified archive; on failure the half-filled folder goes.
bool UnpackVerified(const std::string& archive, const std::string& folder, Json::Value& record,
                    PassObserver& progress) {
  if (UnzipArchive(archive, folder)) {
    record["decompress"] = true;
    WriteLogLine("INFO", "文件Program.zip解压完成");
    progress.SetDoneCount(1);
    return true;
  }
  record["decompress"] = false;
  WriteLogLine("INFO", "文件Program.zip解压失败");
  // UnzipArchive can fail after some entries were written, so the folder is removed here rather
  // than left looking like a complete package.
  if (PathExists(folder)) DeleteDirectoryTree(folder);
  return false;
}

}  // namespace

// Blocks the calling thread for the whole time. DownloadProgramZip takes it as the default pause,
// and a caller can pass another function to avoid the real wait.
void SleepSeconds(int seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); }

// For "01" the address of server 2 is replaced by that of server 1, for "02" the reverse. With any
// other networkEnv both texts stay empty and the address is returned as it came.
std::string ProgramZipUrl(const std::string& filePath, const std::string& networkEnv) {
  std::string from, to;
  if (networkEnv == "01") {
    from = BuiltInServerAddress(2);
    to = BuiltInServerAddress(1);
  } else if (networkEnv == "02") {
    from = BuiltInServerAddress(1);
    to = BuiltInServerAddress(2);
  }
  std::string url = filePath;
  // An empty from would match at position 0 and put the other server in front of the whole
  // address; an empty to would cut the server out.
  if (from.empty() || to.empty()) return url;
  // Only the first occurrence is replaced; an address that names neither server passes through
  // unchanged.
  if (const size_t at = url.find(from); at != std::string::npos) url.replace(at, from.size(), to);
  return url;
}

bool UnzipArchive(const std::string& archive, const std::string& folder) {
  // Files of an earlier unpacking must not mix with this archive's entries, so the folder is
  // removed before the archive is even opened. A failed open therefore leaves no old content
  // either.
  if (PathExists(folder)) DeleteDirectoryTree(folder);
  const platform::UnpackResult result =
      platform::UnpackZip(archive, folder, EntryBelowFolder, [](const std::string& name, const char* why) {
        WriteLogLine("ERROR", "压缩包条目[%s]未解压: %s", name.c_str(), why);
      });
  if (!result.opened) {
    WriteLogLine("ERROR", "打开压缩包文件[%s]失败", archive.c_str());
    return false;
  }
  if (result.overLimit) WriteLogLine("ERROR", "压缩包文件[%s]超出解压上限，已停止解压", archive.c_str());
  // One refused or failed entry is enough for false, even when the others were written;
  // UnpackVerified then deletes the folder.
  return !result.overLimit && result.refused == 0 && result.failed == 0;
}

bool DownloadProgramZip(UpdateService& service, const Json::Value& step, Json::Value& record,
                        PassObserver& progress, const RetryPause& pause) {
  record["find_program_zip"] = false;
  // Indexing a Json value that is neither object nor null is an error in jsoncpp, so the type is
  // tested first. The shared null value stands in otherwise and fails the isArray test below.
  const Json::Value& list = step.isObject() ? step["fileModelList"] : Json::Value::nullSingleton();
  const Json::Value* entry = nullptr;
  if (list.isArray()) {
    for (const Json::Value& model : list) {
      const Json::Value& name = model.isObject() ? model["targetFileName"] : Json::Value::nullSingleton();
      if (name.isString() && name.asString() == kProgramZipName) {
        // Points into step, not at a copy, so step must stay unchanged while entry is in use. The
        // first matching entry wins.
        entry = &model;
        break;
      }
    }
  }
  if (!entry) {
    WriteLogLine("INFO", "后台回复的文件列表中不包含Program.zip文件");
    // Leaves without Fail: a step that has no package is no error, and the percent state stays
    // untouched.
    return false;
  }
  record["find_program_zip"] = true;
  const Json::Value& version = step["browserVerNo"];
  const std::string stepVersion = version.isString() ? version.asString() : std::string();
  const Json::Value& url = (*entry)["filePath"];
  const Json::Value& md5 = (*entry)["diffFileMd5Code"];
  const std::string expected = md5.isString() ? md5.asString() : std::string();
  // The version becomes a folder name below exeDir, so it must pass before any path is built from
  // it. A version that is not a string is tested as the empty text.
  if (!IsPlainVersionText(stepVersion)) {
    WriteLogLine("INFO", "升级包版本[%s]不合法，不下载Program.zip", stepVersion.c_str());
    return Fail(progress);
  }
  // Without a digest no download could ever be accepted.
  if (IsMissingCode(expected)) {
    WriteLogLine("INFO", "Program.zip文件MD5为空，无法对文件进行校验");
    return Fail(progress);
  }
  const std::string stepFolder = service.exeDir + "/" + kDiffFolder + "/" + stepVersion;
  const std::string archive = stepFolder + "/" + kProgramZipName;
  const std::string unpackFolder = stepFolder + "/" + kProgramUnpackFolder;
  if (!FitsPathLimit(archive)) {
    WriteLogLine("INFO", "路径[%s]过长", archive.c_str());
    return Fail(progress);
  }
  const std::string address =
      ProgramZipUrl(url.isString() ? url.asString() : std::string(), ClientValues().networkEnv);
  record["download_url"] = address;

  if (PathExists(archive)) {
    record["program_zip_exist"] = true;
    record["zip_file_size"] = GetFileSizeKB(archive);
    if (FileHasMd5(archive, expected)) {
      record["md5_check"] = true;
      WriteLogLine("INFO", "文件Program.zip已存在且校验MD5成功，无需再次下载，开始解压Program.zip");
      // The archive is unpacked again even if an earlier pass did so, because only a fresh
      // unpacking shows that the folder is complete.
      return UnpackVerified(archive, unpackFolder, record, progress) || Fail(progress);
    }
    record["md5_check"] = false;
    // The rejected archive goes before the download. Its folder exists already, which is why only
    // the other branch creates one.
    RemoveFileQuietly(archive);
  } else {
    record["program_zip_exist"] = false;
    if (!PathExists(stepFolder) && !lullpatch::CreateDirectoryTree(stepFolder)) {
      WriteLogLine("ERROR", "创建目录树[%s]失败", stepFolder.c_str());
      record["create_dir_tree"] = false;
      return Fail(progress);
    }
  }

  // Drawn once here, so all retries of this package wait equally long.
  const int pauseSeconds = DrawPauseSeconds();
  WriteLogLine("INFO", "下载Progarm.zip文件，最多重试[%d]次，每次间隔[%d]秒", kProgramZipAttempts,
               pauseSeconds);
  VerifiedDownload job;
  job.url = address;
  job.path = archive;
  job.expectedMd5 = expected;
  job.attempts = kProgramZipAttempts;
  job.removeRejected = true;
  // The hooks capture locals by reference, so job must not outlive this call.
  job.pause = [&] { pause(pauseSeconds); };
  // Each attempt overwrites the number, so the record ends with the last one started.
  job.beforeAttempt = [&](int number) { record["download_times"] = number; };
  job.afterAttempt = [&](const DownloadAttempt& attempt) {
    if (!attempt.httpAddress) WriteLogLine("INFO", "下载地址[%s]不是http或https地址", address.c_str());
    record["download_start_time"] = attempt.startText;
    record["download_end_time"] = attempt.endText;
    if (attempt.result != 0) {
      record["download_ret"] = false;
      WriteLogLine("INFO", "文件[%s]第[%d]次下载失败", archive.c_str(), attempt.number);
      return;
    }
    record["download_ret"] = true;
    const double size = GetFileSizeKB(archive);
    int seconds = static_cast<int>(attempt.endSeconds - attempt.startSeconds);
    // Avoids a division by zero for a download within one second: 512 KB in 0 s is recorded as 1 s
    // and 512 KB/s.
    if (seconds == 0) seconds = 1;
    record["zip_file_size"] = size;
    record["zip_download_seconds"] = seconds;
    record["zip_download_speed"] = size / seconds;
    record["md5_check"] = attempt.verified;
    if (attempt.verified)
      WriteLogLine("INFO", "文件Program.zip下载完成，校验MD5成功,开始解压Program.zip文件");
    else
      WriteLogLine("INFO", "文件Program.zip下载完成，校验MD5失败");
  };
  // An unpack failure is not retried.
  const bool done = DownloadVerified(job) && UnpackVerified(archive, unpackFolder, record, progress);
  // The unpacking runs only after a verified download; a failure of either sets the error state
  // once.
  return done || Fail(progress);
}
