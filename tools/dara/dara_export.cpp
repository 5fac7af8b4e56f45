// Dara.dll: its one export, found by the name "Dara".
#include <cstdint>

#include "tools/dara/beep.h"

extern "C" __attribute__((visibility("default"))) std::int32_t Dara(void) {
  return dara::SoundBeep(dara::MachineSound());
}
