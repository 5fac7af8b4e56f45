#include "lullpatch/core/update_service.h"

platform::OwnedMutex& UpdateMutex() {
  static platform::OwnedMutex mutex;
  return mutex;
}

platform::OwnedMutex& WaitingSocketsMutex() {
  static platform::OwnedMutex mutex;
  return mutex;
}
