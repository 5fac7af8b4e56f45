/*
 * Turns a finished pass into the record file for the apply step. StageUpdate builds the text from
 * the ledger's operations, has CheckStagedSources verify the prepared files, and only then lets
 * WriteFileUpdateJson replace the old record. A failure at either point returns false.
 */
#include "lullpatch/update/staging.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "lullpatch/core/update_layout.h"
#include "lullpatch/core/update_log.h"
#include "lullpatch/core/update_service.h"
#include "lullpatch/core/verified_download.h"
#include "lullpatch/update/pass_ledger.h"
#include "platform/code_page.h"

bool CheckStagedSources(Json::Value verifyList) {
  // A ledger without prepared files holds a null value here, not an empty array; there is nothing
  // to verify then.
  if (!verifyList.isArray()) return true;
  for (const Json::Value& entry : verifyList) {
    // A missing "md5" or "source" reads as empty text and is refused below, as is an entry that is
    // not an object. The first bad entry ends the check.
    const std::string md5 = entry.isObject() ? entry["md5"].asString() : std::string();
    const std::string source = entry.isObject() ? entry["source"].asString() : std::string();
    std::error_code ec;
    if (source.empty() || !std::filesystem::exists(source, ec)) {
      WriteLogLine("INFO", "生成更新信息前校验失败，文件[%s]不存在", source.c_str());
      return false;
    }
    if (IsMissingCode(md5)) {
      WriteLogLine("INFO", "生成更新信息前校验失败，文件[%s]MD5为空", source.c_str());
      return false;
    }
    if (!FileHasMd5(source, md5)) {
      WriteLogLine("INFO", "生成更新信息前校验失败，文件[%s]MD5校验不通过", source.c_str());
      return false;
    }
    WriteLogLine("INFO", "生成更新信息前校验，文件[%s]MD5校验通过", source.c_str());
  }
  return true;
}

bool WriteFileUpdateJson(UpdateService& service, const std::string& text, RecordWriteRetry retry) {
  // No file is touched, so an older record stays in place.
  if (text.empty()) return true;
  const std::string path = service.ProgramFile(kStagedUpdateFile);
  // Lies beside the record, so the rename stays within one folder and need not copy across
  // volumes.
  const std::string temporary = path + ".tmp";
  const std::string bytes = platform::Utf8ToGbk(text);
  FILE* file = nullptr;
  for (int attempt = 1; attempt <= retry.attempts; ++attempt) {
    if ((file = std::fopen(temporary.c_str(), "wb")) != nullptr) break;
    // No wait follows the last attempt: the defaults give 5 attempts and 4 waits, 8 seconds in
    // all.
    if (attempt < retry.attempts) std::this_thread::sleep_for(std::chrono::milliseconds(retry.intervalMs));
  }
  if (!file) {
    WriteLogLine("ERROR", "无法创建文件[%s]，更新信息未保存", temporary.c_str());
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Closed even after a short write, to release the handle. Its result counts too, because
  // buffered bytes may reach the disk only here.
  const bool closed = std::fclose(file) == 0;
  std::error_code ec;
  if (!written || !closed) {
    std::filesystem::remove(temporary, ec);
    WriteLogLine("ERROR", "写文件失败");
    return false;
  }
  // The old record is intact up to this step; every failure removes the temporary file instead.
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    WriteLogLine("ERROR", "写文件失败");
    return false;
  }
  WriteLogLine("INFO", "保存更新信息完毕!");
  return true;
}

bool StageUpdate(UpdateService& service, const std::string& serverVersion, PassLedger& ledger) {
  Json::Value record(Json::objectValue);
  record["version"] = serverVersion;
  record["update"] = ledger.operations();
  const std::string text = record.toStyledString();
  WriteLogLine("DEBUG", "%s", text.c_str());
  service.SetCachedVersion(serverVersion);
  if (!CheckStagedSources(ledger.preparedFiles())) {
    WriteLogLine("INFO", "保存更新信息前文件检查不通过");
    return false;
  }
  // FileFinished stops one short of the number of files, so this call brings the done count up to
  // the total. It comes before the record is written.
  ledger.observer().SetDoneCount(ledger.total());
  return WriteFileUpdateJson(service, text);
}
