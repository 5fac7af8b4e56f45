/*
 * Prepares a rollback by copying the backups beside their targets and writing the script that
 * swaps them in at the browser's next start; the targets themselves are not touched here.
 * RollbackVersion copies and deletes its request, then runs one Rollback object on the thread. Run
 * optionally makes the eligibility check, reads the version to return to from the notifier and
 * holds the update mutex from there to the end. WriteScript and WriteEntry fill a temporary
 * script, which gets its final name only when whole. Whichever way Run ends, the waiting
 * "RollBack" connections are answered.
 */
#include "lullpatch/apply/rollback.h"

#include <json/json.h>

#include <filesystem>

#include "lullpatch/apply/restart_scripts.h"
#include "lullpatch/apply/rollback_check.h"
#include "lullpatch/apply/rollback_observer.h"
#include "lullpatch/config/client_config.h"
#include "lullpatch/core/common_utils.h"
#include "lullpatch/core/text_json.h"
#include "lullpatch/core/update_log.h"
#include "lullpatch/core/update_service.h"
#include "lullpatch/report/browser_report.h"
#include "platform/code_page.h"

namespace fs = std::filesystem;

namespace {

// Serves a single Run: versions_ and the script writer are not reset for a second one. The
// notifier is held by reference and must outlive the object.
class Rollback {
 public:
  Rollback(const RollbackRequest& request, std::string startTime)
      : notifier_(*request.answers),
        installed_(request.version),
        rollBackFrom_(request.rollBackFrom),
        startTime_(std::move(startTime)) {}
  int Run();

 private:
  // The end of a rollback that held the update mutex.
  int Succeed();
  int Fail(bool answerFirst);
  void Report(bool complete) {
    ReportRollbackResult(installed_, target_, complete, complete, startTime_, versions_);
  }
  bool WriteScript();
  bool WriteEntry(int position, const Json::Value& entry);
  // Returns false in each case, so a caller can log the reason and fail in one statement. Control
  // characters are masked because the value comes from a record or from disk.
  bool Refuse(const char* what, const std::string& value) {
    WriteLogLine("INFO", "回退脚本不接受的%s[%s]，停止版本回退", what, Printable(value).c_str());
    return false;
  }

