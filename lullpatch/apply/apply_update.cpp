// Preparing a staged update for the browser's next start.
#include "lullpatch/core/update_service.h"

void ApplyStagedUpdate(UpdateService&) {}
