#include "camera/plugin/lensplug.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <thread>

#include "camera/plugin/lensplug_codes.h"
#include "camera/plugin/preview_frame.h"
#include "platform/export_guard.h"
#include "platform/process_runner.h"
#include "platform/program_dir.h"

namespace lensplug {

namespace {

constexpr const char* kLogName = "Lensplug";
constexpr const char* kSeparator = "\r\n-------------------日志分割线-------------------\r\n";

Plugin* g_plugin = nullptr;  // the flush completions' way back

// The browser calls the plug-in's entries through its tables: nothing thrown may reach it.
void LogEntryFailure(const char* function, const char* what) {
  if (g_plugin) g_plugin->log().Error("[{}]{}", function, what);
}

// The completion carries the instance id, never the record: a completion that arrives after its
// instance was destroyed finds nothing and does nothing.
void FlushCompleted(void* userData, int32_t result) {
  platform::GuardExport(__func__, &LogEntryFailure, [&] {
    if (g_plugin) g_plugin->OnFlushComplete(static_cast<PP_Instance>(reinterpret_cast<intptr_t>(userData)), result);
  });
}

}  // namespace

PluginEnvironment PluginEnvironment::Default() {
  PluginEnvironment env;
  env.programDir = platform::ProgramDirectory();
  env.sleep = [](double ms) { std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms)); };
  // The host shows no windows of ours: the box goes to the standard error stream.
  env.messageBox = [](const std::string& text, const std::string& caption) {
    std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
  };
  env.startProgram = [](const std::string& program) { return platform::StartProgram({program}); };
  return env;
}

Plugin::Plugin(PluginEnvironment environment) : env_(std::move(environment)) { g_plugin = this; }

Plugin::~Plugin() {
  if (g_plugin == this) g_plugin = nullptr;
}

// ---------------------------------------------------------------- module entries

int32_t Plugin::InitializeModule(PP_Module, PPB_GetInterface getBrowserInterface) {
  log_.Start(kLogName, env_.programDir);
  log_.Info("[PPP_InitializeModule]-------------------开始调用PPAPI插件-------------------");
  if (!getBrowserInterface) return -1;
  core_ = static_cast<const PPB_Core_1_0*>(getBrowserInterface(PPB_CORE_INTERFACE_1_0));
  instanceApi_ = static_cast<const PPB_Instance_1_0*>(getBrowserInterface(PPB_INSTANCE_INTERFACE_1_0));
  imageData_ = static_cast<const PPB_ImageData_1_0*>(getBrowserInterface(PPB_IMAGEDATA_INTERFACE_1_0));
  graphics_ = static_cast<const PPB_Graphics2D_1_1*>(getBrowserInterface(PPB_GRAPHICS_2D_INTERFACE_1_1));
  view_ = static_cast<const PPB_View_1_2*>(getBrowserInterface(PPB_VIEW_INTERFACE_1_2));
  var_ = static_cast<const PPB_Var_1_2*>(getBrowserInterface(PPB_VAR_INTERFACE_1_2));
  dictionary_ = static_cast<const PPB_VarDictionary_1_0*>(getBrowserInterface(PPB_VAR_DICTIONARY_INTERFACE_1_0));
  array_ = getBrowserInterface(PPB_VAR_ARRAY_INTERFACE_1_0);
  messaging_ = static_cast<const PPB_Messaging_1_2*>(getBrowserInterface(PPB_MESSAGING_INTERFACE_1_2));
  if (!core_ || !instanceApi_ || !imageData_ || !graphics_ || !view_ || !messaging_) return -1;
  log_.Debug("[PPP_InitializeModule]插件初始化结束.");
  return 0;
}

void Plugin::ShutdownModule() {
  shuttingDown_ = true;
  ReleaseCamera();
  log_.Info("[PPP_ShutdownModule]本次日志写入结束，关闭日志功能，插件退出。{}", kSeparator);
  log_.Shutdown();
}

// The process ends after the module: what the live instances hold goes first, in order, while
// the driver and the camera library behind it are whole. The exit handlers that follow destroy
// libraries' statics in an order of their own, and a driver unloaded among them would release its
// cameras into a camera library already torn down.
void Plugin::ReleaseCamera() {
  if (driver_.loaded()) StopCameraAndFreeDriver("PPP_ShutdownModule");
}

