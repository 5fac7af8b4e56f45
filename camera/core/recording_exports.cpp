// Video recording exports and the microphone list exports.
#include "camera/core/capturekit.h"
#include "camera/core/device_list.h"
#include "camera/core/device_table.h"
#include "camera/core/kc_codes.h"
#include "platform/capture/capture_devices.h"
#include "platform/code_page.h"

using namespace capturekit;

extern "C" {

int KcStartRecord(int index, const char* path, KcBool withSound) {
  CCamera* c = CameraAt(index);
  return c ? c->StartRecord(path ? path : "", withSound != 0) : kRecordFailed;
}

int KcPauseRecord(int index) {
  CCamera* c = CameraAt(index);
  return c ? c->PauseRecord() : kRecordBadIndex;
}

int KcReStartRecord(int index) {
  CCamera* c = CameraAt(index);
  return c ? c->ReStartRecord() : kRecordBadIndex;
}

void KcStopRecord(int index) {
  if (CCamera* c = CameraAt(index)) c->StopRecord();
}

int KcGetAudioCount(void) { return static_cast<int>(Microphones().size()); }

const char* KcGetAudioName(int i) {
  static std::string name;
  const auto& audio = Microphones();
  name = i >= 0 && i < static_cast<int>(audio.size()) ? audio[i].m_strName : "";
  return name.c_str();
}

int KcGetAudioIndex(const char* name) {
  std::vector<platform::CaptureDevice> microphones;
  if (!platform::ListCaptureDevices(platform::CaptureKind::Audio, microphones)) return kAudioNotFound;
  std::string wanted = name ? name : "";
  for (size_t i = 0; i < microphones.size(); ++i)
    if (ParenthesisedName(platform::Utf8ToGbk(microphones[i].friendly_name)).find(wanted) != std::string::npos)
      return static_cast<int>(i);
  return kAudioNotFound;
}

void KcSetAudioDev(int i) {
  for (auto& record : Devices().devices) record->m_camera.SetAudioDevice(i);
}

}  // extern "C"
