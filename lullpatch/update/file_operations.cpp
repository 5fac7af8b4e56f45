/*
 * Keeps two JSON lists in which a later record of a file replaces the data of an earlier one
 * instead of adding a second entry. The staged operations are matched by target alone and the
 * files to verify by name and target, and the two differ in what a match overwrites.
 */
#include "lullpatch/update/file_operations.h"

#include "lullpatch/core/update_log.h"

bool IsDiffOperation(const std::string& oprMode) { return oprMode == "M" || oprMode == "A"; }

void AddFileUpdateOperation(Json::Value& updateList, Json::Value operation) {
  const std::string code = operation["operation"].asString();
  if (code == "D") {
    updateList.append(operation);
    return;
  }
  if (!IsDiffOperation(code)) return;
  const std::string target = operation.isMember("target") ? operation["target"].asString() : std::string();
  if (updateList.isArray() && !target.empty()) {
    // Searches from the newest entry back and updates only the first match.
    for (Json::ArrayIndex i = updateList.size(); i-- > 0;) {
      Json::Value& entry = updateList[i];
      if (!entry.isObject() || !entry.isMember("target") || entry["operation"].asString() == "D" ||
          entry["target"].asString() != target)
        continue;
      // The operation code is not copied: an "A" followed by an "M" of the same target stays "A"
      // but takes the source and MD5 of the "M".
      for (const char* key : {"source", "tmpbackup", "backup", "md5"}) entry[key] = operation[key];
      return;
    }
  }
  updateList.append(operation);
}

void AddVerifyEntry(Json::Value& verifyList, Json::Value entry) {
  const std::string code = entry["operation"].asString();
  if (!IsDiffOperation(code)) return;
  const std::string name = entry["targetfilename"].asString();
  const std::string target = entry["target"].asString();
  const std::string source = entry["source"].asString();
  bool matched = false;
  if (verifyList.isArray()) {
    // Goes through the whole list and updates every match, here including the operation code.
    for (Json::Value& existing : verifyList) {
      if (!existing.isObject() || existing["targetfilename"].asString() != name ||
          existing["target"].asString() != target)
        continue;
      existing["source"] = entry["source"];
      existing["md5"] = entry["md5"];
      existing["operation"] = entry["operation"];
      WriteLogLine("INFO", "文件[%s]信息需更新", source.c_str());
      matched = true;
    }
  }
  if (matched) return;
  WriteLogLine("INFO", "待校验文件[%s]", source.c_str());
  // A list that is not an array, such as a null value, is replaced by an empty array before the
  // entry is added.
  if (!verifyList.isArray()) verifyList = Json::Value(Json::arrayValue);
  verifyList.append(entry);
}