// Stops the current camera and unloads the driver; step names the entry in the log line.
void Plugin::StopCameraAndFreeDriver(const char* step) {
  if (driver_.StopCamera) {
    int result = driver_.StopCamera(cameraId_);
    WaitFrameDelay();
    log_.Info("[{}]StopCamera[{}],iResult = [{}].", step, cameraId_, result);
  }
  started_ = false;
  driver_.Free(log_);
}

namespace {

PP_Bool DidCreateEntry(PP_Instance instance, uint32_t argc, const char* argn[], const char* argv[]) {
  return platform::GuardExport(__func__, &LogEntryFailure, PP_FALSE, [&] {
    return g_plugin ? g_plugin->DidCreate(instance, argc, argn, argv) : PP_FALSE;
  });
}
void DidDestroyEntry(PP_Instance instance) {
  platform::GuardExport(__func__, &LogEntryFailure, [&] {
    if (g_plugin) g_plugin->DidDestroy(instance);
  });
}
void DidChangeViewEntry(PP_Instance instance, PP_Resource view) {
  platform::GuardExport(__func__, &LogEntryFailure, [&] {
    if (g_plugin) g_plugin->DidChangeView(instance, view);
  });
}
void DidChangeFocusEntry(PP_Instance, PP_Bool) {}
PP_Bool HandleDocumentLoadEntry(PP_Instance instance, PP_Resource loader) {
  return platform::GuardExport(__func__, &LogEntryFailure, PP_FALSE, [&] {
    return g_plugin ? g_plugin->HandleDocumentLoad(instance, loader) : PP_FALSE;
  });
}
void HandleMessageEntry(PP_Instance instance, PP_Var message) {
  platform::GuardExport(__func__, &LogEntryFailure, [&] {
    if (g_plugin) g_plugin->HandleMessage(instance, message);
  });
}

const PPP_Instance_1_1 kInstanceTable = {&DidCreateEntry, &DidDestroyEntry, &DidChangeViewEntry,
                                         &DidChangeFocusEntry, &HandleDocumentLoadEntry};
const PPP_Messaging_1_0 kMessagingTable = {&HandleMessageEntry};

}  // namespace

const void* Plugin::GetInterface(const char* name) {
  if (!name) return nullptr;
  if (std::strcmp(name, PPP_INSTANCE_INTERFACE_1_1) == 0) {
    log_.Trace("[PPP_GetInterface]instance_interface.");
    return &kInstanceTable;
  }
  if (std::strcmp(name, PPP_MESSAGING_INTERFACE_1_0) == 0) {
    log_.Trace("[PPP_GetInterface]message_interface.");
    return &kMessagingTable;
  }
  return nullptr;
}

// ---------------------------------------------------------------- instances

PluginInstance* Plugin::Find(PP_Instance instance) {
  for (PluginInstance& record : instances_)
    if (record.id == instance) return &record;
  return nullptr;
}

