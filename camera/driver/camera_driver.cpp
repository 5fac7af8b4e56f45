#include "camera/driver/camera_driver.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>

#include "camera/driver/driver_codes.h"
#include "camera/driver/driver_texts.h"
#include "platform/imaging/image_kit.h"
#include "platform/profile_ini.h"
#include "platform/usb_devices.h"

namespace cam_driver {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultMainId = "VID_0AC8&PID_3370";
constexpr std::size_t kMainIdMax = 255;
constexpr std::size_t kMainIdMin = 17;
constexpr int kDefaultMainWidth = 2592;
constexpr int kDefaultMainHeight = 1944;
constexpr int kDefaultDelayMs = 500;
constexpr int kDefaultExposure = 99999;
constexpr int kNameBufferGiven = 256;
constexpr int kResolutionBufferGiven = 512;
constexpr int kFrameMode = 2;
constexpr int kFrameTries = 3;

// The picture format of the 200-DPI re-save, by the exact text behind the name's last '.'.
imaging::Format ResaveFormat(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (ext == "bmp" || ext == "BMP") return imaging::Format::kBmp;
  if (ext == "png" || ext == "PNG") return imaging::Format::kPng;
  if (ext == "gif" || ext == "GIF") return imaging::Format::kGif;
  return imaging::Format::kJpeg;
}

std::string ToLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

void RemoveQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

DriverSeams DriverSeams::Defaults() {
  DriverSeams seams;
  seams.sleep = [](int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  };
  seams.usbPresent = [](const std::string& id) { return platform::UsbInterfacePathContains(id); };
  seams.messageBox = [](const std::string& text) { std::cerr << "CAM_COMM_PLIX: " << text << std::endl; };
  seams.clock = platform::NowLocal;
  seams.now = [] { return std::time(nullptr); };
  return seams;
}

CameraDriver::CameraDriver(const std::string& folder, DriverSeams seams)
    : folder_(folder), settingsPath_(folder + "/" + kSettingsFileName), seams_(std::move(seams)), log_(seams_.clock) {
  const std::string logFolder = folder_ + "/log";
  std::error_code ec;
  if (!fs::is_directory(logFolder, ec)) {
    // A file of that name is no folder: it makes way.
    if (fs::exists(logFolder, ec)) fs::remove(logFolder, ec);
    if (!fs::create_directories(logFolder, ec)) seams_.messageBox(kBoxNoLogFolder);
  }
  log_.Configure(folder_ + "/", kLogBaseName);
  Log("********* InitInstance V1.0.0.9 20240520*********");
  PurgeOldLogs(logFolder + "/", seams_.now(), log_);
  LoadOptidrive();
}

CameraDriver::~CameraDriver() {
  if (library_.loaded()) {
    // A camera left running would stream into a library that is gone.
    ReleaseHeldCameras();
    functions_ = CameraFunctions{};
    library_.Free();
    Log("%s", kTextLibraryReleased);
  }
  Log("********* ExitInstance *********");
  log_.Close();
}

void CameraDriver::ReleaseHeldCameras() {
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    Slot& slot = slots_[i];
    if (!slot.handle) continue;
    if (functions_.StopDevice) functions_.StopDevice(slot.handle);
    if (functions_.ReleasePXCameraHandle) {
      const int result = functions_.ReleasePXCameraHandle(&slot.handle);
      Log("ExitInstance camera %zu released,%d", i, result);
    }
    slot = Slot{};
  }
}

void CameraDriver::Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_.VPrintf(format, args);
  va_end(args);
}

bool CameraDriver::LoadOptidrive() {
  library_ = optidrive::Library(folder_ + "/" + kCameraLibraryName);
  if (!library_.loaded()) {
    seams_.messageBox(kBoxLibraryNotLoaded);
    Log(kTextLibraryNotLoaded, folder_.c_str());
    return false;
  }
  functions_ = library_.functions();
  Log("%s", kTextLibraryLoaded);
  return true;
}

bool CameraDriver::Bound(const char* function,
                         std::initializer_list<std::pair<const char*, const void*>> entries) {
  if (!library_.loaded()) {
    Log("%s: Optidrive.dll is not loaded", function);
    return false;
  }
  for (const auto& [name, entry] : entries) {
    if (!entry) {
      Log("%s: Optidrive.dll lacks %s", function, name);
      return false;
    }
  }
  return true;
}

