#pragma once
// Reports of update passes and rollbacks to the management server, posted to
// "client/browser/upBrowserProb"; a report the server does not accept is
// kept in the local fallback file.
#include <json/json.h>

#include <string>

inline constexpr const char* kReportPath = "client/browser/upBrowserProb";
// Where refused reports go: the log file in the working folder.
inline constexpr const char* kReportFallbackFile = "lullpatch.log";

// The report text of a document: the JSON library's styled form.
std::string ReportText(const Json::Value& document);
// The terminal's data every report carries.
Json::Value ReportClientInfo(const std::string& browserVersion, const std::string& ip, const std::string& mac,
                             const std::string& time);

// Posts the text to the report address (the base address followed by
// kReportPath); accepted only when the reply is JSON whose "data" is the
// boolean true, else appended to the fallback file.
void PostBrowserReport(const std::string& url, const std::string& reportText);
// Builds and posts the report of one rollback.
void ReportRollbackResult(std::string currentVersion, std::string oldVersion, bool createScriptFile,
                          bool rollbackResult, std::string startTime, Json::Value versionList);
