#pragma once
// The PLIX camera driver: the CM_ functions over the camera library Optidrive.dll that lies beside
// the driver, steered by the settings file QuobCameraSet.dll beside it too. One object per loaded
// driver; its callers serialise their calls (only the log has a lock).
#include <array>
#include <functional>
#include <string>

#include "camera/driver/cam_comm.h"
#include "camera/driver/driver_log.h"
#include "camera/driver/optidrive_library.h"

namespace cam_driver {

// What the driver takes from its surroundings; tests replace each.
struct DriverSeams {
  std::function<void(int milliseconds)> sleep;
  // True when an attached USB device's interface path contains the (lower-case) id text.
  std::function<bool(const std::string& id)> usbPresent;
  // Start-up's message boxes (UTF-8 text).
  std::function<void(const std::string& text)> messageBox;
  platform::LocalClock clock;
  std::function<std::time_t()> now;

  static DriverSeams Defaults();
};

// Optidrive's entry points, empty where the library or the function is missing.
using CameraFunctions = optidrive::Functions;


// The values of QuobCameraSet's [DPI] and [CameraSet] that CM_InitCamera read last; all 0 before
// the first read.
struct CameraSettings {
  int dpiValid = 0, dpiX = 0, dpiY = 0;
  int setValid = 0;
  int exposure = 0, brightness = 0, contrast = 0, hue = 0, saturation = 0, sharpness = 0, gamma = 0;
  int whiteBalance = 0, backlightCompensation = 0;
  int delayTime = 0;
};

class CameraDriver {
 public:
  // Start-up: the log folder and log, the purge of old logs, and the binding of Optidrive.dll,
  // all in folder (the driver's own, without a trailing separator).
  CameraDriver(const std::string& folder, DriverSeams seams);
  // Unload: cameras still in slots are stopped and released, then Optidrive is freed and the log
  // closed.
  ~CameraDriver();
  CameraDriver(const CameraDriver&) = delete;
  CameraDriver& operator=(const CameraDriver&) = delete;

  int InitCamera(int nID, int nDpiX, int nDpiY, int nCropFlag);
  int StartCamera(int nID, CM_WINDOW* phWnd, int nWidth, int nHeight, int nBitCount);
  int StartCamera2(int nID, int nWidth, int nHeight, int nFormat);
  int GetImageBuffer(int nID, unsigned char* pBuf, int nRotate);
  int GetImage(int nID, const char* szFileName, int nRotate, int nColorType, int nJpgQuality);
  int StopCamera(int nID);
  int SetAutoCropFlag(int nID, int nCropFlag);
  int ShowPropertyPages(int nID);
  int GetCameraID(const char* szPidVid);
  char* EnumVideoDevicesName();
  char* EnumVideoDeviceResolution(int nID);
  int GetDeviceInfo(char* szOut, int* pnLen);

  LogFile& log() { return log_; }
  bool cameraLibraryLoaded() const { return library_.loaded(); }

 private:
  struct Slot {
    optidrive::Handle handle = nullptr;
    int cropFlag = 0;
    // Bytes of a frame at the size the last start negotiated; frames are never copied beyond it.
    std::size_t frameBytes = 0;
    int width = 0, height = 0;
  };

  bool LoadOptidrive();
  // Stops and releases every camera still held, while Optidrive is there to take the calls.
  void ReleaseHeldCameras();
  void ReadSettings();
  // The slot of nID, or null (after a log line) when nID is out of range or the slot empty.
  Slot* UsableSlot(const char* function, int nID);
  // False (after a log line) when one of the named entries is missing.
  bool Bound(const char* function, std::initializer_list<std::pair<const char*, const void*>> entries);
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  optidrive::Handle TemporaryHandle(const char* function);
  void ReleaseTemporary(optidrive::Handle& handle);
  int SwitchDpiOff(optidrive::Handle handle);

  std::string folder_;
  std::string settingsPath_;
  DriverSeams seams_;
  LogFile log_;
  optidrive::Library library_;
  CameraFunctions functions_;
  std::array<Slot, 10> slots_{};
  CameraSettings settings_;
  bool dpiConverted_ = false;
  bool mainCameraPresent_ = false;
  bool firstFrameLog_ = true;
  char deviceNames_[512] = {};
  char resolutions_[1024] = {};
};

}  // namespace cam_driver
