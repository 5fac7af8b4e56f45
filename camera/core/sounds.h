#pragma once
// The library's sounds (the shutter sound of the file capture). They go through one seam that a
// host or a test replaces; the default plays them through the desktop's default audio output on
// a player thread, so a capture never waits for the sound and never fails because of it: without
// an audio output, a plug-in or a sound server nothing is heard and one line is logged.
#include <cstdint>
#include <functional>
#include <vector>

namespace platform {
class SoundPlayer;
}

namespace capturekit {

enum class Sound { kShutter };

using SoundHandler = std::function<void(Sound sound)>;

// Replaces the handler (an empty one restores the default player).
void SetSoundHandler(SoundHandler handler);
// Hands sound to the handler; returns at once with the default one.
void PlaySound(Sound sound);
// Ends the sound that plays and the default player's thread (KcUninit).
void StopSounds();

// The default player (its output can be set, e.g. to a sink that needs no audio device).
platform::SoundPlayer& DefaultSoundPlayer();

// The sound as a WAVE file: 16-bit PCM, mono, 16 kHz. The shutter is two short clicks of
// decaying noise over a tone, 150 ms in all, made by the library itself.
const std::vector<uint8_t>& SoundWave(Sound sound);

inline constexpr int kSoundRate = 16000;
inline constexpr int kShutterMs = 150;

}  // namespace capturekit
