#pragma once
// lensplug: shows a document camera's live picture in a page element and carries out the page's
// camera commands. All entries run on the plug-in's main thread, one at a time.
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "camera/plugin/browser_api.h"
#include "camera/plugin/camera_driver.h"
#include "camera/plugin/plugin_config.h"
#include "camera/plugin/plugin_log.h"

namespace lensplug {

inline constexpr int SYSTEM_TYPE_GUIMIAN = 0;
inline constexpr int SYSTEM_TYPE_YINGYUN = 1;
// Bounds of the photo size, far beyond any document camera (a 13-megapixel one gives 4208 x
// 3120): a size past them is refused at start rather than handed to the driver.
inline constexpr int kLargestFrameSide = 16384;
inline constexpr std::size_t kLargestFrameBytes = std::size_t{256} << 20;  // 64 megapixels

// Bytes of the buffer the driver fills for a photo size (4 a pixel); 0 for a size out of bounds.
std::size_t PhotoFrameBytes(int width, int height);
inline constexpr std::size_t kDeviceInfoBytes = 102400;
inline constexpr std::size_t kMessageValueBytes = 1024;

// What the plug-in needs from the machine it runs on; tests may replace any part.
struct PluginEnvironment {
  std::string programDir;  // folder of the host program
  std::function<void(double milliseconds)> sleep;
  std::function<void(const std::string& text, const std::string& caption)> messageBox;
  // Starts a program without waiting for it: 0, or the system's error number.
  std::function<int(const std::string& program)> startProgram;
  static PluginEnvironment Default();
};

struct PluginInstance {
  PP_Instance id = 0;
  int width = 0;
  int height = 0;
  PP_Resource graphics = 0;
  int painting = 0;
  int repaintPending = 0;
};

class Plugin {
 public:
  explicit Plugin(PluginEnvironment environment);
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // Module entries. ShutdownModule stops the camera and unloads the driver, and leaves ending the
  // process to the caller.
  int32_t InitializeModule(PP_Module module, PPB_GetInterface getBrowserInterface);
  void ShutdownModule();
  const void* GetInterface(const char* name);

  // Instance and messaging entries.
  PP_Bool DidCreate(PP_Instance instance, uint32_t argc, const char* argn[], const char* argv[]);
  void DidDestroy(PP_Instance instance);
  void DidChangeView(PP_Instance instance, PP_Resource view);
  PP_Bool HandleDocumentLoad(PP_Instance instance, PP_Resource loader);
  void HandleMessage(PP_Instance instance, PP_Var message);
  void OnFlushComplete(PP_Instance instance, int32_t result);

  PluginLog& log() { return log_; }

 private:
  // Camera steps.
  void ReleaseCamera();
  void StopCameraAndFreeDriver(const char* step);
  int InitCamera(int dpiX, int dpiY);
  int StartCamera(int dpiX, int dpiY);
  int RestartCamera(int dpiX, int dpiY);
  int InitCameraForSystem();
  void Repaint(PluginInstance& record, int width, int height);
  PP_Resource CreateBoundGraphics(PP_Instance instance, int width, int height);
  bool PrepareFrameBuffer();

  // Page messages.
  std::optional<std::string> GetValueFromMessage(const char* key, PP_Var message);
  void PostMessageToWeb(PP_Instance instance, const std::string& type, std::optional<int> code,
                        std::optional<std::string> info);
  void CutFlag(PP_Instance instance, PP_Var message);
  void TakePhoto(PP_Instance instance, PP_Var message);
  void ChangeCamera(PP_Instance instance, PP_Var message, bool customer);
  void AdvancedSetup(PP_Instance instance);
  void GetDeviceInfo(PP_Instance instance);

  PluginInstance* Find(PP_Instance instance);
  void WaitFrameDelay() { env_.sleep(frameDelay_); }

  PluginEnvironment env_;
  PluginLog log_;
  PluginDeviceConfig config_;
  CameraDriver driver_;

  // Browser tables.
  const PPB_Core_1_0* core_ = nullptr;
  const PPB_Instance_1_0* instanceApi_ = nullptr;
  const PPB_ImageData_1_0* imageData_ = nullptr;
  const PPB_Graphics2D_1_1* graphics_ = nullptr;
  const PPB_View_1_2* view_ = nullptr;
  const PPB_Var_1_2* var_ = nullptr;
  const PPB_VarDictionary_1_0* dictionary_ = nullptr;
  const void* array_ = nullptr;
  const PPB_Messaging_1_2* messaging_ = nullptr;

  // Process-wide plug-in state.
  int cameraId_ = 0;
  int systemType_ = SYSTEM_TYPE_YINGYUN;
  int cropFlag_ = 1;
  int format_ = 24;
  int photoWidth_ = 640;
  int photoHeight_ = 480;
  float frameDelay_ = 10.0f;
  int retryLimit_ = 5;
  int restartCount_ = 0;
  bool started_ = false;
  bool firstInit_ = true;
  bool shuttingDown_ = false;
  bool graphicsRecreate_ = false;
  int lastResult_ = 0;
  std::string lastError_;
  std::list<PluginInstance> instances_;  // newest first

  // The running preview's frame: the size it was started with and a buffer the driver fills.
  int frameWidth_ = 0;
  int frameHeight_ = 0;
  std::vector<std::uint8_t> frame_;
  std::vector<std::uint8_t> scaled_;
};

}  // namespace lensplug
