#pragma once
// The stages of an update pass after its check, run one after another on
// the pass's thread: the file plan decides each file, the fetch stage
// downloads and merges what the plan could not settle, the staging writes
// the record and the apply step prepares it; the driver records every
// result in the pass's ledger. The end of the pass sends its report.
#include <json/json.h>

#include <string>

class PassLedger;
struct UpdateService;

// What the check learnt, read by the stages after it.
struct PassFacts {
  bool automatic = false;
  std::string localVersion, serverVersion;
  Json::Value updatePath;  // the reply's steps
  std::string hostIp;      // the terminal's address as the check sent it
  std::string macText;     // the terminal's MAC as the check sent it (percent-encoded)
  std::string startTime;   // when the pass began
};

// Plan, fetch, stage and apply, for a check that found a new version with
// files.
void RunFileStages(UpdateService& service, const PassFacts& facts, PassLedger& ledger);
// The end of every pass: the update report, when the file plan began one,
// and the version record of a prepared update.
void FinishPass(UpdateService& service, const PassFacts& facts, PassLedger& ledger);
