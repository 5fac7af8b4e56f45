// The stages of an update pass after the check: the file plan with its
// downloads and merges, the staging, and the common end of every pass.
#include "lullpatch/config/client_config.h"
#include "lullpatch/core/browser_report.h"
#include "lullpatch/core/common_utils.h"
#include "lullpatch/core/update_log.h"
#include "lullpatch/core/update_service.h"
#include "lullpatch/update/file_plan.h"
#include "lullpatch/update/staging.h"
#include "lullpatch/update/update_check.h"
#include "platform/code_page.h"

// Staging runs only when the planning returned true; the report is left to EndUpdatePass.
void RunUpdateFilePlan(UpdatePass& pass) {
  if (PlanUpdateFiles(pass)) StageUpdate(pass);
}

void EndUpdatePass(UpdatePass& pass) {
  UpdateReport& report = CurrentUpdateReport();
  // The flag limits the report to a pass that has one waiting, and clearing it at the end keeps a
  // second call from sending it again.
  if (pass.updateReportPending) {
    WriteLogLine("INFO", "开始上报升级信息:");
    report.url = ClientValues().updateUrl + kReportPath;
    // A reference into the current report: the members set here join those already in it.
    // browserCurVerNo is read further down but not set here, so it must be there beforehand.
    Json::Value& info = report.updateInfo;
    info["updateurl"] = report.url;
    info["versionList"] = report.versionList;
    info["programZipInfo"] = pass.programZipInfo;
    info["updateType"] = report.updateType;
    info["updateStartTime"] = report.startTime;
    info["updateResult"] = ReportUpdateResult.load();
    info["createScriptFile"] = ReportCreateScriptFile.load();
    int64_t seconds = 0;
    GetCurrentTimeText(seconds, report.endTime);
    info["updateEndTime"] = report.endTime;
    report.message = Json::Value(Json::objectValue);
    report.message["key"] = "UpdateReportMessage";
    // Json::Value copies on assignment, so members added to info after this line would miss the
    // message.
    report.message["value"] = info;
    report.messages.append(report.message);
    report.document["Messages"] = report.messages;
    report.clientInfo =
        ReportClientInfo(info["browserCurVerNo"].asString(), pass.hostIp, pass.macText, report.endTime);
    report.document["ClientInfo"] = report.clientInfo;
    PostBrowserReport(ReportText(report.document));
    if (ReportUpdateResult) {
      Json::Value versions(Json::objectValue);
      versions["browserCurVerNo"] = pass.localVersion;
      versions["browserNewVerNo"] = pass.serverVersion;
      WriteTextFile(platform::Utf8ToGbk(versions.toStyledString()),
                    pass.service->ProgramFile(kUpdateVersionTempFile));
    }
    pass.updateReportPending = false;
  }
  // Runs with or without a pending report, and after the posting, which still reads the report.
  ResetDownloadReport();
}
