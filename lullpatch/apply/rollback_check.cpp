/*
 * Decides whether the last update can be undone and answers the "CheckRollBack" connections in
 * each outcome. It compares the rollback record with the installed version, looks for that
 * update's backup folder and, on success, leaves the old version in the notifier, where the
 * rollback thread picks it up.
 */
#include "lullpatch/apply/rollback_check.h"

#include <json/json.h>

#include <filesystem>

#include "lullpatch/apply/restart_scripts.h"
#include "lullpatch/apply/rollback_observer.h"
#include "lullpatch/core/command_codes.h"
#include "lullpatch/core/common_utils.h"
#include "lullpatch/core/text_json.h"
#include "lullpatch/core/update_layout.h"
#include "lullpatch/core/update_log.h"
#include "lullpatch/core/update_service.h"
#include "lullpatch/core/wide_text.h"
#include "platform/code_page.h"

namespace fs = std::filesystem;

namespace {

// The folder path is built in an area of one character more than a path.
constexpr size_t kMaxFolderPath = kMaxPathChars + 1;

}  // namespace

bool CheckRollback(std::string installedVersion, RollbackObserver& notifier) {
  // Held until return, so that no update pass holding the mutex changes the record or the backups
  // between the tests.
  MutexLock update(UpdateMutex(), kRollbackCheckWaitMs);
  if (!update.IsLocked()) {
    notifier.Reply(kCheckRollBack, kCheckRefused, kCheckRefusedText);
    return false;
  }
  std::error_code ec;
  const std::string exeDir = fs::current_path(ec).string();
  Json::Value record;
  // Written in the ANSI code page.
  if (ParseJsonText(platform::GbkToUtf8(ReadTextFile(kRollbackRecord)), record) != 0) {
    notifier.Reply(kCheckRollBack, kCheckRefused, kCheckRefusedText);
    WriteLogLine("INFO", "不符合回退条件，解析rollback_info.json失败");
    return false;
  }
  const std::string oldVersion = RecordText(record, "oldVersion");
  const std::string newVersion = RecordText(record, "newVersion");
  // The versions name a folder here and reach a script in the rollback.
  if (newVersion != installedVersion || !IsScriptVersion(newVersion) ||
      (!oldVersion.empty() && !IsScriptVersion(oldVersion))) {
    WriteLogLine("INFO", "不符合回退条件，版本号不匹配");
    notifier.Reply(kCheckRollBack, kCheckRefused, kCheckRefusedText);
    return false;
  }
  const std::string folder = exeDir + "/" + kBackupFolder + "/" + VersionFolderName(oldVersion, newVersion);
  // The length is counted in UTF-16 units, where a common Chinese character is 1 and not the 3
  // bytes it has in UTF-8. A lookup that fails counts as a missing folder.
  if (Utf8ToUtf16(folder).size() > kMaxFolderPath || !fs::exists(folder, ec)) {
    WriteLogLine("INFO", "不符合回退条件，备份目录不存在:[%s]", folder.c_str());
    notifier.Reply(kCheckRollBack, kCheckRefused, kCheckRefusedText);
    return false;
  }
  // Stored before the answer goes out, because a client may order the rollback as soon as it has
  // read the reply.
  notifier.SetContent(oldVersion);
  notifier.Reply(kCheckRollBack, 0, oldVersion);
  WriteLogLine("INFO", "可回退至版本[%s]", oldVersion.c_str());
  return true;
}
