// Dara.dll: its one export, found by the name "Dara".
#include <cstdint>

#include "platform/export_guard.h"
#include "tools/dara/beep.h"

extern "C" __attribute__((visibility("default"))) std::int32_t Dara(void) {
  return platform::GuardExport(__func__, &platform::ReportExportFailureOnStderr, std::int32_t{0},
                               [] { return dara::SoundBeep(dara::MachineSound()); });
}
