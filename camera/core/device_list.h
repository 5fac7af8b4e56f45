#pragma once
// The process-wide device list: one CDeviceInfo, with its camera engine, per recognised camera,
// and the listing of microphones into the microphone list.
#include <memory>
#include <string>
#include <vector>

#include "camera/core/camera.h"
#include "camera/core/device_table.h"

namespace capturekit {

class CDeviceInfo {
 public:
  CDeviceInfo(std::string vid, std::string pid, std::string name, int model_class);
  virtual ~CDeviceInfo();

  std::string m_strVid;
  std::string m_strPid;
  std::string m_strName;  // ANSI code page
  int m_nModelClass = 0;
  KcWindow m_hWndOwner = nullptr;
  CCamera m_camera;
  bool m_bPresent = false;
  int m_nDeviceId = 0;
};

struct DeviceState {
  std::vector<std::unique_ptr<CDeviceInfo>> devices;
  // Records a reload dropped: unreachable, but kept alive until KcUninit, since a streaming
  // thread or a host may still hold on to them.
  std::vector<std::unique_ptr<CDeviceInfo>> dropped;
  int device_count = 0;
  int next_device_id = 0;
  int rotate_angle = 0;
};

DeviceState& Devices();

// The record at a valid index, or null.
CDeviceInfo* DeviceAt(int index);
// The camera engine, and its preview grabber, at a valid index, or null.
inline CCamera* CameraAt(int index) {
  CDeviceInfo* d = DeviceAt(index);
  return d ? &d->m_camera : nullptr;
}
inline CSampleGrabberCB* GrabberAt(int index) {
  CCamera* c = CameraAt(index);
  return c ? &c->preview() : nullptr;
}

int Enumerate();   // KcInit's listing; 1 or 0
int Reload();      // KcReload
int CountCameras();  // KcGetCameraCount
void DestroyAll();   // closes every camera, then destroys the records
// Ends the message boxes and property frames still shown, then DestroyAll (KcUninit, and the
// library's unload when the host skipped KcUninit).
void ShutDown();

}  // namespace capturekit
