// Video recording exports and the microphone list exports.
#include "camera/core/capturekit.h"
#include "camera/core/device_list.h"
#include "camera/core/device_table.h"
#include "camera/core/kc_codes.h"
#include "camera/core/kc_export.h"
#include "platform/capture/capture_devices.h"
#include "platform/code_page.h"

using namespace capturekit;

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
  return KcGuarded(__func__, 0, [&]() -> int { return static_cast<int>(Microphones().size()); });
}

const char* KcGetAudioName(int i) {
  return KcGuarded(__func__, kEmptyText, [&]() -> const char* {
    static std::string name;
    const auto& audio = Microphones();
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
