// lullpatch: the browser's idle-time updater. Runs hidden until it is ended
// from outside; a new copy ends the older ones.
#include "lullpatch/core/single_instance.h"
#include "lullpatch/core/update_log.h"
#include "lullpatch/core/update_service.h"
#include "lullpatch/service/service_start.h"

int main() {
  UpdateLog();  // reads the log switch and trims an oversized log
  StopOtherInstances(kImageName);
  UpdateService service;
  RunService(service);
  return 0;
}
