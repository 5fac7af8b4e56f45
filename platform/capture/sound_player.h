#pragma once
// Short sounds held in memory (the bytes of a WAVE file) played through GStreamer on a thread of
// the player's own, so the caller never waits for the audio output: `source ! wavparse !
// audioconvert ! audioresample ! <output>`, the output being the desktop's default audio sink
// unless another is set. One sound at a time: a sound asked for while another plays ends that
// one and starts from the beginning, so fast repeated requests never pile up. When the desktop
// has no audio output at all (no sound server or device is found before the default sink is
// tried, or that sink settles for a fake one), that is reported once and later sounds are
// skipped until the output is set again or the player is stopped.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

class SoundPlayer {
 public:
  using Wave = std::shared_ptr<const std::vector<uint8_t>>;
  // Called on the player's thread with a short reason when a sound could not be played.
  using FailureHandler = std::function<void(const std::string& reason)>;

  struct Counts {
    int started = 0;   // pipelines that were made
    int finished = 0;  // sounds played to their end
    int failed = 0;    // sounds that could not be played (no plug-in, no output, bad data)
    int skipped = 0;   // sounds not tried because the desktop has no audio output
  };

  // The desktop's default audio output.
  static constexpr const char* kDefaultOutput = "autoaudiosink";
  // A sound whose output stalls is given up after this long.
  static constexpr std::chrono::seconds kLongestSound{10};

  SoundPlayer() = default;
  ~SoundPlayer() { Stop(); }
  SoundPlayer(const SoundPlayer&) = delete;
  SoundPlayer& operator=(const SoundPlayer&) = delete;

  // The output of later sounds: a GStreamer bin description such as "autoaudiosink" or
  // "wavenc ! filesink location=out.wav"; empty restores the default.
  void SetOutput(const std::string& description);
  void SetFailureHandler(FailureHandler handler);

  // Asks for wave to be played and returns at once. Ignored while Stop runs.
  void Play(Wave wave);
  // Ends the sound that plays, drops one that waits and waits for the player's thread to end.
  // The player can play again afterwards.
  void Stop();
  // Waits at most timeout until nothing plays or waits; true when the player is idle.
  bool WaitIdle(std::chrono::milliseconds timeout);
  bool idle();
  Counts counts();

  // Pipelines of all players that exist right now (at most one per player).
  static int LivePipelines();

 private:
  void Run();
  // Plays one sound to its end, or until it is interrupted; "" unless it failed.
  std::string PlayOne(const std::vector<uint8_t>& wave, const std::string& output);
  bool Interrupted();

  std::mutex lock_;
  std::condition_variable idle_changed_;
  std::thread thread_;
  bool running_ = false;   // the thread plays or is about to
  int stopping_ = 0;       // Stop calls waiting for the thread
  bool no_output_ = false;  // the default output found no audio device
  Wave pending_;
  std::string output_;
  FailureHandler on_failure_;
  Counts counts_;
};

}  // namespace platform