#define ENTRY(name) std::pair<const char*, const void*> { #name, reinterpret_cast<const void*>(functions_.name) }

CameraDriver::Slot* CameraDriver::UsableSlot(const char* function, int nID) {
  if (static_cast<unsigned>(nID) >= kSlotCount) {
    Log("%s nID error nID=%d", function, nID);
    return nullptr;
  }
  Slot& slot = slots_[static_cast<std::size_t>(nID)];
  if (!slot.handle) {
    Log("%s camera %d is not initialised", function, nID);
    return nullptr;
  }
  return &slot;
}

optidrive::Handle CameraDriver::TemporaryHandle(const char* function) {
  optidrive::Handle handle = functions_.CreatePXCameraHandle();
  if (!handle) Log("%s CreatePXCameraHandle fail", function);
  return handle;
}

void CameraDriver::ReleaseTemporary(optidrive::Handle& handle) {
  if (handle) functions_.ReleasePXCameraHandle(&handle);
}

void CameraDriver::ReadSettings() {
  const std::string& p = settingsPath_;
  settings_.dpiValid = platform::ReadProfileInt(p, "DPI", "nValid", 0);
  settings_.dpiX = platform::ReadProfileInt(p, "DPI", "nDPIx", 0);
  settings_.dpiY = platform::ReadProfileInt(p, "DPI", "nDPIy", 0);
  settings_.setValid = platform::ReadProfileInt(p, "CameraSet", "nValid", 0);
  settings_.exposure = platform::ReadProfileInt(p, "CameraSet", "nExposure", kDefaultExposure);
  settings_.brightness = platform::ReadProfileInt(p, "CameraSet", "nBrightness", 0);
  settings_.contrast = platform::ReadProfileInt(p, "CameraSet", "nContrast", 0);
  settings_.hue = platform::ReadProfileInt(p, "CameraSet", "nHue", 0);
  settings_.saturation = platform::ReadProfileInt(p, "CameraSet", "nSaturation", 0);
  settings_.sharpness = platform::ReadProfileInt(p, "CameraSet", "nSharpness", 0);
  settings_.gamma = platform::ReadProfileInt(p, "CameraSet", "nGamma", 0);
  settings_.whiteBalance = platform::ReadProfileInt(p, "CameraSet", "nWhiteBalance", 0);
  settings_.backlightCompensation = platform::ReadProfileInt(p, "CameraSet", "nBacklightCompensation", 0);
  settings_.delayTime = platform::ReadProfileInt(p, "CameraSet", "nDelayTime", kDefaultDelayMs);
}

int CameraDriver::SwitchDpiOff(optidrive::Handle handle) {
  dpiConverted_ = false;
  return functions_.SetDPIParam(handle, 0, kNoConversionDpi, kNoConversionDpi);
}

