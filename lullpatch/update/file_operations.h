#pragma once
// The records an update pass keeps of its files: the staged operations that
// become _fileupdate.json ("operation", "source", "target", "tmpbackup",
// "backup", "md5") and the prepared files verified before staging
// ("targetfilename", "source", "target", "md5", "operation"), with the rules
// by which a later entry of the same file takes over an earlier one.
#include <json/json.h>

#include <string>

// "M" and "A": the operations that bring a difference file.
bool IsDiffOperation(const std::string& oprMode);

// Merges one staged operation into the pass's list: a later "M" or "A" of a
// target takes over the earlier entry (not a "D" one); "D" is always added;
// other codes are ignored.
void AddFileUpdateOperation(Json::Value& updateList, Json::Value operation);
// Adds a prepared file to verify, or updates the entries of the same file
// and target; only "M" and "A".
void AddVerifyEntry(Json::Value& verifyList, Json::Value entry);
