#pragma once
// The idle-time scheduler: after a random first wait, one automatic update
// pass every cycle interval.
struct UpdateService;

// The scheduler's thread; runs while the service's stop flag is 0.
void WorkThreadProc(UpdateService* service);
// The scheduler's first wait: a whole number of seconds from 1 to 7200, in ms.
int FirstUpdateWaitMs();
// One automatic cycle; false (and nothing done) when another pass holds
// UpdateMutex.
bool RunAutomaticCycle(UpdateService& service);