int CameraDriver::InitCamera(int nID, int nDpiX, int nDpiY, int nCropFlag) {
  firstFrameLog_ = true;
  Log("****Start****20231206 TEST add LOGFILE");
  Log("*** CM_InitCamera nID = %d nDpiX = %d nDpiY = %d nCropFlag = %d ***", nID, nDpiX, nDpiY, nCropFlag);
  EnumVideoDevicesName();
  if (static_cast<unsigned>(nID) >= kSlotCount) {
    Log("Camera nID > CV_NUM err");
    return kFailed;
  }
  if (!Bound("CM_InitCamera", {ENTRY(CreatePXCameraHandle), ENTRY(SetVideoDevicebyID), ENTRY(GetCurrentStatus),
                               ENTRY(SetPreviewParam), ENTRY(SetDPIParam)}))
    return kFailed;

  Slot& slot = slots_[static_cast<std::size_t>(nID)];
  if (slot.handle) {
    if (functions_.GetCurrentStatus(slot.handle) == 1) {
      Log("GetCurrentStatus Camera Is previewing");
    } else if (functions_.SetVideoDevicebyID(slot.handle, nID) == 0) {
      Log("GetCurrentStatus SetVideoDevicebyID1 fail");
      return kFailed;
    }
  } else {
    slot = Slot{};
    slot.handle = functions_.CreatePXCameraHandle();
    if (!slot.handle) {
      Log("CreatePXCameraHandle fail");
      return kFailed;
    }
    if (functions_.SetVideoDevicebyID(slot.handle, nID) == 0) {
      Log("SetVideoDevicebyID fail");
      return kFailed;
    }
  }

  std::error_code ec;
  if (!fs::is_regular_file(settingsPath_, ec)) {
    Log("%s", kTextSettingsMissing);
  } else {
    std::string mainId = platform::ReadProfileString(settingsPath_, "Main", "MainID", kDefaultMainId);
    if (mainId.size() > kMainIdMax) mainId.resize(kMainIdMax);
    if (mainId.size() < kMainIdMin) {
      Log("MainID length < 16 fail");
      return kMainIdTooShort;
    }
    if (seams_.usbPresent(ToLower(mainId))) {
      mainCameraPresent_ = true;
      Log("%s", kTextMainCameraPresent);
    }
    ReadSettings();
  }

  slot.cropFlag = nCropFlag;
  if (functions_.SetPreviewParam(slot.handle, nCropFlag, 0) != 1) Log("SetPreviewParam fail");

  int result = 0;
  if (settings_.dpiValid == 0) {
    if (nDpiX != 0 && nDpiY != 0 && !(nDpiX == kNoConversionDpi && nDpiY == kNoConversionDpi)) {
      result = functions_.SetDPIParam(slot.handle, 1, nDpiX, nDpiY);
      dpiConverted_ = true;
      Log("nDPI_Valid = 0,nDpiX = %d,nDpiY = %d", nDpiX, nDpiY);
    } else {
      Log("nDPI_Valid = 0");
      result = SwitchDpiOff(slot.handle);
    }
  } else if (settings_.dpiValid == 1) {
    if (mainCameraPresent_) {
      result = functions_.SetDPIParam(slot.handle, 1, settings_.dpiX, settings_.dpiY);
      dpiConverted_ = true;
      Log("nDPI_ValidPX = 1,nDpiX = %d,nDpiY = %d", settings_.dpiX, settings_.dpiY);
    } else {
      Log("%s", kTextNotMainCamera);
      result = SwitchDpiOff(slot.handle);
    }
  } else {
    result = SwitchDpiOff(slot.handle);
  }
  if (result == 0) {
    Log("SetDPIParam  fail");
    return kFailed;
  }
  return result;
}

int CameraDriver::StartCamera(int nID, CM_WINDOW* phWnd, int nWidth, int nHeight, int nBitCount) {
  const CM_WINDOW window = phWnd ? *phWnd : 0;
  Log("CM_StartCamera nID = %d hWnd = 0x%08x nWidth = %d nHeight = %d nBitCount = %d", nID, window, nWidth,
      nHeight, nBitCount);
  Slot* slot = UsableSlot("CM_StartCamera", nID);
  if (!slot || !Bound("CM_StartCamera", {ENTRY(SetVideoDeviceFormat), ENTRY(SetVideoPreviewWindow),
                                         ENTRY(StartPreview), ENTRY(SetCameraParam)}))
    return kFailed;
  if (functions_.SetVideoDeviceFormat(slot->handle, nWidth, nHeight, nBitCount, 0, 0) == 0 &&
      functions_.SetVideoDeviceFormat(slot->handle, nWidth, nHeight, 16, 0, 0) == 0)
    return kFormatRefused;
  slot->width = nWidth;
  slot->height = nHeight;
  slot->frameBytes = nWidth > 0 && nHeight > 0 ? std::size_t(nWidth) * std::size_t(nHeight) * 3 : 0;
  if (functions_.SetVideoPreviewWindow(slot->handle, window) == 0) return kWindowRefused;
  const int result = functions_.StartPreview(slot->handle);
  if (settings_.setValid == 1 && nID == 0) {
    const int values[] = {settings_.brightness, settings_.contrast,  settings_.hue,     settings_.saturation,
                          settings_.sharpness,  settings_.gamma,     settings_.exposure};
    for (int index = 0; index < 7; ++index) functions_.SetCameraParam(slot->handle, index, values[index]);
  }
  return result;
}