PP_Bool Plugin::DidCreate(PP_Instance instance, uint32_t argc, const char* argn[], const char* argv[]) {
  log_.Info("[Instance_DidCreate]接口功能开始。");
  for (const PluginInstance& record : instances_) {
    log_.Info("[Instance_DidCreate]已存在实例[{}],当前实例[{}]!", record.id, instance);
    if (record.id == instance) continue;
    // Another element shows the camera: take it down before this one sets it up.
    if (driver_.StopCamera) {
      log_.Info("[Instance_DidCreate]准备关闭摄像头.");
      for (int index = 0; index < 5; ++index) {
        int stopped = driver_.StopCamera(index);
        log_.Debug("[Instance_DidCreate] CM_StopCamera[{}], iResult = [{}].", index, stopped);
        WaitFrameDelay();
        if (stopped >= 0) started_ = false;
      }
    } else {
      log_.Info("[Instance_DidCreate]DRV_StopCamera is empty.");
    }
    break;
  }

  config_.cameraIds.clear();
  std::error_code ec;
  if (std::filesystem::exists(kConfigFile, ec)) {
    log_.Debug("[Instance_DidCreate]Load XML config file:[{}].", kConfigFile);
    LoadXmlConfig(kConfigFile, config_, log_);
  } else {
    log_.Info("[Instance_DidCreate]Did not Find XML config file: {}.", kConfigFile);
  }

  PluginInstance record;
  record.id = instance;
  instances_.push_front(record);

  cameraId_ = 0;
  systemType_ = SYSTEM_TYPE_YINGYUN;
  int cameraView = 0;
  bool hasSystemType = false;
  log_.Info("[Instance_DidCreate]Init g_cameraId=[{}], iCameraView=[{}], g_nSystemType=[{}], hasSystemType=[{}]",
            cameraId_, cameraView, systemType_, hasSystemType);

  for (uint32_t i = 0; argn && argv && i < argc; ++i) {
    if (!argn[i] || !argv[i]) continue;
    const std::string name = argn[i], value = argv[i];
    log_.Info("[Instance_DidCreate]记录前台传入的参数：[{}]=[{}]", TextForPage(name), TextForPage(value));
    if (name == "camera_id") {
      cameraId_ = DecimalOrZero(value);
      log_.Info("[Instance_DidCreate]g_cameraId=[{}]", cameraId_);
    } else if (name == "cameraview") {
      cameraView = DecimalOrZero(value);
      log_.Info("[Instance_DidCreate]iCameraView=[{}]", cameraView);
    } else if (name == "photowidth") {
      photoWidth_ = DecimalOrZero(value);
      log_.Info("[Instance_DidCreate]g_nWidth=[{}]", photoWidth_);
    } else if (name == "photoheight") {
      photoHeight_ = DecimalOrZero(value);
      log_.Info("[Instance_DidCreate]g_nHeight=[{}]", photoHeight_);
    } else if (name == "systemtype") {
      hasSystemType = true;
      if (value == "1") {
        systemType_ = SYSTEM_TYPE_YINGYUN;
        log_.Info("[Instance_DidCreate]systemtype = SYSTEM_TYPE_YINGYUN");
      } else if (value == "0") {
        systemType_ = SYSTEM_TYPE_GUIMIAN;
        log_.Info("[Instance_DidCreate]systemtype = SYSTEM_TYPE_GUIMIAN");
      } else {
        systemType_ = SYSTEM_TYPE_YINGYUN;
        log_.Info("[Instance_DidCreate]前台传入系统错误，默认使用营运中心!!");
      }
    }
  }
  if (!hasSystemType) {
    log_.Error("[Instance_DidCreate]前台没有传入系统类型，默认使用营运中心!!");
    systemType_ = SYSTEM_TYPE_YINGYUN;
  }

  format_ = cameraId_ == 0 ? 16 : 24;
  cropFlag_ = cameraId_ == 0 ? 1 : 0;
  log_.Info("[Instance_DidCreate]映射前cameraId=[{}],nFormat = [{}],ncropflag = [{}].", cameraId_, format_, cropFlag_);
  if (cameraView == 1) {
    log_.Info("[Instance_DidCreate]前台传入标识符cameraview为[1],不做摄像头id映射.");
  } else if (config_.cameraIds.empty()) {
    log_.Info("[Instance_DidCreate]mapCameraID为空,不做摄像头id映射.");
  } else if (auto it = config_.cameraIds.find(cameraId_); it != config_.cameraIds.end()) {
    cameraId_ = it->second;
    log_.Info("[Instance_DidCreate]映射后cameraId=[{}],nFormat = [{}],ncropflag = [{}].", cameraId_, format_,
              cropFlag_);
  } else {
    log_.Error("[Instance_DidCreate]摄像头id映射匹配失败，请检查配置文件!!");
  }

  if (!driver_.Load(env_.programDir, config_.brand, log_)) {
    log_.Error("[Instance_DidCreate]load Driver library failed!!");
    return PP_FALSE;
  }
  InitCameraForSystem();
  PostMessageToWeb(instance, kReplyInitCamera, lastResult_, lastError_);
  return PP_TRUE;
}

void Plugin::DidDestroy(PP_Instance instance) {
  StopCameraAndFreeDriver("Instance_DidDestroy");
  if (instances_.empty()) {
    log_.Info("[Instance_DidDestroy]所有实例已经被销毁。{}", kSeparator);
    return;
  }
  for (auto it = instances_.begin(); it != instances_.end(); ++it) {
    if (it->id != instance) continue;
    if (it->graphics && core_) core_->ReleaseResource(it->graphics);
    instances_.erase(it);
    log_.Info("[Instance_DidDestroy]找到实例，并销毁成功.");
    break;
  }
  log_.Info("[Instance_DidDestroy]实例销毁结束。{}", kSeparator);
}

