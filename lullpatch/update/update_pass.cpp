/*
 * Carries an update pass from the check's facts to its report. RunFileStages walks the steps of
 * the update path, settles or fetches each file, and goes on to staging and then to applying only
 * while the stage before has succeeded. Failure travels as a plain false, which ends the walk at
 * once; data errors and failed fetches also set the observer's state. The ledger is shared by the
 * stages as their record of files, operations and steps, and FinishPass builds the posted report
 * from it, so it has to run after them.
 */
#include "lullpatch/update/update_pass.h"

#include "lullpatch/apply/apply_update.h"
#include "lullpatch/config/client_config.h"
#include "lullpatch/core/command_codes.h"
#include "lullpatch/core/common_utils.h"
#include "lullpatch/core/update_layout.h"
#include "lullpatch/core/update_log.h"
#include "lullpatch/core/update_service.h"
#include "lullpatch/report/browser_report.h"
#include "lullpatch/update/file_fetch.h"
#include "lullpatch/update/file_plan.h"
#include "lullpatch/update/full_package.h"
#include "lullpatch/update/pass_ledger.h"
#include "lullpatch/update/staging.h"
#include "platform/code_page.h"

namespace {

// A data error of the server's reply ends the pass; the progress query then
// answers with the error.
bool EndWithDataError(PassLedger& ledger) {
  ledger.observer().SetState(kGetUpdatePercent, kCodeDataError);
  return false;
}

// A member read as text (missing or null: empty); false for an object or array.
bool ReadText(const Json::Value& object, const char* key, std::string& text) {
  const Json::Value& member = object[key];
  if (member.isObject() || member.isArray()) return false;
  text = member.isNull() ? std::string() : member.asString();
  return true;
}

// One file: the plan's decision, the fetch when it needs one, and the
// record of both. False when the pass must end.
bool RunFile(UpdateService& service, PassLedger& ledger, const Json::Value& model, unsigned fileIndex,
             const PlanContext& context) {
  Json::Value& entry = ledger.FileEntry(fileIndex);
  // The index counts from 0, the report and PlanFile from 1: fileIndex 0 is recorded as filenumber
  // 1.
  entry["filenumber"] = fileIndex + 1;
  const FilePlan plan = PlanFile(model, fileIndex + 1, context);
  // Recorded before the switch, so that an entry that was read keeps its name in the ledger even
  // when its action ends the pass.
  if (plan.entryRead) entry["fliename"] = plan.work.targetFileName;
  // What reaches the ledger depends on the action: a deletion adds an operation but no verify
  // entry, an installed file neither, a prepared file both. Only kFetch goes on below the switch.
  switch (plan.action) {
    case FileAction::kEndPass:
      return EndWithDataError(ledger);
    case FileAction::kSkip:
      return true;
    case FileAction::kDelete:
      ledger.AddOperation(plan.work.operation);
      ledger.FileFinished();
      return true;
    case FileAction::kInstalled:
      ledger.FileFinished();
      return true;
    case FileAction::kPrepared:
      ledger.AddOperation(plan.work.operation);
      ledger.AddPreparedFile(plan.work.verifyEntry);
      ledger.FileFinished();
      return true;
    case FileAction::kFetch:
      break;
  }
  const FetchResult fetched = FetchFile(service, plan.work, ledger.stepVersions(), ledger.observer());
  // Copied before the outcome is looked at, so a failed fetch leaves its details in the entry too.
  // A member of the same name is overwritten.
  for (const std::string& key : fetched.report.getMemberNames()) entry[key] = fetched.report[key];
  switch (fetched.outcome) {
    case FetchOutcome::kMerged:
      ledger.FileFinished();
      ledger.AddOperation(plan.work.operation);
      ledger.AddPreparedFile(plan.work.verifyEntry);
      return true;
    case FetchOutcome::kNoFolder:
      return false;
    case FetchOutcome::kDownloadFailed:
    case FetchOutcome::kMergeFailed:
      // The file's report entries so far go into the step's entry.
      ledger.observer().SetState(kGetUpdatePercent, fetched.endState);
      // The false below leaves PlanAndFetch before its own CloseStep, so the step has to be closed
      // here.
      ledger.CloseStep();
      return false;
  }
  return false;
}

// Walks the steps of the server's update path and every file of each; true
// when every file is settled (the pass goes on to staging).
bool PlanAndFetch(UpdateService& service, const PassFacts& facts, PassLedger& ledger) {
  PassObserver& observer = ledger.observer();
  const Json::Value& steps = facts.updatePath;
  const int stepCount = steps.isArray() ? static_cast<int>(steps.size()) : 0;
  WriteLogLine("INFO", "开始按路径进行升级操作，updatePath.size() = %d", stepCount);
  // Begun before the path's format is checked, so that FinishPass also reports a pass that ends on
  // a malformed path.
  ledger.BeginReport(facts.localVersion, facts.serverVersion);
  if (!steps.isArray()) {
    WriteLogLine("INFO", "升级路径格式错误，此次升级不再继续进行");
    return EndWithDataError(ledger);
  }

  // The total is needed before the first file is handled, hence a walk of its own: steps with 3
  // and 2 files give 5. Malformed steps add nothing here and are refused in the main loop.
  int total = 0;
  for (const Json::Value& step : steps)
    if (step.isObject() && step["fileModelList"].isArray())
      total += static_cast<int>(step["fileModelList"].size());
  // The start is answered only when there is a file to handle, and before the first download.
  if (total >= 1) {
    observer.SetState(kStartUpdate, kCodeOk);
    observer.Reply(kStartUpdate, kCodeOk, kStartUpdateNowText);
  }
  WriteLogLine("INFO", "文件个数一共为：total_file_num .size() = %d", total);
  ledger.SetTotal(total);

  for (unsigned stepIndex = 0; stepIndex < steps.size(); ++stepIndex) {
    WriteLogLine("INFO", "开始处理升级路径中的第[%u]个升级包", stepIndex + 1);
    const Json::Value step = steps[stepIndex];
    std::string stepVersion;
    // JsonCpp lets only objects and null values be read by key, so a step of another kind gets a
    // null list here and is refused by the next test. A missing list is also null and counts as no
    // files.
    const Json::Value fileList = step.isObject() ? step["fileModelList"] : Json::Value();
    if (!step.isObject() || !ReadText(step, "browserVerNo", stepVersion) ||
        !(fileList.isNull() || fileList.isArray())) {
      WriteLogLine("INFO", "第[%u]个升级包格式错误，此次升级不再继续进行", stepIndex + 1);
      return EndWithDataError(ledger);
    }
    // The step version names folders and is searched for earlier copies.
    if (!IsPlainVersionText(stepVersion)) {
      WriteLogLine("INFO", "升级包版本[%s]不合法，此次升级不再继续进行", stepVersion.c_str());
      return EndWithDataError(ledger);
    }
    ledger.BeginStep(stepVersion);

    // False has two meanings: the step has no program zip, or fetching it failed. The
    // find_program_zip flag tells them apart; without it the walk simply goes on to the step's
    // files.
    if (DownloadProgramZip(service, step, ledger.programZipInfo(), observer)) {
      WriteLogLine("INFO", "Program.zip文件下载、解压完成");
    } else if (ledger.programZipInfo()["find_program_zip"].asBool()) {
      WriteLogLine("INFO", "升级文件列表包含Program.zip文件，下载解压过程失败");
      return false;
    }
    const Json::ArrayIndex fileCount = fileList.isArray() ? fileList.size() : 0;
    WriteLogLine("INFO", "待处理文件数 = [%u]", fileCount);
    // Built anew for each step, because stepVersion changes while the local and server versions
    // stay those of the whole pass.
    const PlanContext context{service.exeDir, stepVersion, facts.localVersion, facts.serverVersion};
    for (unsigned fileIndex = 0; fileIndex < fileCount; ++fileIndex)
      if (!RunFile(service, ledger, fileList[fileIndex], fileIndex, context)) return false;
    ledger.CloseStep();
  }
  return true;
}

}  // namespace