int CameraDriver::StartCamera2(int nID, int nWidth, int nHeight, int nFormat) {
  Log("*** CM_StartCamera_2 nID = %d nWidth = %d nHeight = %d nFormat = %d ***", nID, nWidth, nHeight, nFormat);
  Slot* slot = UsableSlot("CM_StartCamera_2", nID);
  if (!slot || !Bound("CM_StartCamera_2", {ENTRY(SetDPIParam), ENTRY(SetVideoDeviceFormat),
                                           ENTRY(SetVideoPreviewWindow), ENTRY(StartPreview)}))
    return kFailed;
  const int mainWidth = platform::ReadProfileInt(settingsPath_, "Main", "MainWidth", kDefaultMainWidth);
  const int mainHeight = platform::ReadProfileInt(settingsPath_, "Main", "MainHeight", kDefaultMainHeight);
  if (nHeight < mainHeight || nWidth < mainWidth) Log("SetDPIParam10000 nRet = %d", SwitchDpiOff(slot->handle));
  if (nWidth == 640 && nHeight == 480) {
    const int format = platform::ReadProfileInt(settingsPath_, "AssCam", "nFormat", 0);
    if (format == 16 || format == 24) {
      nFormat = format;
      Log("para.tempnFormat = %d ", nFormat);
    }
  }
  if (functions_.SetVideoDeviceFormat(slot->handle, nWidth, nHeight, nFormat, 0, 0) == 0) {
    Log("SetVideoDeviceFormat fail");
    return kFailed;
  }
  slot->width = nWidth;
  slot->height = nHeight;
  slot->frameBytes = nWidth > 0 && nHeight > 0 ? std::size_t(nWidth) * std::size_t(nHeight) * 3 : 0;
  if (functions_.SetVideoPreviewWindow(slot->handle, 0) == 0) {
    Log("SetVideoPreviewWindow fail");
    return kFailed;
  }
  const int result = functions_.StartPreview(slot->handle);
  if (result == 0) {
    Log("StartPreview fail");
    return kFailed;
  }
  return result;
}

int CameraDriver::GetImageBuffer(int nID, unsigned char* pBuf, int nRotate) {
  Log("CM_GetImageBuffer");
  Slot* slot = UsableSlot("CM_GetImageBuffer", nID);
  if (!slot || !Bound("CM_GetImageBuffer", {ENTRY(GetImageData)})) return kFailed;
  unsigned char* pixels = nullptr;
  int unused = 0, width = 0, height = 0, result = 0;
  for (int i = 0; i < kFrameTries && result <= 0; ++i) {
    result = functions_.GetImageData(slot->handle, &pixels, &unused, &width, &height, kFrameMode);
    Log("GetImageData %d, %d,%d", result, width, height);
  }
  if (firstFrameLog_) {
    Log("CM_GetImageBuffer nID = %d  nRotate = %d ", nID, nRotate);
    Log("CM_GetImageBuffer %d, %d,%d", result, width, height);
  }
  if (result > 0 && pBuf) {
    const std::size_t bytes = width > 0 && height > 0 ? std::size_t(width) * std::size_t(height) * 3 : 0;
    // The caller's buffer holds a frame of the started size and no more.
    if (!pixels || bytes == 0 || bytes > slot->frameBytes) {
      Log("CM_GetImageBuffer frame %dx%d does not fit the started size %dx%d", width, height, slot->width,
          slot->height);
      return kFailed;
    }
    std::memcpy(pBuf, pixels, bytes);
  }
  if (result > 0) {
    firstFrameLog_ = false;
    return result;
  }
  Log("CM_GetImageBuffer fail");
  return kFailed;
}

