#pragma once
// What one update pass has done so far, owned by the pass and filled by its
// driver from the stages' results: the progress counts, the staged
// operations, the prepared files to verify before staging, the step versions
// and the update report. The stages read it; only the driver writes it.
#include <json/json.h>

#include <string>
#include <vector>

#include "lullpatch/update/pass_observer.h"

class PassLedger {
 public:
  explicit PassLedger(PassObserver& observer) : observer_(observer) {}
  PassLedger(const PassLedger&) = delete;
  PassLedger& operator=(const PassLedger&) = delete;

  PassObserver& observer() { return observer_; }

  // Progress: the total is told at once; a finished file tells the count of
  // the files finished before it, then counts itself.
  void SetTotal(int total);
  int total() const { return total_; }
  void FileFinished();

  // A staged operation (a later "M" or "A" of a target takes over the
  // earlier entry) and a prepared file to verify before staging.
  void AddOperation(const Json::Value& operation);
  void AddPreparedFile(const Json::Value& entry);
  const Json::Value& operations() const { return operations_; }
  const Json::Value& preparedFiles() const { return preparedFiles_; }

  // Steps: a step is begun with its version; its files' report entries are
  // kept until the step is closed into the report's version list.
  void BeginStep(const std::string& version);
  const std::vector<std::string>& stepVersions() const { return stepVersions_; }
  Json::Value& FileEntry(unsigned fileIndex) { return fileList_[fileIndex]; }
  void CloseStep();

  // The report: begun by the file plan, completed and sent at the end.
  void BeginReport(const std::string& localVersion, const std::string& serverVersion);
  bool reportBegun() const { return reportBegun_; }
  Json::Value& programZipInfo() { return programZipInfo_; }
  // The report's "UpdateReportMessage" value, completed with the given texts.
  Json::Value ReportInfo(const std::string& url, const std::string& updateType, const std::string& startTime,
                         bool updateResult, bool createScriptFile, const std::string& endTime) const;

 private:
  PassObserver& observer_;
  int total_ = 0;
  int finished_ = 0;
  Json::Value operations_{Json::arrayValue};
  Json::Value preparedFiles_;
  std::vector<std::string> stepVersions_;
  bool reportBegun_ = false;
  Json::Value updateInfo_{Json::objectValue};
  Json::Value versionList_{Json::arrayValue};
  Json::Value fileList_{Json::arrayValue};
  Json::Value programZipInfo_{Json::objectValue};
};
