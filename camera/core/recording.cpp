// Video recording exports, the microphone list exports and the helpers they share with sound
// recording.
#include "camera/core/recording.h"

#include "camera/core/capturekit.h"
#include "camera/core/device_list.h"
#include "camera/core/kc_codes.h"
#include "camera/core/kc_export.h"
#include "platform/capture/capture_devices.h"
#include "platform/code_page.h"

using namespace capturekit;

namespace capturekit {

std::string WriterFileName(const std::string& path) {
  std::string file;
  for (size_t i = 0; i < path.size(); ++i) {
    file += path[i];
    if (path[i] == '\\' && i + 1 < path.size() && path[i + 1] == '\\') ++i;
  }
  // The writer counts UTF-16 units: one a character, two beyond the basic plane.
  size_t units = 0;
  for (unsigned char c : file) {
    if ((c & 0xC0) != 0x80) ++units;
    if (c >= 0xF0) ++units;
  }
  return units > kMaxWriterPath ? std::string() : file;
}

std::string ParenthesisedName(const std::string& name) {
  auto open = name.rfind('(');
  if (open == std::string::npos || open < 1) return name;
  std::string rest = name.substr(open + 1);
  auto close = rest.find(')');
  if (close != std::string::npos && close >= 1) rest.resize(close);
  return rest;
}

}  // namespace capturekit

extern "C" {

int KcStartRecord(int index, const char* path, KcBool withSound) {
  return KcGuarded(__func__, kRecordFailed, [&]() -> int {
    CCamera* c = CameraAt(index);
    return c ? c->StartRecord(path ? path : "", withSound != 0) : kRecordFailed;
  });
}

int KcPauseRecord(int index) {
  return KcGuarded(__func__, kRecordStateRefused, [&]() -> int {
    CCamera* c = CameraAt(index);
    return c ? c->PauseRecord() : kRecordBadIndex;
  });
}

int KcReStartRecord(int index) {
  return KcGuarded(__func__, kRecordStateRefused, [&]() -> int {
    CCamera* c = CameraAt(index);
    return c ? c->ReStartRecord() : kRecordBadIndex;
  });
}

void KcStopRecord(int index) {
  KcGuarded(__func__, [&] {
    if (CCamera* c = CameraAt(index)) c->StopRecord();
  });
}

int KcGetAudioCount(void) {
  return KcGuarded(__func__, 0, [&]() -> int { return static_cast<int>(Devices().audio.size()); });
}

const char* KcGetAudioName(int i) {
  return KcGuarded(__func__, kEmptyText, [&]() -> const char* {
    static std::string name;
    const auto& audio = Devices().audio;
    name = i >= 0 && i < static_cast<int>(audio.size()) ? audio[i].m_strName : "";
    return name.c_str();
  });
}

int KcGetAudioIndex(const char* name) {
  return KcGuarded(__func__, kAudioNotFound, [&]() -> int {
    std::vector<platform::CaptureDevice> microphones;
    if (!platform::ListCaptureDevices(platform::CaptureKind::Audio, microphones)) return kAudioNotFound;
    std::string wanted = name ? name : "";
    for (size_t i = 0; i < microphones.size(); ++i)
      if (ParenthesisedName(platform::Utf8ToGbk(microphones[i].friendly_name)).find(wanted) !=
          std::string::npos)
        return static_cast<int>(i);
    return kAudioNotFound;
  });
}

void KcSetAudioDev(int i) {
  KcGuarded(__func__, [&] {
    for (auto& record : Devices().devices) record->m_camera.SetAudioDevice(i);
  });
}

}  // extern "C"