int CameraDriver::GetImage(int nID, const char* szFileName, int nRotate, int nColorType, int nJpgQuality) {
  seams_.sleep(kPhotoWaitMs);
  Log("*** CM_GetImage nID = %d szFileName = %s  nRotate = %d nColorType = %d nJpgQuality = %d ***", nID,
      szFileName ? szFileName : "(null)", nRotate, nColorType, nJpgQuality);
  Slot* slot = UsableSlot("CM_GetImage", nID);
  if (!slot || !Bound("CM_GetImage", {ENTRY(GetImageFile)})) return kFailed;
  if (!szFileName || !*szFileName) {
    Log("CM_GetImage no file name");
    return kFailed;
  }
  const std::string target = szFileName;
  const std::string temporary = target + kTempSuffix;
  const int result =
      functions_.GetImageFile(slot->handle, temporary.c_str(), slot->cropFlag, nRotate, nColorType, 0, nJpgQuality);
  if (result < 1) {
    Log("funCamera.GetImageFile fail ");
    RemoveQuietly(temporary);
    return kFailed;
  }
  if (dpiConverted_) {
    Log("***isSet200Dpi***");
    imaging::Image picture;
    std::string error;
    if (!imaging::DecodeFile(temporary, picture, imaging::Channels::kBgr, &error)) {
      Log("CM_GetImage cannot load %s: %s", temporary.c_str(), error.c_str());
      RemoveQuietly(temporary);
      return kFailed;
    }
    picture.density = {kResaveDpi, kResaveDpi};
    Log("X&Y set200");
    if (!imaging::EncodeFile(picture, ResaveFormat(target), target, {nJpgQuality}, &error)) {
      Log("CM_GetImage cannot save %s: %s", szFileName, error.c_str());
      RemoveQuietly(temporary);
      return kFailed;
    }
    Log("setJPGQuality");
    RemoveQuietly(temporary);
  } else {
    std::error_code ec;
    fs::rename(temporary, target, ec);
    if (ec) {
      Log("CM_GetImage cannot rename %s: %s", temporary.c_str(), ec.message().c_str());
      RemoveQuietly(temporary);
      return kFailed;
    }
    RemoveQuietly(temporary);
  }
  Log("DeleteTmpFile");
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(target, ec);
  if (!ec) Log(kTextPhotoSize, static_cast<int>(size));
  Log("CM_GetImage END");
  return result;
}

int CameraDriver::StopCamera(int nID) {
  Log("*** CM_StopCamera nID = %d ***", nID);
  if (static_cast<unsigned>(nID) >= kSlotCount) {
    Log("CM_StopCamera nID error nID=%d", nID);
    return kFailed;
  }
  if (!Bound("CM_StopCamera", {ENTRY(StopDevice), ENTRY(ReleasePXCameraHandle)})) return kFailed;
  Slot& slot = slots_[static_cast<std::size_t>(nID)];
  if (!slot.handle || functions_.StopDevice(slot.handle) == 0) {
    Log("funCamera.StopDevice fail");
    return kFailed;
  }
  const int result = functions_.ReleasePXCameraHandle(&slot.handle);
  if (!slot.handle) slot = Slot{};
  Log("funCamera.ReleasePXCameraHandl,%d", result);
  Log("****End****");
  seams_.sleep(settings_.delayTime);
  return result;
}

int CameraDriver::SetAutoCropFlag(int nID, int nCropFlag) {
  Log("*** CM_SetAutoCropFlag nID = %d nCropFlag = %d ***", nID, nCropFlag);
  if (static_cast<unsigned>(nID) >= kSlotCount) {
    Log("nID error nID=%d", nID);
    return kFailed;
  }
  Slot* slot = UsableSlot("CM_SetAutoCropFlag", nID);
  if (!slot || !Bound("CM_SetAutoCropFlag", {ENTRY(SetPreviewParam)})) return kFailed;
  slot->cropFlag = nCropFlag;
  const int result = functions_.SetPreviewParam(slot->handle, nCropFlag, 0);
  if (result != 1) {
    Log("SetPreviewParam failed nRet = %d", result);
    return kFailed;
  }
  return 1;
}

int CameraDriver::ShowPropertyPages(int nID) {
  Log("*** CM_ShowPropertyPages nID = %d ***", nID);
  Slot* slot = UsableSlot("CM_ShowPropertyPages", nID);
  if (!slot || !Bound("CM_ShowPropertyPages", {ENTRY(ShowVideoPropertyPages)})) return kFailed;
  const int result = functions_.ShowVideoPropertyPages(slot->handle);
  Log("funCamera.ShowVideoPropertyPages,%d", result);
  return result;
}

