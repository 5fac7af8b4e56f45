#pragma once
// Preparing a staged update for the browser's next start (see apply_update.cpp).
#include <atomic>

struct UpdateService;

// Prepares the update staged in _fileupdate.json: new copies beside their
// targets, backups, the update and restore scripts and the rollback record.
// Safe after every pass, whether or not it staged anything.
void ApplyStagedUpdate(UpdateService& service);

// Set once an update script was completed; never cleared. Every later
// update report of the process carries them.
extern std::atomic<bool> ReportUpdateResult;
extern std::atomic<bool> ReportCreateScriptFile;
