#pragma once
// What the beep needs from the machine's sound: a blocking tone and the
// system's short information sound.
#include <chrono>

namespace dara {

class SoundLayer {
 public:
  virtual ~SoundLayer() = default;
  // Sounds a tone and returns when it has ended; without a sound device it
  // still takes the tone's duration.
  virtual void Tone(int frequencyHz, std::chrono::milliseconds duration) = 0;
  // Starts the information sound; false when there is nothing to sound it on.
  virtual bool InformationSound() = 0;
};

}  // namespace dara
