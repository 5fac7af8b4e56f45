/*
 * Collects the results of one pass and passes its progress on to the observer. Each step is
 * bracketed by BeginStep and CloseStep, with its file entries gathered in between, and ReportInfo
 * finally joins everything into one Json value.
 */
#include "lullpatch/update/pass_ledger.h"

#include "lullpatch/update/file_operations.h"

void PassLedger::SetTotal(int total) {
  total_ = total;
  observer_.SetTotalCount(total);
}

void PassLedger::FileFinished() {
  // Tells the count before raising it: three finished files are told as 0, 1 and 2. The full total
  // is told by StageUpdate once the prepared files verify.
  observer_.SetDoneCount(finished_);
  ++finished_;
}

void PassLedger::AddOperation(const Json::Value& operation) {
  AddFileUpdateOperation(operations_, operation);
}

void PassLedger::AddPreparedFile(const Json::Value& entry) { AddVerifyEntry(preparedFiles_, entry); }

void PassLedger::BeginStep(const std::string& version) {
  // The size before the push is the new step's index, which keeps versionList_ and stepVersions_
  // parallel.
  versionList_[static_cast<Json::ArrayIndex>(stepVersions_.size())]["versionNumber"] = version;
  stepVersions_.push_back(version);
}

void PassLedger::CloseStep() {
  if (stepVersions_.empty()) return;
  // Call once per step: a second call would replace the stored list with the emptied one.
  versionList_[static_cast<Json::ArrayIndex>(stepVersions_.size() - 1)]["fileList"] = fileList_;
  fileList_ = Json::Value(Json::arrayValue);
}

void PassLedger::BeginReport(const std::string& localVersion, const std::string& serverVersion) {
  reportBegun_ = true;
  updateInfo_["browserCurVerNo"] = localVersion;
  updateInfo_["browserNewVerNo"] = serverVersion;
}

Json::Value PassLedger::ReportInfo(const std::string& url, const std::string& updateType,
                                   const std::string& startTime, bool updateResult, bool createScriptFile,
                                   const std::string& endTime) const {
  // Works on a copy, so the ledger itself stays unchanged.
  Json::Value info = updateInfo_;
  info["updateurl"] = url;
  info["versionList"] = versionList_;
  info["programZipInfo"] = programZipInfo_;
  info["updateType"] = updateType;
  info["updateStartTime"] = startTime;
  info["updateResult"] = updateResult;
  info["createScriptFile"] = createScriptFile;
  info["updateEndTime"] = endTime;
  return info;
}
