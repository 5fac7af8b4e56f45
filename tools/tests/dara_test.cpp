// The beep: what it asks of the sound layer, the speaker layer's devices and
// silence, and the export as a host finds it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <linux/input.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "testing/files.h"
#include "testing/temp_dir.h"
#include "tools/dara/beep.h"
#include "tools/dara/speaker_sound.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Notes each call as text in one list, so a single comparison covers the calls, their arguments
// and their order. The tone's duration is recorded but not waited for.
class RecordingSound : public dara::SoundLayer {
 public:
  explicit RecordingSound(bool informationStarts) : informationStarts_(informationStarts) {}
  void Tone(int frequencyHz, std::chrono::milliseconds duration) override {
    calls.push_back("tone " + std::to_string(frequencyHz) + " " + std::to_string(duration.count()));
  }
  bool InformationSound() override {
    calls.push_back("information");
    return informationStarts_;
  }
  std::vector<std::string> calls;

 private:
  bool informationStarts_;
};

TEST(Beep, ToneThenInformationSoundWhoseStartIsTheResult) {
  for (bool starts : {true, false}) {
    RecordingSound sound(starts);
    EXPECT_EQ(dara::SoundBeep(sound) != 0, starts);
    EXPECT_EQ(sound.calls, (std::vector<std::string>{"tone 1200 200", "information"}));
  }
}

// The events written to an input device, here a plain file standing in for it.
std::vector<std::pair<int, int>> ToneEvents(const std::string& path) {
  const std::string raw = testing_support::ReadFile(path);
  std::vector<std::pair<int, int>> events;
  // Takes whole records only; the remainder check below fails if a partly written event is left
  // over.
  for (size_t at = 0; at + sizeof(input_event) <= raw.size(); at += sizeof(input_event)) {
    input_event e;
    // Copied rather than cast, since the string's bytes need not be aligned for an input_event.
    std::memcpy(&e, raw.data() + at, sizeof e);
    EXPECT_EQ(e.type, EV_SND);
    events.emplace_back(e.code, e.value);
  }
  EXPECT_EQ(raw.size() % sizeof(input_event), 0u);
  return events;
}

TEST(SpeakerSound, WithoutADeviceTheToneStillTakesItsTime) {
  testing_support::TempDir dir;
  // The empty folder name turns the search off, so a real speaker under /dev/input cannot answer
  // in place of the missing devices.
  dara::SpeakerSound silent({{dir / "no-speaker"}, "", {dir / "no-console"}});
  const auto start = Clock::now();
  silent.Tone(1200, 200ms);
  EXPECT_GE(Clock::now() - start, 200ms);
  EXPECT_FALSE(silent.InformationSound());
}

TEST(SpeakerSound, SoundsOnTheSpeakerDeviceAndSilencesItAfterwards) {
  testing_support::TempDir dir;
  const std::string speaker = dir / "speaker";
  // The file must exist beforehand, because the speaker layer opens its devices without creating
  // them.
  std::fclose(std::fopen(speaker.c_str(), "w"));
  // The absent path comes first to show that a device that cannot be opened is passed over for the
  // next.
  dara::SpeakerSound sound({{dir / "absent", speaker}, "", {dir / "no-console"}});
  const auto start = Clock::now();
  sound.Tone(1200, 50ms);
  EXPECT_GE(Clock::now() - start, 50ms);
  EXPECT_EQ(ToneEvents(speaker), (std::vector<std::pair<int, int>>{{SND_TONE, 1200}, {SND_TONE, 0}}));
  EXPECT_TRUE(sound.InformationSound());
  // Still two events, not four: each sound opens the file anew and writes from its start, so the
  // bell's two records overwrite the tone's two of the same size.
  EXPECT_EQ(ToneEvents(speaker),
            (std::vector<std::pair<int, int>>{{SND_TONE, dara::kInformationHz}, {SND_TONE, 0}}));
}

TEST(DaraLibrary, ExportsDaraByNameAndEachCallLastsTheTone) {
  void* library = dlopen(DARA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  using DaraFunction = std::int32_t (*)();
  auto beep = reinterpret_cast<DaraFunction>(dlsym(library, "Dara"));
  ASSERT_NE(beep, nullptr);
  // Nothing else is exported: not the beep's own logic.
  EXPECT_EQ(dlsym(library, "_ZN4dara9SoundBeepERNS_10SoundLayerE"), nullptr);

  const auto start = Clock::now();
  // The results are ignored because they depend on the machine's sound devices. The time does not:
  // each call takes at least its 200 ms tone, with or without a speaker.
  beep();
  beep();
  EXPECT_GE(Clock::now() - start, 400ms);
  dlclose(library);
}

}  // namespace