void Plugin::DidChangeView(PP_Instance instance, PP_Resource view) {
  PluginInstance* record = Find(instance);
  if (!record) {
    log_.Error("[Instance_DidChangeView]FindInstance Failed!!");
    return;
  }
  PP_Rect rect{};
  if (!view_ || view_->GetRect(view, &rect) != PP_TRUE) {
    log_.Error("[Instance_DidChangeView]GetRect Failed!!");
    return;
  }
  log_.Info("[Instance_DidChangeView]g_cameraStarted=[{}].", started_);
  if (!started_) {
    const bool useDpi = systemType_ == SYSTEM_TYPE_YINGYUN;
    StartCamera(useDpi ? config_.dpiX : 0, useDpi ? config_.dpiY : 0);
  }
  if (rect.size.width != record->width || rect.size.height != record->height) {
    graphicsRecreate_ = true;
    log_.Info("[Instance_DidChangeView]Buffer: Width[{}],Height[{}].", rect.size.width, rect.size.height);
    log_.Info(
        "[Instance_DidChangeView]Change image size form last_size:width[{}]height[{}] to "
        "position.size:width[{}]height[{}].",
        record->width, record->height, rect.size.width, rect.size.height);
    Repaint(*record, rect.size.width, rect.size.height);
    record->width = rect.size.width;
    record->height = rect.size.height;
  }
  log_.Info("[Instance_DidChangeView]Instance_DidChangeView End.");
  PostMessageToWeb(instance, kReplyStartCamera, lastResult_, lastError_);
}

PP_Bool Plugin::HandleDocumentLoad(PP_Instance, PP_Resource) {
  log_.Debug("[Instance_HandleDocumentLoad]Instance_DidChangeFocus.");
  return PP_FALSE;
}

// ---------------------------------------------------------------- camera steps

int Plugin::InitCameraForSystem() {
  const bool useDpi = systemType_ == SYSTEM_TYPE_YINGYUN;
  return InitCamera(useDpi ? config_.dpiX : 0, useDpi ? config_.dpiY : 0);
}

int Plugin::InitCamera(int dpiX, int dpiY) {
  if (!driver_.StartCamera_2 || !driver_.StopCamera || !driver_.InitCamera) {
    log_.Error(kErrorInitDriver);
    lastResult_ = kFailed;
    lastError_ = kErrorInitDriver;
    return kFailed;
  }
  for (int index = 0; index < 5; ++index) {
    int stopped = driver_.StopCamera(index);
    log_.Debug("[InitCamera] CM_StopCamera[{}], iResult = [{}].", index, stopped);
    WaitFrameDelay();
    if (stopped >= 0) started_ = false;
  }
  log_.Debug("[InitCamera] Begin To InitCamera [{} {} {} {} {} {} {}].", cameraId_, dpiX, dpiY, cropFlag_, format_,
             photoWidth_, photoHeight_);
  int result = driver_.InitCamera(cameraId_, dpiX, dpiY, cropFlag_);
  log_.Info("[InitCamera]CM_InitCamera iResult = [{}] [g_cameraId={}, nDpiX={}, nDpiY={}, g_ncropflag={}, "
            "g_nSystemType={}].",
            result, cameraId_, dpiX, dpiY, cropFlag_, systemType_);
  if (result < 0) {
    lastResult_ = result;
    lastError_ = kErrorInitCamera;
    return result;
  }
  if (started_) return result;
  if (firstInit_) {
    firstInit_ = false;
    return result;
  }
  log_.Debug("[CM_InitCamera]Begin To StartCamera [{}, {}, {}, {},].", cameraId_, photoWidth_, photoHeight_, format_);
  return StartCamera(dpiX, dpiY);
}

std::size_t PhotoFrameBytes(int width, int height) {
  if (width <= 0 || height <= 0 || width > kLargestFrameSide || height > kLargestFrameSide) return 0;
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<std::size_t>(width), static_cast<std::size_t>(height), &bytes) ||
      __builtin_mul_overflow(bytes, std::size_t{4}, &bytes) || bytes > kLargestFrameBytes)
    return 0;
  return bytes;
}

