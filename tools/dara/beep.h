#pragma once
// The beep: a 1200 Hz tone of 200 ms, then the information sound.
#include <chrono>
#include <cstdint>

#include "tools/dara/sound_layer.h"

namespace dara {

inline constexpr int kToneHz = 1200;
inline constexpr std::chrono::milliseconds kToneDuration{200};

// Blocks for the tone; nonzero when the information sound was started.
std::int32_t SoundBeep(SoundLayer& sound);

// The machine's speaker.
SoundLayer& MachineSound();

}  // namespace dara
