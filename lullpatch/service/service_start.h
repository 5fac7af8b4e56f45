#pragma once
// The start of the updater's service: every long-running thread of it.
struct UpdateService;

// Works out the browser ID, fixes the working folder, starts the service's
// threads (the HTTP service, the update command port, the scheduler, the
// rollback command port) and waits for the scheduler; 0 when it ends.
int RunService(UpdateService& service);