bool Plugin::PrepareFrameBuffer() {
  const std::size_t bytes = PhotoFrameBytes(photoWidth_, photoHeight_);
  try {
    if (frame_.size() != bytes) {
      frame_.clear();
      frame_.shrink_to_fit();
      frame_.resize(bytes);
    }
  } catch (const std::bad_alloc&) {
    frame_.clear();
    return false;
  }
  return true;
}

int Plugin::StartCamera(int dpiX, int dpiY) {
  if (!driver_.StartCamera_2) {
    log_.Error(kErrorStartDriver);
    restartCount_ = 0;
    lastResult_ = kFailed;
    started_ = false;
    lastError_ = kErrorStartDriver;
    return kFailed;
  }
  // The driver writes a whole frame of the size it is given into our buffer: a size it cannot
  // deliver, or one we cannot hold, never reaches it.
  if (PhotoFrameBytes(photoWidth_, photoHeight_) == 0) {
    log_.Error("[StartCamera]Photo size [{} x {}] refused!!", photoWidth_, photoHeight_);
    restartCount_ = 0;
    lastResult_ = kFailed;
    started_ = false;
    lastError_ = kErrorPhotoSize;
    return kFailed;
  }
  if (!PrepareFrameBuffer()) {
    log_.Error("[StartCamera]No memory for a frame of [{} x {}]!!", photoWidth_, photoHeight_);
    restartCount_ = 0;
    lastResult_ = kFailed;
    started_ = false;
    lastError_ = kErrorFrameMemory;
    return kFailed;
  }
  int result = driver_.StartCamera_2(cameraId_, photoWidth_, photoHeight_, format_);
  log_.Info("[StartCamera]CM_StartCamera_2[{} {} {} {}], iResult = [{}].", cameraId_, photoWidth_, photoHeight_,
            format_, result);
  if (result < 0) result = RestartCamera(dpiX, dpiY);
  restartCount_ = 0;
  lastResult_ = result;
  if (result < 0) {
    started_ = false;
    lastError_ = kErrorStartCamera;
  } else {
    started_ = true;
    frameWidth_ = photoWidth_;
    frameHeight_ = photoHeight_;
  }
  return result;
}

int Plugin::RestartCamera(int dpiX, int dpiY) {
  if (!driver_.StartCamera_2 || !driver_.StopCamera || !driver_.InitCamera) {
    log_.Error("[RestartCamera]Driver Is Not Available!!");
    return kFailed;
  }
  auto toggle = [this] { format_ = format_ == 16 ? 24 : 16; };
  toggle();
  int result = driver_.StartCamera_2(cameraId_, photoWidth_, photoHeight_, format_);
  log_.Info("[RestartCamera]First CM_StartCamera_2[{} {} {} {}] iResult = [{}].", cameraId_, photoWidth_,
            photoHeight_, format_, result);
  if (result >= 0) {
    started_ = true;
    return result;
  }
  while (restartCount_ < retryLimit_) {
    log_.Debug("[RestartCamera]重启次数:{}", restartCount_);
    int stopped = driver_.StopCamera(cameraId_);
    log_.Info("[RestartCamera]CM_StopCamera[{}] iResult = [{}].", cameraId_, stopped);
    WaitFrameDelay();
    if (stopped >= 0) started_ = false;
    result = driver_.InitCamera(cameraId_, dpiX, dpiY, cropFlag_);
    log_.Info("[RestartCamera]CM_InitCamera[{} {} {} {}] iResult = [{}].", cameraId_, dpiX, dpiY, cropFlag_, result);
    if (result >= 0) {
      toggle();
      result = driver_.StartCamera_2(cameraId_, photoWidth_, photoHeight_, format_);
      log_.Info("[RestartCamera]Second CM_StartCamera_2[{} {} {} {}] iResult = [{}].", cameraId_, photoWidth_,
                photoHeight_, format_, result);
    }
    ++restartCount_;
    if (result >= 0) break;
  }
  return result;
}

// ---------------------------------------------------------------- preview

PP_Resource Plugin::CreateBoundGraphics(PP_Instance instance, int width, int height) {
  PP_Size size{width, height};
  PP_Resource graphics = graphics_->Create(instance, &size, PP_FALSE);
  if (!graphics) return 0;
  if (instanceApi_->BindGraphics(instance, graphics) != PP_TRUE) {
    core_->ReleaseResource(graphics);
    return 0;
  }
  return graphics;
}

