// The rollback command port.
#include "lullpatch/core/update_service.h"

void RollbackServerThread(UpdateService*) {}
