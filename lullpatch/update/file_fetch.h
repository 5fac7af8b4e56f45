#pragma once
// The fetch stage of an update pass: for a file the plan could not settle,
// the difference file is downloaded (unless present) and checked, and merged
// into the prepared new file. It returns what happened; the pass's driver
// records it.
#include <json/json.h>

#include <string>
#include <vector>

#include "lullpatch/update/file_plan.h"

class PassObserver;
struct UpdateService;

inline constexpr int kDiffDownloadAttempts = 3;

enum class FetchOutcome {
  kMerged,          // the new file is prepared
  kNoFolder,        // a folder for it could not be made: the pass ends
  kDownloadFailed,  // no attempt gave the right file: the pass ends (state 1002)
  kMergeFailed,     // the merge failed: the pass ends (state mergeState)
};

struct FetchResult {
  FetchOutcome outcome = FetchOutcome::kNoFolder;
  int endState = 0;                       // the progress state a failure leaves
  Json::Value report{Json::objectValue};  // the file's report members
};

// Fetches and merges one file. stepVersions are the pass's steps up to this
// one. A failed attempt is told to progress at once (state 1002).
FetchResult FetchFile(UpdateService& service, const DiffFileWork& work,
                      const std::vector<std::string>& stepVersions, PassObserver& progress);
