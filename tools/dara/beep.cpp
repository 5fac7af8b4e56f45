#include "tools/dara/beep.h"

#include "tools/dara/speaker_sound.h"

namespace dara {

std::int32_t SoundBeep(SoundLayer& sound) {
  sound.Tone(kToneHz, kToneDuration);  // its outcome does not matter
  return sound.InformationSound() ? 1 : 0;
}

SoundLayer& MachineSound() {
  // Keeps nothing between calls: each sound opens and closes its device.
  static SpeakerSound speaker;
  return speaker;
}

}  // namespace dara