int CameraDriver::GetCameraID(const char* szPidVid) {
  Log("*** CM_GetCameraID szPidVid = %s ***", szPidVid ? szPidVid : "(null)");
  if (!szPidVid) return kFailed;
  if (!Bound("CM_GetCameraID", {ENTRY(CreatePXCameraHandle), ENTRY(GetVideoDeviceNum), ENTRY(SetVideoDevicebyPVID),
                                ENTRY(GetVideoDeviceID), ENTRY(ReleasePXCameraHandle)}))
    return kFailed;
  optidrive::Handle handle = TemporaryHandle("CM_GetCameraID");
  if (!handle) return kFailed;
  int count = 0;
  functions_.GetVideoDeviceNum(handle, &count);
  if (functions_.SetVideoDevicebyPVID(handle, szPidVid) == 0) {
    Log("SetVideoDevicebyPVID err");
    ReleaseTemporary(handle);
    return kFailed;
  }
  const int id = functions_.GetVideoDeviceID(handle);
  Log("CM_GetCameraID szPidVid = %s ID = %d", szPidVid, id);
  ReleaseTemporary(handle);
  return id;
}

char* CameraDriver::EnumVideoDevicesName() {
  Log("*** CM_EnumVideoDevicesName ***");
  std::memset(deviceNames_, 0, sizeof deviceNames_);
  if (!Bound("CM_EnumVideoDevicesName", {ENTRY(CreatePXCameraHandle), ENTRY(EnumVideoDevicesName),
                                         ENTRY(ReleasePXCameraHandle)}))
    return deviceNames_;
  optidrive::Handle handle = TemporaryHandle("CM_EnumVideoDevicesName");
  if (!handle) return deviceNames_;
  functions_.EnumVideoDevicesName(handle, 0, deviceNames_, kNameBufferGiven, 0);
  ReleaseTemporary(handle);
  deviceNames_[kNameBufferGiven] = '\0';
  Log("szEnumDeviceName = %s", deviceNames_);
  return deviceNames_;
}

char* CameraDriver::EnumVideoDeviceResolution(int nID) {
  Log("*** CM_EnumVideoDeviceResolution nID = %d ***", nID);
  std::memset(resolutions_, 0, sizeof resolutions_);
  if (!Bound("CM_EnumVideoDeviceResolution", {ENTRY(CreatePXCameraHandle), ENTRY(EnumVideoDeviceResolution),
                                              ENTRY(ReleasePXCameraHandle)}))
    return resolutions_;
  optidrive::Handle handle = TemporaryHandle("CM_EnumVideoDeviceResolution");
  if (!handle) return resolutions_;
  functions_.EnumVideoDeviceResolution(handle, nID, 0, resolutions_, kResolutionBufferGiven, 0);
  ReleaseTemporary(handle);
  resolutions_[kResolutionBufferGiven] = '\0';
  Log("CM_EnumVideoDeviceResolution = %s,nID = %d", resolutions_, nID);
  return resolutions_;
}

int CameraDriver::GetDeviceInfo(char* szOut, int* pnLen) {
  const KnownCamera* found = nullptr;
  for (const KnownCamera& camera : kKnownCameras) {
    if (GetCameraID(camera.probedId) >= 0) {
      found = &camera;
      break;
    }
  }
  char text[256];
  const int n = std::snprintf(
      text, sizeof text,
      R"({"ErrorCode":"%s","ErrorMessage":"%s","DeviceBrand":"%s","DllVersion":"%s","DeviceVersion":"",)"
      R"("ProductionDate":"","DeviceSN":"","DeviceModel":"%s","PID&VID":"%s"})",
      found ? kInfoOkCode : kInfoFailCode, found ? kInfoOkText : kInfoFailText, found ? kBrand : "", kDllVersion,
      found ? found->model : "", found ? found->reportedId : "");
  if (szOut) std::memcpy(szOut, text, static_cast<std::size_t>(n) + 1);
  if (pnLen) *pnLen = n;
  return 0;
}

#undef ENTRY

}  // namespace cam_driver