void Plugin::Repaint(PluginInstance& record, int width, int height) {
  if (record.painting) {
    log_.Info("[Repaint]Repaint Is Running.");
    return;
  }
  if (!driver_.GetImageBuffer) {
    log_.Error("[Repaint]DRV_GetImageBuffer Is Not Available!!");
    return;
  }
  if (!started_) return;
  if (width <= 0 || height <= 0) return;
  record.painting = 1;
  auto endEarly = [&record] { record.painting = 0; };

  if (graphicsRecreate_ || !record.graphics) {
    if (record.graphics) core_->ReleaseResource(record.graphics);
    graphicsRecreate_ = false;
    record.graphics = CreateBoundGraphics(record.id, width, height);
    if (!record.graphics) return endEarly();
  }
  PP_Size size{width, height};
  PP_Resource image = imageData_->Create(record.id, PP_IMAGEDATAFORMAT_BGRA_PREMUL, &size, PP_TRUE);
  if (!image) return endEarly();
  PP_ImageDataDesc desc{};
  void* pixels = nullptr;
  if (imageData_->Describe(image, &desc) != PP_TRUE || desc.stride < width * 4 ||
      !(pixels = imageData_->Map(image))) {
    core_->ReleaseResource(image);
    return endEarly();
  }
  // The frame of the preview that runs: the size it was started with.
  const std::size_t frameBytes = static_cast<std::size_t>(frameWidth_) * static_cast<std::size_t>(frameHeight_) * 3;
  if (frameWidth_ <= 0 || frameHeight_ <= 0 || frame_.size() < frameBytes) {
    core_->ReleaseResource(image);
    return endEarly();
  }
  int result = driver_.GetImageBuffer(cameraId_, frame_.data(), 0);
  if (result < 0) {
    log_.Error("[Repaint]DRV_GetImageBuffer Failed，iResult = [{}]!!", result);
    core_->ReleaseResource(image);
    return endEarly();
  }
  auto* out = static_cast<std::uint8_t*>(pixels);
  if (width == frameWidth_ && height == frameHeight_) {
    ConvertToBgra(out, desc.stride, frame_.data(), width, height);
  } else {
    try {
      scaled_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    } catch (const std::bad_alloc&) {
      scaled_.clear();
      core_->ReleaseResource(image);
      return endEarly();
    }
    ScaleBilinear(scaled_.data(), width, height, frame_.data(), frameWidth_, frameHeight_);
    ConvertToBgra(out, desc.stride, scaled_.data(), width, height);
  }
  graphics_->ReplaceContents(record.graphics, image);
  PP_CompletionCallback done{&FlushCompleted, reinterpret_cast<void*>(static_cast<intptr_t>(record.id)), 0};
  int32_t flushed = graphics_->Flush(record.graphics, done);
  core_->ReleaseResource(image);
  if (flushed != PP_OK_COMPLETIONPENDING) {
    // No completion will come: the next view change may paint again.
    return endEarly();
  }
  record.repaintPending = 1;
}

void Plugin::OnFlushComplete(PP_Instance instance, int32_t) {
  PluginInstance* record = Find(instance);
  if (!record) return;
  record->painting = 0;
  if (shuttingDown_ || !started_) return;
  if (record->repaintPending) {
    record->repaintPending = 0;
    Repaint(*record, record->width, record->height);
  }
}

// ---------------------------------------------------------------- page messages

std::optional<std::string> Plugin::GetValueFromMessage(const char* key, PP_Var message) {
  std::optional<std::string> found;
  if (var_ && dictionary_) {
    PP_Var name = var_->VarFromUtf8(key, static_cast<uint32_t>(std::strlen(key)));
    PP_Var value = dictionary_->Get(message, name);
    if (value.type == PP_VARTYPE_STRING) {
      uint32_t length = 0;
      const char* text = var_->VarToUtf8(value, &length);
      if (text && length > 0) found = std::string(text, std::min<std::size_t>(length, kMessageValueBytes - 1));
      // A value is plain text: it ends at its first NUL, as in a C buffer.
      if (found) found->resize(std::strlen(found->c_str()));
      if (found && found->empty()) found.reset();
    }
    var_->Release(value);
    var_->Release(name);
  }
  if (!found) log_.Error("[GetValueFromMessage]没找到[{}]对应的value值!!", key);
  return found;
}

