/*
 * Builds JSON reports about this terminal and posts them, keeping the text locally when the post
 * is not accepted. ReportRollbackResult gathers the addresses and the time, joins the terminal's
 * data and one message into a document, and hands its text to PostBrowserReport. That function
 * returns nothing, so the outcome shows only in the log and the fallback file.
 */
#include "lullpatch/report/browser_report.h"

#include <memory>

#include "lullpatch/config/client_config.h"
#include "lullpatch/core/common_utils.h"
#include "lullpatch/core/curl_client.h"
#include "lullpatch/core/terminal_identity.h"
#include "lullpatch/core/update_log.h"

std::string ReportText(const Json::Value& document) { return document.toStyledString(); }

Json::Value ReportClientInfo(const std::string& browserVersion, const std::string& ip, const std::string& mac,
                             const std::string& time) {
  // One copy is taken, so the three configured values below come from the same reading.
  const ClientValueSet values = ClientValues();
  Json::Value info(Json::objectValue);
  info["brhCode"] = values.brhCode;
  info["browserId"] = BrowserId;
  info["browserVerNo"] = browserVersion;
  info["oprSystem"] = "Windows";
  info["otherInfo"] = "";
  info["proBits"] = "32";
  info["terminalBrand"] = "Windows";
  info["terminalCpuDeviceNo"] = "X86";
  info["terminalIpAddr"] = ip;
  info["terminalMacAddr"] = mac;
  info["time"] = time;
  info["networkEnv"] = values.networkEnv;
  info["areaIp"] = values.provinceIp;
  return info;
}

void PostBrowserReport(const std::string& url, const std::string& reportText) {
  std::string reply, error;
  bool accepted = false;
  // Without a known server (an empty base address) nothing is sent: the
  // report goes to the fallback file.
  if (IsHttpUrl(url) && SharedCurlClient().PostJson(url, reportText, reply, error) == 0) {
    Json::Value answer;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // The JSON library throws instead of returning false for some input, such as nesting beyond
    // its depth limit; that counts as not accepted.
    try {
      // The object test must come before the lookup, since indexing an array or a number by name
      // throws. A missing "data" reads as null and fails isBool, so {"data":true} is accepted
      // while {"data":"true"} and {"data":1} are not.
      accepted = reader->parse(reply.data(), reply.data() + reply.size(), &answer, nullptr) &&
                 !answer.isNull() && answer.isObject() && answer["data"].isBool() && answer["data"].asBool();
    } catch (const std::exception&) {
      accepted = false;
    }
  }
  if (accepted) {
    WriteLogLine("INFO", "浏览器信息上报成功.");
    return;
  }
  WriteLogLine("ERROR", "浏览器信息上报失败，把信息写入本地!!");
  UpdateLog().AppendText(kReportFallbackFile, reportText);
}

void ReportRollbackResult(std::string currentVersion, std::string oldVersion, bool createScriptFile,
                          bool rollbackResult, std::string startTime, Json::Value versionList) {
  const std::string mac = GetLocalMacAddress();
  std::string ip;
  GetLocalIpAddress(ip);
  int64_t seconds = 0;
  std::string now;
  // This one reading serves as both the rollback's end time and the report's own time, so the two
  // agree.
  GetCurrentTimeText(seconds, now);
  Json::Value details(Json::objectValue);
  details["browserCurVerNo"] = currentVersion;
  details["browserOldVerNo"] = oldVersion;
  details["createScriptFile"] = createScriptFile;
  details["rollbackEndTime"] = now;
  details["rollbackResult"] = rollbackResult;
  details["rollbackStartTime"] = startTime;
  details["rollbackType"] = "manual";
  details["versionList"] = versionList;
  Json::Value message(Json::objectValue);
  message["key"] = "RollBackReportMessage";
  message["value"] = details;
  Json::Value document(Json::objectValue);
  document["ClientInfo"] = ReportClientInfo(currentVersion, ip, mac, now);
  document["Messages"] = Json::Value(Json::arrayValue);
  // The rollback is sent as an array with a single message.
  document["Messages"].append(message);
  PostBrowserReport(ClientValues().updateUrl + kReportPath, ReportText(document));
}
