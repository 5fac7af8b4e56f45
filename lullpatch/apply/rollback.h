#pragma once
// Rollback to the version the last prepared update replaced: the backups are
// copied back beside their targets and the rollback script is written for
// the browser's next start.
#include <string>

#include "lullpatch/core/command_codes.h"

class RollbackObserver;

// Handed to the rollback thread, which owns it.
struct RollbackRequest {
  std::string version;  // the installed version
  bool rollBackFrom = false;
  RollbackObserver* answers = nullptr;
};
void DeleteRollbackRequest(RollbackRequest* request, int flags);

// The rollback thread: owns and deletes the request; answers every
// "RollBack" connection. 0 after "ROLLBACK_SUCCESS", -1 otherwise.
int RollbackVersion(RollbackRequest* request);
