/*
 * Sounds a tone on the first speaker input device that can be opened, else through a virtual
 * console, and when neither accepts it sleeps for the tone's length. The information sound tries
 * the two the other way round, because a console can time a bell itself. Each sound opens its
 * device anew and a Device closes it on leaving the block, so only the configured paths last
 * between calls.
 */
#include "tools/dara/speaker_sound.h"

#include <fcntl.h>
#include <linux/input.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <thread>

namespace dara {
namespace {

// The PC speaker's timer runs at this rate; a tone is set as its divisor.
constexpr long kTimerHz = 1193180;

bool WriteTone(int fd, int frequencyHz) {
  input_event event{};
  event.type = EV_SND;
  event.code = SND_TONE;
  event.value = frequencyHz;
  for (;;) {
    const ssize_t n = ::write(fd, &event, sizeof event);
    // A signal may interrupt the write before the event is taken. Sending it again matters most
    // for the closing zero, without which the tone would go on.
    if (n < 0 && errno == EINTR) continue;
    return n == static_cast<ssize_t>(sizeof event);
  }
}

bool ReportsTone(int fd) {
  // Rounds up to whole words: with SND_MAX at 7 and 64-bit words, (7 + 64) / 64 gives one.
  unsigned long bits[(SND_MAX + CHAR_BIT * sizeof(unsigned long)) / (CHAR_BIT * sizeof(unsigned long))] = {};
  if (::ioctl(fd, EVIOCGBIT(EV_SND, sizeof bits), bits) < 0) return false;
  constexpr unsigned kPerWord = CHAR_BIT * sizeof(unsigned long);
  return (bits[SND_TONE / kPerWord] >> (SND_TONE % kPerWord)) & 1UL;
}

unsigned long Divisor(int frequencyHz) {
  // Zero is also what KIOCSOUND takes as silence, and the check keeps the division defined. 1200
  // Hz gives 1193180 / 1200 = 994.
  if (frequencyHz <= 0) return 0;
  return static_cast<unsigned long>(kTimerHz / frequencyHz);
}

// Closes the device on every path out.
class Device {
 public:
  explicit Device(int fd) : fd_(fd) {}
  ~Device() {
    if (fd_ >= 0) ::close(fd_);
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

int SpeakerSound::OpenToneDevice() const {
  for (const auto& path : devices_.toneDevices) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) return fd;
  }
  if (devices_.inputFolder.empty()) return -1;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(devices_.inputFolder, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().filename().string().rfind("event", 0) != 0) continue;
    const int fd = ::open(it->path().c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    if (ReportsTone(fd)) return fd;
    ::close(fd);
  }
  return -1;
}

int SpeakerSound::OpenConsole() const {
  for (const auto& path : devices_.consoles) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    // Silencing the generator is harmless and shows that we may set it.
    if (::ioctl(fd, KIOCSOUND, 0UL) == 0) return fd;
    ::close(fd);
  }
  return -1;
}

void SpeakerSound::Tone(int frequencyHz, std::chrono::milliseconds duration) {
  {
    Device speaker(OpenToneDevice());
    if (speaker.get() >= 0 && WriteTone(speaker.get(), frequencyHz)) {
      std::this_thread::sleep_for(duration);
      // The event carries no duration, so the tone lasts until this zero.
      WriteTone(speaker.get(), 0);
      return;
    }
  }
  {
    Device console(OpenConsole());
    if (console.get() >= 0 && ::ioctl(console.get(), KIOCSOUND, Divisor(frequencyHz)) == 0) {
      std::this_thread::sleep_for(duration);
      ::ioctl(console.get(), KIOCSOUND, 0UL);
      return;
    }
  }
  std::this_thread::sleep_for(duration);
}

bool SpeakerSound::InformationSound() {
  {
    Device console(OpenConsole());
    // KDMKTONE takes milliseconds in the upper 16 bits and the divisor in the lower: 125 << 16 |
    // 1590 is 8193590.
    const unsigned long tone =
        (static_cast<unsigned long>(kInformationDuration.count()) << 16) | Divisor(kInformationHz);
    if (console.get() >= 0 && ::ioctl(console.get(), KDMKTONE, tone) == 0) return true;
  }
  Device speaker(OpenToneDevice());
  if (speaker.get() < 0 || !WriteTone(speaker.get(), kInformationHz)) return false;
  std::this_thread::sleep_for(kInformationDuration);
  WriteTone(speaker.get(), 0);
  return true;
}

}  // namespace dara
