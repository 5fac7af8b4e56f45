#pragma once
// Whether the browser can go back to the version the last prepared update
// replaced: the rollback record must name the installed version as the one
// it installed, and that update's backups must still be there.
#include <string>

class RollbackObserver;

// Waits up to this long for a running update or rollback pass.
inline constexpr unsigned kRollbackCheckWaitMs = 10000;

// Answers every "CheckRollBack" connection (0 and the version to return to,
// or 100 "CHECK_ROLLBACK_FAILED"); on success the version is kept in the
// notifier for the rollback.
bool CheckRollback(std::string installedVersion, RollbackObserver& answers);
