#pragma once
// Reports of update passes and rollbacks to the management server, posted to
// "client/browser/upBrowserProb"; a report the server does not accept is
// kept in the local fallback file.
#include <json/json.h>

#include <string>

inline constexpr const char* kReportPath = "client/browser/upBrowserProb";
// Where refused reports go: the log file in the working folder.
inline constexpr const char* kReportFallbackFile = "lullpatch.log";

// The update report, collected during a pass. Update and rollback passes run
// one at a time, so these need no lock of their own.
struct UpdateReport {
  std::string url;         // base address followed by kReportPath
  std::string updateType;  // "auto" or "manual"
  std::string startTime, endTime;
  Json::Value document{Json::objectValue};
  Json::Value messages{Json::arrayValue};
  Json::Value message{Json::objectValue};
  Json::Value versionList{Json::arrayValue};
  Json::Value updateInfo{Json::objectValue};
  Json::Value fileList{Json::arrayValue};
  Json::Value clientInfo{Json::objectValue};
};
UpdateReport& CurrentUpdateReport();

// The report text of a document: the JSON library's styled form.
std::string ReportText(const Json::Value& document);
// The terminal's data every report carries.
Json::Value ReportClientInfo(const std::string& browserVersion, const std::string& ip, const std::string& mac,
                             const std::string& time);

// Posts the text to the current report address; accepted only when the reply
// is JSON whose "data" is the boolean true, else appended to the fallback file.
void PostBrowserReport(const std::string& reportText);
// Builds and posts the report of one rollback.
void ReportRollbackResult(std::string currentVersion, std::string oldVersion, bool createScriptFile,
                          bool rollbackResult, std::string startTime, Json::Value versionList);
// Empties the update report's documents and lists; its texts stay.
void ResetDownloadReport();
