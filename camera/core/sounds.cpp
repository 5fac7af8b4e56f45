/*
 * Builds the shutter sound in memory as a WAVE file and plays it, unless a replacement handler is
 * set. PlaySound looks up the handler under g_lock and otherwise passes the shared wave to the
 * default player. Wave and player are both created on first use and then kept.
 */
#include "camera/core/sounds.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>

#include "camera/core/kc_codes.h"
#include "camera/core/kc_log.h"
#include "platform/capture/sound_player.h"
#include "platform/code_page.h"

namespace capturekit {
namespace {

// Copies exactly four characters, so the terminator stays out of the file.
void PutTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

void PutLittleEndian(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::vector<uint8_t> MakeShutterWave() {
  // 16000 * 150 / 1000 gives 2400 samples, so 4800 data bytes and a file of 4844 with its 44-byte
  // header.
  constexpr int kSamples = kSoundRate * kShutterMs / 1000;
  constexpr uint32_t kDataBytes = kSamples * 2;
  // The shutter opening, then closing a little softer and lower.
  struct Click {
    double start, gain, decay, tone;  // seconds, full scale, seconds, hertz
  };
  const Click clicks[] = {{0.000, 0.55, 0.004, 2400.0}, {0.070, 0.40, 0.006, 1600.0}};
  const double kTwoPi = 2.0 * std::acos(-1.0);
  uint32_t seed = 0x2545f491u;  // a fixed seed: the same sound every time
  std::vector<uint8_t> wave;
  wave.reserve(44 + kDataBytes);
  PutTag(wave, "RIFF");
  // The RIFF size leaves out the first 8 bytes of the file: 36 + 4800 = 4836.
  PutLittleEndian(wave, 36 + kDataBytes, 4);
  PutTag(wave, "WAVE");
  PutTag(wave, "fmt ");
  PutLittleEndian(wave, 16, 4);
  PutLittleEndian(wave, 1, 2);  // PCM
  PutLittleEndian(wave, 1, 2);  // mono
  PutLittleEndian(wave, kSoundRate, 4);
  PutLittleEndian(wave, kSoundRate * 2, 4);
  PutLittleEndian(wave, 2, 2);
  PutLittleEndian(wave, 16, 2);
  PutTag(wave, "data");
  PutLittleEndian(wave, kDataBytes, 4);
  for (int i = 0; i < kSamples; ++i) {
    double t = static_cast<double>(i) / kSoundRate, value = 0.0;
    for (const Click& c : clicks) {
      double since = t - c.start;
      if (since < 0) continue;
      seed = seed * 1664525u + 1013904223u;
      // The upper 24 bits of seed, divided by 2^23, give noise from -1 to just below 1.
      double noise = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
      value += c.gain * std::exp(-since / c.decay) * (0.6 * noise + 0.4 * std::sin(kTwoPi * c.tone * since));
    }
    // Clamping keeps the scaled value within 16 bits, whatever gains the clicks have.
    value = std::fmax(-1.0, std::fmin(1.0, value));
    PutLittleEndian(wave, static_cast<uint16_t>(static_cast<int16_t>(std::lround(value * 32767.0))), 2);
  }
  return wave;
}

const platform::SoundPlayer::Wave& ShutterWave() {
  // The shared pointer lets playback hold the samples without copying them.
  static const platform::SoundPlayer::Wave wave = std::make_shared<const std::vector<uint8_t>>(MakeShutterWave());
  return wave;
}

// A machine without sound says so once in the log, not at every capture.
std::atomic<bool> g_failure_logged{false};

struct DefaultPlayer {
  DefaultPlayer() {
    LibraryFolder();  // made first, so the log outlives the player at unload
    player.SetFailureHandler([](const std::string& reason) {
      if (!g_failure_logged.exchange(true)) KcLog(kLogSoundNotPlayed, platform::Utf8ToGbk(reason).c_str());
    });
  }
  ~DefaultPlayer() { player.SetFailureHandler({}); }  // the player's own destructor then stops it
  platform::SoundPlayer player;
};

std::mutex g_lock;
SoundHandler g_handler;

}  // namespace

platform::SoundPlayer& DefaultSoundPlayer() {
  static DefaultPlayer d;
  return d.player;
}

const std::vector<uint8_t>& SoundWave(Sound) { return *ShutterWave(); }

void SetSoundHandler(SoundHandler handler) {
  std::lock_guard<std::mutex> g(g_lock);
  g_handler = std::move(handler);
}

void PlaySound(Sound sound) {
  // The handler is copied so that it runs without g_lock and may itself call SetSoundHandler
  // without deadlock.
  SoundHandler handler;
  {
    std::lock_guard<std::mutex> g(g_lock);
    handler = g_handler;
  }
  if (handler) {
    handler(sound);
    return;
  }
  DefaultSoundPlayer().Play(ShutterWave());
}

// Acts on the default player alone, creating it if nothing has played yet; a replacement handler
// is not told.
void StopSounds() { DefaultSoundPlayer().Stop(); }

}  // namespace capturekit