void Plugin::PostMessageToWeb(PP_Instance instance, const std::string& type, std::optional<int> code,
                              std::optional<std::string> info) {
  if (instance == 0) return;
  log_.Debug("[PostMessageToWeb]准备向前台返回消息, type = {}, code = {}.", type, code.value_or(0));
  if (var_ && dictionary_ && messaging_) {
    PP_Var reply = dictionary_->Create();
    auto set = [&](const char* key, const std::string& text) {
      const std::string page = TextForPage(text);
      PP_Var name = var_->VarFromUtf8(key, static_cast<uint32_t>(std::strlen(key)));
      PP_Var value = var_->VarFromUtf8(page.data(), static_cast<uint32_t>(page.size()));
      dictionary_->Set(reply, name, value);
      var_->Release(value);
      var_->Release(name);
    };
    set(kMemberType, type);
    if (code) set(kMemberCode, std::to_string(*code));
    if (info) set(kMemberInfo, *info);
    messaging_->PostMessage(instance, reply);
    var_->Release(reply);
  }
  lastResult_ = 0;
  lastError_.clear();
}

void Plugin::HandleMessage(PP_Instance instance, PP_Var message) {
  if (message.type != PP_VARTYPE_DICTIONARY) {
    log_.Error("[Plugin_HandleMessage]Invalid message.type = [{}]!!", static_cast<int>(message.type));
    return;
  }
  std::optional<std::string> command = GetValueFromMessage("command", message);
  log_.Info("[Plugin_HandleMessage]收到前台发来的命令，command = {}.", TextForPage(command.value_or("")));
  if (!command) {
    log_.Error("[Plugin_HandleMessage]Invalid command!!");
    return;
  }
  if (*command == kCommandCutFlag) {
    CutFlag(instance, message);
  } else if (*command == kCommandTakePhoto) {
    TakePhoto(instance, message);
  } else if (*command == kCommandVoucherCamera) {
    ChangeCamera(instance, message, false);
  } else if (*command == kCommandCustomerCamera) {
    ChangeCamera(instance, message, true);
  } else if (*command == kCommandAdvancedSetup) {
    AdvancedSetup(instance);
  } else if (*command == kCommandGetDeviceInfo) {
    GetDeviceInfo(instance);
  }
}

void Plugin::CutFlag(PP_Instance instance, PP_Var message) {
  std::optional<std::string> flag = GetValueFromMessage("flag", message);
  if (flag)
    log_.Info("[Plugin_HandleMessage]收到裁边命令,strFlag = [{}].", TextForPage(*flag));
  else
    log_.Info("[Plugin_HandleMessage]收到裁边命令，不带参数.");
  int result;
  if (!driver_.SetAutoCropFlag || !driver_.StopCamera) {
    log_.Error("[cutFlag]Driver Is Not Available!!");
    result = kFailed;
  } else if (flag) {
    // Only the driver learns the flag; the next initialisation applies the plug-in's own again.
    const int value = DecimalOrZero(*flag);
    result = driver_.SetAutoCropFlag(cameraId_, value);
    log_.Info("[cutFlag]CM_SetAutoCropFlag[{} {}] Result = [{}].", cameraId_, value, result);
  } else {
    cropFlag_ = cropFlag_ == 0 ? 1 : 0;
    int stopped = driver_.StopCamera(cameraId_);
    log_.Info("[cutFlag]CM_StopCamera[{}] Result = [{}].", cameraId_, stopped);
    WaitFrameDelay();
    if (stopped >= 0) started_ = false;
    InitCameraForSystem();
    result = lastResult_;
  }
  PostMessageToWeb(instance, kCommandCutFlag, result, std::nullopt);
}

