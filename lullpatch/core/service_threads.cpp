// The service's long-running threads in their present form: the command
// ports serve nothing yet, and the scheduler only keeps the service alive
// until it is stopped.
#include <chrono>
#include <thread>

#include "lullpatch/core/update_service.h"

void CommandServerThread(UpdateService*) {}

void RollbackServerThread(UpdateService*) {}

void WorkThreadProc(UpdateService* service) {
  while (service->stopFlag == 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
}
