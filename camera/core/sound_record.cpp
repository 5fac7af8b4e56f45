// Sound recording into a Windows Media (ASF) file: through the first open camera's graph (its
// microphone from the audio device list), or, with no camera open, by one process-wide recorder
// from the microphone at an index of the machine's audio input devices.
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "camera/core/capturekit.h"
#include "camera/core/device_list.h"
#include "camera/core/kc_codes.h"
#include "camera/core/kc_export.h"
#include "camera/core/kc_log.h"
#include "camera/core/recording.h"
#include "platform/capture/capture_devices.h"
#include "platform/capture/sound_recorder.h"
#include "platform/code_page.h"

namespace {

capturekit::CCamera* FirstOpenCamera() {
  for (auto& record : capturekit::Devices().devices)
    if (record->m_camera.is_open()) return &record->m_camera;
  return nullptr;
}

void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(capturekit::kRecordSettleMs)); }

std::mutex& RecorderLock() {
  static std::mutex m;
  return m;
}
std::unique_ptr<platform::SoundRecorder>& Recorder() {
  static std::unique_ptr<platform::SoundRecorder> recorder;
  return recorder;
}

}  // namespace

using capturekit::KcGuarded;
using capturekit::kEmptyText;

int KcStartSoundRecord(int audioIndex, const char* path) {
  return KcGuarded(__func__, 0, [&]() -> int {
    if (capturekit::CCamera* camera = FirstOpenCamera()) {
      camera->StartSoundRecord(audioIndex, path ? path : "");
      return 0;
    }
    std::lock_guard<std::mutex> g(RecorderLock());
    // A second recording ends the first (its file is closed properly).
    Recorder().reset();
    std::string file = capturekit::WriterFileName(path ? path : "");
    if (file.empty()) return 0;
    std::vector<platform::CaptureDevice> microphones;
    platform::ListCaptureDevices(platform::CaptureKind::Audio, microphones);
    auto recorder = std::make_unique<platform::SoundRecorder>();
    if (audioIndex >= 0 && static_cast<size_t>(audioIndex) < microphones.size()) {
      if (recorder->Start(microphones[static_cast<size_t>(audioIndex)], file))
        Settle();
      else
        capturekit::KcLog(capturekit::kLogSoundFailed, platform::Utf8ToGbk(file).c_str());
    }
    Recorder() = std::move(recorder);  // without a source it stays idle until stopped
    return 0;
  });
}

int KcPauseSoundRecord(void) {
  return KcGuarded(__func__, 0, [&]() -> int {
    if (capturekit::CCamera* camera = FirstOpenCamera()) {
      camera->PauseGraph();
      return 0;
    }
    std::lock_guard<std::mutex> g(RecorderLock());
    if (Recorder() && Recorder()->Pause()) Settle();
    return 0;
  });
}

int KcReStartSoundRecord(void) {
  return KcGuarded(__func__, 0, [&]() -> int {
    if (capturekit::CCamera* camera = FirstOpenCamera()) {
      camera->ResumeGraph();
      return 0;
    }
    std::lock_guard<std::mutex> g(RecorderLock());
    if (Recorder() && Recorder()->Resume()) Settle();
    return 0;
  });
}

int KcStopSoundRecord(void) {
  return KcGuarded(__func__, 0, [&]() -> int {
    if (capturekit::CCamera* camera = FirstOpenCamera()) camera->StopSoundRecord();
    // A stand-alone recording started before the camera opened ends too, its file complete.
    std::lock_guard<std::mutex> g(RecorderLock());
    Recorder().reset();
    return 0;
  });
}
