#pragma once
// Staging of a completed pass: the prepared files are verified and the
// staged update record _fileupdate.json is written for the apply step.
#include <json/json.h>

#include <string>

class PassLedger;
struct UpdateService;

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

// The staging after the last step: the record of the ledger's operations for
// the server's version is written once every prepared file verifies. True
// when it was written (the apply step comes next).
bool StageUpdate(UpdateService& service, const std::string& serverVersion, PassLedger& ledger);
