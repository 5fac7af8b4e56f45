#pragma once
// Sound through the PC speaker: the kernel's speaker input device where it
// can be written, else the console's tone generator, else silence of the
// same length.
#include <string>
#include <vector>

#include "tools/dara/sound_layer.h"

namespace dara {

struct SpeakerDevices {
  // Input-event devices taken to be speakers without further checks.
  std::vector<std::string> toneDevices{"/dev/input/by-path/platform-pcspkr-event-spkr"};
  // Searched for other event devices that report a tone; empty: not searched.
  std::string inputFolder{"/dev/input"};
  // Virtual consoles whose tone generator can be set.
  std::vector<std::string> consoles{"/dev/tty0", "/dev/console"};
};

// The bell that stands in for the information sound.
inline constexpr int kInformationHz = 750;
inline constexpr std::chrono::milliseconds kInformationDuration{125};

class SpeakerSound : public SoundLayer {
 public:
  explicit SpeakerSound(SpeakerDevices devices = {}) : devices_(std::move(devices)) {}

  void Tone(int frequencyHz, std::chrono::milliseconds duration) override;
  // On a console the kernel ends the bell by itself; on an input device the
  // bell is sounded to its end before this returns.
  bool InformationSound() override;

 private:
  int OpenToneDevice() const;
  int OpenConsole() const;

  SpeakerDevices devices_;
};

}  // namespace dara
