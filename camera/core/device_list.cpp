#include "camera/core/device_list.h"

#include <strings.h>

#include <algorithm>

#include "camera/core/kc_log.h"
#include "camera/core/message_box.h"
#include "camera/core/property_frame.h"
#include "platform/code_page.h"
#include "platform/window/window_surface.h"

namespace capturekit {
namespace {

bool SameIgnoringCase(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// The built-in scan sizes of a new record.
void FillScanSizes(CSampleGrabberCB& grabber, int model_class) {
  auto& list = grabber.scan_sizes();
  if (!list.empty()) return;
  list.push_back({platform::Utf8ToGbk("全幅面"), 0, 0, 1, 1});
  if (model_class != 0) return;
  list.push_back({"A4", 0.05f, 0.076f, 0.943f, 0.934f});
  list.push_back({"A5", 0.173f, 0.2f, 0.816f, 0.817f});
  list.push_back({"A6", 0.263f, 0.281f, 0.725f, 0.726f});
  list.push_back({platform::Utf8ToGbk("身份证"), 0.359f, 0.386f, 0.632f, 0.622f});
}

std::unique_ptr<CDeviceInfo> MakeRecord(const RecognisedDevice& d, int position) {
  auto record = std::make_unique<CDeviceInfo>(d.vid, d.pid, d.name, d.model_class);
  record->m_camera.SetModelClass(d.model_class);
  record->m_camera.SetPosition(position);
  FillScanSizes(record->m_camera.preview(), d.model_class);
  record->m_nDeviceId = Devices().next_device_id++;
  return record;
}

bool HasAudioNamed(const std::string& text) {
  for (const auto& a : Microphones())
    if (SameIgnoringCase(a.m_strName, text)) return true;
  return false;
}

void ListAudio() {
  std::vector<platform::CaptureDevice> microphones;
  platform::ListCaptureDevices(platform::CaptureKind::Audio, microphones);
  for (const auto& m : microphones) {
    std::string name = platform::Utf8ToGbk(m.friendly_name);
    // Reloads add microphones under the same whole name as KcInit, so the choice at opening,
    // which compares whole names, finds them.
    if (!HasAudioNamed(ParenthesisedName(name))) Microphones().push_back({0, name});
  }
}

}  // namespace

CDeviceInfo::CDeviceInfo(std::string vid, std::string pid, std::string name, int model_class)
    : m_strVid(std::move(vid)), m_strPid(std::move(pid)), m_strName(std::move(name)), m_nModelClass(model_class) {}

CDeviceInfo::~CDeviceInfo() { m_camera.Close(); }

namespace {

// Ends what runs on threads of its own (message boxes, property frames, pipelines, timers) when
// a host exits or unloads the library without KcUninit. Made right after the device state and
// after everything those threads reach, so it runs before any of them is destroyed.
struct UnloadGuard {
  UnloadGuard() {
    LibraryFolder();
    OverlayLock();
    RedrawWindow(nullptr);               // the open-camera list
    PropertyThreadCount();               // the property frames
    EndMessageBoxes();                   // the list of open boxes (none yet)
    platform::IsSurfaceWindow(nullptr);  // the host's window timers
  }
  ~UnloadGuard() { ShutDown(); }
};

}  // namespace

DeviceState& Devices() {
  static DeviceState state;
  static UnloadGuard guard;
  return state;
}

void ShutDown() {
  EndMessageBoxes();
  EndPropertyFrames(nullptr);
  DestroyAll();
}

CDeviceInfo* DeviceAt(int index) {
  auto& s = Devices();
  if (index < 0 || index >= s.device_count || index >= static_cast<int>(s.devices.size())) return nullptr;
  return s.devices[index].get();
}

int Enumerate() {
  std::vector<RecognisedDevice> found;
  if (!ListRecognisedCameras(found)) return 0;
  int position = 0;
  for (const auto& d : found) Devices().devices.push_back(MakeRecord(d, position++));
  ListAudio();
  return 1;
}

int Reload() {
  std::vector<RecognisedDevice> found;
  if (!ListRecognisedCameras(found)) return 0;
  auto& list = Devices().devices;
  for (auto& r : list) r->m_bPresent = false;
  std::vector<CDeviceInfo*> fresh_order;
  std::vector<std::unique_ptr<CDeviceInfo>> created;
  int position = 0;
  for (const auto& d : found) {
    CDeviceInfo* kept = nullptr;
    for (auto& r : list) {
      if (!r->m_bPresent && SameIgnoringCase(r->m_strVid, d.vid) && SameIgnoringCase(r->m_strPid, d.pid) &&
          r->m_camera.is_open()) {
        kept = r.get();
        break;
      }
    }
    if (kept) {
      kept->m_bPresent = true;
      kept->m_camera.SetPosition(position);
      fresh_order.push_back(kept);
    } else {
      created.push_back(MakeRecord(d, position));
      fresh_order.push_back(created.back().get());
    }
    ++position;
  }
  std::vector<std::unique_ptr<CDeviceInfo>> next;
  for (auto& r : list) {
    if (r->m_bPresent) next.push_back(std::move(r));
    else Devices().dropped.push_back(std::move(r));
  }
  for (auto& c : created) next.push_back(std::move(c));
  list = std::move(next);
  ListAudio();
  return 1;
}

int CountCameras() {
  std::vector<RecognisedDevice> found;
  if (!ListRecognisedCameras(found)) return -1;
  Devices().device_count = static_cast<int>(found.size());
  return Devices().device_count;
}

void DestroyAll() {
  auto& s = Devices();
  // Closing first: destroying a record stops its pipeline and timers before its memory goes.
  for (auto& r : s.devices) r->m_camera.Close();
  for (auto& r : s.dropped) r->m_camera.Close();
  s.devices.clear();
  s.dropped.clear();
}

}  // namespace capturekit
