// The service's long-running threads in their present form: the command
// ports serve nothing yet, and the scheduler loads the settings once and
// then keeps the service alive until it is stopped.
#include <chrono>
#include <thread>

#include "lullpatch/core/common_utils.h"
#include "lullpatch/core/update_service.h"

void CommandServerThread(UpdateService*) {}

void RollbackServerThread(UpdateService*) {}

void WorkThreadProc(UpdateService* service) {
  // The settings and the server choice, as every pass starts.
  {
    MutexLock hold(UpdateMutex(), 0);
    if (hold.IsLocked()) {
      service->LoadClientConfig();
      service->ProbeRegionServers();
    }
  }
  while (service->stopFlag == 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
}
