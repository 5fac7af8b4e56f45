#pragma once
// Staging of a completed pass: the prepared files are verified, the staged
// update record _fileupdate.json is written and handed to the apply step.
#include <json/json.h>

#include <atomic>
#include <string>

struct UpdatePass;
struct UpdateService;

// Set by the apply step once it has completed an update script; never
// cleared. Every later update report of the process carries them.
extern std::atomic<bool> ReportUpdateResult;
extern std::atomic<bool> ReportCreateScriptFile;

inline constexpr const char* kUpdateVersionTempFile = "UpdateVersion_temp.json";

// True when every entry's prepared file ("source") exists and matches its
// "md5" in any case; also for an empty or null list.
bool CheckStagedSources(Json::Value verifyList);

// How long the record file is waited for when it cannot be created.
struct RecordWriteRetry {
  int attempts = 5;
  int intervalMs = 2000;
};
// Writes the record text (in the ANSI code page) to _fileupdate.json beside
// the program: first to a temporary file, then renamed over the old record,
// so a reader never meets half a record. True for the empty text.
bool WriteFileUpdateJson(UpdateService& service, const std::string& text, RecordWriteRetry retry = {});

// The staging after the last step: verify, write, apply.
void StageUpdate(UpdatePass& pass);
