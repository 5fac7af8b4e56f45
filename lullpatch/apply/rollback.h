#pragma once
// Rollback to the version the last prepared update replaced: the backups are
// copied back beside their targets and the rollback script is written for
// the browser's next start.
#include "lullpatch/update/version_records.h"

inline constexpr int kRollbackDone = 101;
inline constexpr const char* kRollbackDoneText = "ROLLBACK_SUCCESS";
inline constexpr int kRollbackFailed = 102;
inline constexpr const char* kRollbackFailedText = "ROLLBACK_FAILED";

// The rollback thread: owns and deletes the request; answers every
// "RollBack" connection. 0 after "ROLLBACK_SUCCESS", -1 otherwise.
int RollbackVersion(RollbackRequest* request);