  RollbackObserver& notifier_;
  std::string installed_;
  bool rollBackFrom_;
  std::string startTime_;
  std::string target_;  // the version to return to
  std::string exeDir_;
  Json::Value record_;
  ScriptWriter script_;
  // One item per entry walked; a failed entry's item is the last.
  Json::Value versions_{Json::arrayValue};
};

int Rollback::Succeed() {
  notifier_.SetState(kRollBack, kRollbackDone);
  notifier_.AnswerAndEndRollback(kRollbackDone, kRollbackDoneText);
  return 0;
}

// The flag sets the order only. With true, the clients get their answer before the report is made,
// and the running flag is cleared after it; with false, the report comes first, then the answer
// and the end of the rollback in one step.
int Rollback::Fail(bool answerFirst) {
  if (answerFirst) {
    notifier_.SetState(kRollBack, kRollbackFailed);
    notifier_.Reply(kRollBack, kRollbackFailed, kRollbackFailedText);
    Report(false);
    notifier_.EndRollback();
  } else {
    Report(false);
    notifier_.SetState(kRollBack, kRollbackFailed);
    notifier_.AnswerAndEndRollback(kRollbackFailed, kRollbackFailedText);
  }
  return -1;
}

// Each way out appends exactly one item to versions_, so the report lists the entries walked up to
// and including a failed one. A false result ends the whole rollback.
bool Rollback::WriteEntry(int position, const Json::Value& entry) {
  const std::string target = RecordText(entry, "target");
  TargetParts parts;
  const bool split = SplitTarget(target, parts);
  Json::Value item(Json::objectValue);
  // A target that cannot be split is reported in full, so that the failed entry can still be
  // recognized.
  item["fileName"] = split ? parts.name : target;
  auto failItem = [&] {
    item["processRet"] = false;
    versions_.append(item);
    return false;
  };
  // The comma runs failItem first for the report; the false that is returned comes from Refuse.
  if (!IsScriptPath(target) || !split) return failItem(), Refuse("目标文件", target);

  // Such an entry is undone by deleting its target: no backup is read and nothing is copied.
  if (RecordText(entry, "operation") == "A") {
    const std::string line = DeleteFileLine(target);
    script_.Line(line);
    WriteLogLine("INFO", "第 %d 个文件命令[%s]\n", position, line.c_str());
    item["processRet"] = true;
    versions_.append(item);
    return true;
  }
  const std::string backup = RecordText(entry, "backup");
  // For "C:/app/a.dll" the copy is "C:/app/a.dllRollBack", and the current file will be set aside
  // as "a.dllCurrentVer".
  const std::string restored = BesideTarget(parts, "RollBack");
  const std::string aside = parts.name + "CurrentVer";
  for (const std::string& value : {restored, aside}) {
    // The target fitted the limit, but the suffix of the copy adds 8 characters and can push it
    // over.
    if (!FitsScriptPath(value)) return failItem(), Refuse("过长的名称", value);
  }
  // The backup path never goes into a line, so it is only refused for a ".." part. An empty or
  // missing one fails in the copy, which wants a regular file.
  if (ClimbsUp(backup) || !CopyFileReplacing(backup, restored)) {
    WriteLogLine("INFO", "复制并重命名文件[%s]失败", restored.c_str());
    return failItem();
  }
  WriteLogLine("INFO", "复制并重命名文件[%s]成功", restored.c_str());
  item["processRet"] = true;
  versions_.append(item);
  // The copy has been made and counts as processed; only the swap lines are left out.
  if (parts.name == kUpdateToolName) {
    WriteLogLine("INFO", "relayfix.exe需要回退，由浏览器主进程完成，跳过生成命令");
    return true;
  }
  WriteSwapLines(script_, position, parts, target, restored, aside);
  return true;
}

// Writes rollback.tmp to its end; false (the list so far kept for the
// report) when a backup cannot be copied or a value cannot go into a line.
bool Rollback::WriteScript() {
  const Json::Value& entries = record_["update"];
  const std::string oldVersion = RecordText(record_, "oldVersion");
  // The values shared by the whole script are tested before its first line is written; those of an
  // entry are tested in WriteEntry.
  if (!IsScriptVersion(installed_)) return Refuse("版本号", installed_);
  if (!IsScriptVersion(oldVersion)) return Refuse("版本号", oldVersion);
  if (!IsScriptPath(exeDir_ + "/" + kBackupFolder)) return Refuse("路径", exeDir_);
  if (!IsScriptPath(UninstallKey())) return Refuse("注册表项", UninstallKey());

  script_.Line(RemLine(installed_));
  WriteLogLine("INFO", "版本回退待处理文件数[%d]", static_cast<int>(entries.size()));
  // The first failure stops the walk. Copies already made stay beside their targets, and a later
  // attempt overwrites them.
  for (Json::ArrayIndex i = 0; i < entries.size(); ++i)
    if (!WriteEntry(static_cast<int>(i) + 1, entries[i])) return false;

  WriteLogLine("INFO", "更新版本号命令[set NewVersion=%s<nul>\"%s\"]\n", oldVersion.c_str(),
               JoinScriptPath(exeDir_, kLocalVersionFile).c_str());
  // Stands after the swap lines, so the script changes the files before it records the old
  // version.
  script_.Line(SetVersionLine(oldVersion, exeDir_));
  // The date is that of the preparation, not of the restart that runs the line. It needs no check,
  // as "%Y%m%d" yields digits only.
  const std::string displayLine = DisplayVersionLine(oldVersion), dateLine = InstallDateLine(LocalDateText());
  script_.Line(displayLine);
  script_.Line(dateLine);
  WriteLogLine("INFO", "更新注册表版本命令[%s]\n", displayLine.c_str());
  WriteLogLine("INFO", "更新注册表安装日期命令[%s]\n", dateLine.c_str());

  // Going back from 1.3 to 1.2 keeps "1.2to1.3". The other backup folders found now get a delete
  // line and are removed only when the script runs.
  const std::string kept = VersionFolderName(target_, installed_);
  const std::string backups = exeDir_ + "/" + kBackupFolder;
  for (const std::string& name : ListSubdirectories(backups)) {
    WriteLogLine("INFO", "子文件夹[%s]", Printable(name).c_str());
    if (name == kept) continue;
    const std::string folder = backups + "/" + name;
    // A folder whose name cannot stand in a line is left where it is.
    if (!IsScriptPath(folder)) {
      Refuse("路径", folder);
      continue;
    }
    WriteLogLine("INFO", "删除备份文件命令命令[rd /s /q \"%s\"]", folder.c_str());
    script_.Line(RemoveFolderLine(folder));
  }
  return true;
}

int Rollback::Run() {
  // Must come before the lock below, because CheckRollback takes the same mutex itself and gives
  // it back on return. It also stores the version that GetContent reads next; without it, that
  // version has to come from an earlier "CheckRollBack".
  if (rollBackFrom_ && !CheckRollback(installed_, notifier_)) {
    // The check has given its reason; nothing was taken or changed.
    notifier_.Reply(kRollBack, kRollbackFailed, kRollbackFailedText);
    notifier_.StopRollingBack();
    return -1;
  }
  target_ = notifier_.GetContent();
  // A wait of 0: when an update pass holds the mutex, the rollback fails at once instead of
  // queuing behind it.
  MutexLock update(UpdateMutex(), 0);
  if (!update.IsLocked()) {
    notifier_.SetState(kRollBack, kRollbackFailed);
    notifier_.Reply(kRollBack, kRollbackFailed, kRollbackFailedText);
    Report(false);
    notifier_.StopRollingBack();
    return -1;
  }
  notifier_.SetRollingBack();
  WriteLogLine("INFO", "开始准备版本回退");
  std::error_code ec;
  // A script from an earlier request still waits for the restart, so this one counts as done and
  // nothing is written again.
  if (fs::exists(kRollbackScript, ec)) {
    WriteLogLine("INFO", "rollback.list已存在，等待浏览器重启");
    Report(true);
    return Succeed();
  }
  if (target_.empty()) {
    WriteLogLine("INFO", "回退版本号为空");
    return Fail(false);
  }
  // The record and script names are opened as given, so the current folder must be the browser's
  // own for them and exeDir_ to agree.
  exeDir_ = fs::current_path(ec).string();
  if (ParseJsonText(platform::GbkToUtf8(ReadTextFile(kRollbackRecord)), record_) != 0) return Fail(true);
  // Only the update that is installed now can be rolled back.
  if (!record_.isObject() || !record_["update"].isArray() || installed_ != RecordText(record_, "newVersion"))
    return Fail(false);
  if (!script_.Open(kRollbackScriptTemp)) {
    WriteLogLine("INFO", "打开缓存更新列表文件失败");
    script_.Discard();
    return Fail(false);
  }
  const bool written = WriteScript();
  // The browser takes the script only under its final name, and only whole.
  if (!written || !script_.Close() || !MoveScriptIntoPlace(kRollbackScriptTemp, kRollbackScript)) {
    // When WriteScript itself failed, it has already logged the reason.
    if (written) WriteLogLine("INFO", "生成回退脚本[%s]失败", kRollbackScript);
    // Covers a script still open, one that failed to close and one that could not be moved.
    script_.Discard();
    return Fail(false);
  }
  Report(true);
  // Done only once the script is in place, so a failed rollback does not put the pair on the
  // blacklist. No result comes back, and the rollback succeeds either way.
  AddIdleUpdateBlackListEntry(RecordText(record_, "oldVersion"), RecordText(record_, "newVersion"));
  WriteLogLine("INFO", "回退准备已完成");
  return Succeed();
}

}  // namespace

void DeleteRollbackRequest(RollbackRequest* request, int flags) {
  request->version.clear();
  // Without bit 1 only the version text is cleared and the object stays with the caller.
  if (flags & 1) delete request;
}

int RollbackVersion(RollbackRequest* request) {
  std::string startTime;
  int64_t seconds = 0;
  GetCurrentTimeText(seconds, startTime);
  // The copy is needed because the request is deleted before the rollback runs. Its answers
  // pointer is dereferenced by the Rollback constructor and must not be null.
  const RollbackRequest copy = *request;
  DeleteRollbackRequest(request, 1);
  return Rollback(copy, startTime).Run();
}