void Plugin::TakePhoto(PP_Instance instance, PP_Var message) {
  const std::string path = GetValueFromMessage("filepath", message).value_or("");
  std::optional<std::string> rotateText = GetValueFromMessage("rotate", message);
  int rotate = 0;
  if (rotateText) {
    rotate = DecimalOrZero(*rotateText);
    log_.Info("[Plugin_HandleMessage]收到摄像头拍照命令,filepath = [{}], rotate = [{}].", TextForPage(path), rotate);
  } else {
    log_.Info("[Plugin_HandleMessage]收到摄像头拍照命令,filepath = [{}], rotate未传入参数，使用默认值0.",
              TextForPage(path));
  }
  int result;
  if (!driver_.GetImage) {
    log_.Error("[takePhoto]Driver Is Not Available!!");
    result = kFailed;
  } else if (!IsValidUtf8(path)) {
    // Paths are UTF-8 bytes here and go to the driver unchanged; other bytes name no file we
    // could tell the page about.
    log_.Error("[takePhoto]FilePath is not valid UTF-8!!");
    result = kFailed;
  } else {
    log_.Info("[takePhoto]Windows: Conver_GBK FilePath = [{}].", path);
    result = driver_.GetImage(cameraId_, path.c_str(), rotate, 0, 80);
    log_.Info("[takePhoto]CM_GetImage[{} {}] iResult = [{}].", cameraId_, path, result);
  }
  PostMessageToWeb(instance, kCommandTakePhoto, result, std::nullopt);
}

void Plugin::ChangeCamera(PP_Instance instance, PP_Var message, bool customer) {
  const char* type = customer ? kCommandCustomerCamera : kCommandVoucherCamera;
  photoWidth_ = DecimalOrZero(GetValueFromMessage("width", message).value_or(""));
  photoHeight_ = DecimalOrZero(GetValueFromMessage("height", message).value_or(""));
  std::optional<std::string> crop = GetValueFromMessage("cropflag", message);
  if (crop) {
    cropFlag_ = DecimalOrZero(*crop);
    log_.Info("[Plugin_HandleMessage]收到切换摄像头命令,width = [{}], height = [{}], cropflag = [{}].", photoWidth_,
              photoHeight_, cropFlag_);
  } else {
    cropFlag_ = -1;
    log_.Info("[Plugin_HandleMessage]收到切换摄像头命令,width = [{}], height = [{}], 未设置裁边参数，使用默认参数=[{}].",
              photoWidth_, photoHeight_, cropFlag_);
  }
  if (!driver_.StopCamera) {
    log_.Error("[InitCamera]Driver Is Not Available!!");
    PostMessageToWeb(instance, type, kFailed, std::string());
    return;
  }
  int stopped = driver_.StopCamera(cameraId_);
  WaitFrameDelay();
  log_.Info("[ChangeCamera]CM_StopCamera[{}] Result = [{}].", cameraId_, stopped);
  if (stopped >= 0) started_ = false;
  const int logical = customer ? 1 : 0;
  format_ = customer ? 24 : 16;
  if (cropFlag_ == -1) cropFlag_ = customer ? 0 : 1;
  auto it = config_.cameraIds.find(logical);
  cameraId_ = it != config_.cameraIds.end() ? it->second : logical;
  InitCameraForSystem();
  PostMessageToWeb(instance, type, lastResult_, lastError_.substr(0, kMaxErrorText));
}

void Plugin::AdvancedSetup(PP_Instance instance) {
  const std::string program = BrandFilePath(env_.programDir, config_.brand, "Optiset");
  std::error_code ec;
  int result;
  if (program.empty() || !std::filesystem::is_regular_file(program, ec)) {
    env_.messageBox(kSetupMissingText, kSetupMissingCaption);
    result = kFailed;
  } else {
    result = env_.startProgram(program);
  }
  PostMessageToWeb(instance, kCommandAdvancedSetup, result, std::nullopt);
}

void Plugin::GetDeviceInfo(PP_Instance instance) {
  std::vector<char> buffer;
  try {
    buffer.assign(kDeviceInfoBytes, '\0');
  } catch (const std::bad_alloc&) {
    log_.Error("[Plugin_HandleMessage]Memory allocation failed!!");
    return;
  }
  int length = static_cast<int>(kDeviceInfoBytes);
  int result;
  if (!driver_.GetDeviceInfo) {
    log_.Error("[getDeviceInfo]Driver Is Not Available!!");
    result = kFailed;
  } else {
    result = driver_.GetDeviceInfo(buffer.data(), &length);
    buffer.back() = '\0';
    log_.Info("[getDeviceInfo]iResult = [{}], outJson[{}], outLen = [{}].", result, TextForPage(buffer.data()), length);
  }
  const std::string info = buffer.data();
  log_.Info("[Plugin_HandleMessage]ret = [{}], sDeviceInfo[{}], outLen = [{}].", result, TextForPage(info), length);
  PostMessageToWeb(instance, kCommandGetDeviceInfo, result, info);
}

}  // namespace lensplug