void RunFileStages(UpdateService& service, const PassFacts& facts, PassLedger& ledger) {
  if (!PlanAndFetch(service, facts, ledger)) return;
  // Nothing is applied unless StageUpdate returned true.
  if (StageUpdate(service, facts.serverVersion, ledger)) ApplyStagedUpdate(service);
}

void FinishPass(UpdateService& service, const PassFacts& facts, PassLedger& ledger) {
  // A pass whose file plan never began a report sends nothing and writes no version record.
  if (!ledger.reportBegun()) return;
  WriteLogLine("INFO", "开始上报升级信息:");
  const std::string url = ClientValues().updateUrl + kReportPath;
  int64_t seconds = 0;
  std::string endTime;
  GetCurrentTimeText(seconds, endTime);
  // Read once, so that the report and the version record below rest on the same result.
  const bool updateResult = ReportUpdateResult.load();
  const Json::Value info = ledger.ReportInfo(url, facts.automatic ? "auto" : "manual", facts.startTime,
                                             updateResult, ReportCreateScriptFile.load(), endTime);
  Json::Value message(Json::objectValue);
  message["key"] = "UpdateReportMessage";
  message["value"] = info;
  Json::Value document(Json::objectValue);
  document["Messages"] = Json::Value(Json::arrayValue);
  document["Messages"].append(message);
  document["ClientInfo"] =
      ReportClientInfo(info["browserCurVerNo"].asString(), facts.hostIp, facts.macText, endTime);
  ledger.observer().PostReport(url, ReportText(document));
  // The record pairs the version the pass started from with the server's, and is left unwritten
  // when the result is false.
  if (updateResult) {
    Json::Value versions(Json::objectValue);
    versions["browserCurVerNo"] = facts.localVersion;
    versions["browserNewVerNo"] = facts.serverVersion;
    WriteTextFile(platform::Utf8ToGbk(versions.toStyledString()),
                  service.ProgramFile(kUpdateVersionTempFile));
  }
}
