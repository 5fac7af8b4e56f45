#include "perisvc/dispatch/device_call.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "perisvc/core/json_value.h"
#include "perisvc/core/locks.h"
#include "perisvc/core/request_members.h"
#include "perisvc/core/service_log.h"
#include "perisvc/dispatch/method_registry.h"
#include "perisvc/handlers/device_results.h"
#include "perisvc/handlers/return_messages.h"
#include "platform/clock.h"

namespace {

bool IsUnset(const std::string& s) { return s.empty() || s == "null"; }

void SplitMethod(const std::string& method, std::string& type, std::string& number) {
  type = method.substr(0, 3);
  number = method.size() > 3 ? method.substr(3) : std::string();
}

// Smart-counter mode: the method runs on the smart counter's library.
// Rewrites InvokeMethod for the print that becomes the smart counter's own.
void RerouteToSmartCounter(JsonValue& request, const MethodSpec& spec, const std::string& method, int mode) {
  if (spec.reroute == DevModeReroute::kSmartCounterPrint) {
    const std::string printType = request.get("RequestPrintType").toString();
    std::string next = printType == "0" ? "130300" : printType == "2" ? "130480" : "";
    std::string rewritten = "SCD" + next;
    WriteLog('T', "智能柜台模式[%d], 接口[%s]转为[%s]", mode, method.c_str(), rewritten.c_str());
    SetText(request, "InvokeMethod", rewritten);
    SetText(request, "RequestDirection", "0");
  }
  WriteLog('T', "智能柜台模式[%d], 接口[%s]调用智能柜台动态库", mode, method.c_str());
  SetText(request, "RequestBrand", "YHUA");
}

void FreeAfterHandler(const MethodSpec& spec, const CDeviceConfig& config, const JsonValue& request,
                      platform::SharedLibrary& library) {
  bool free = true;
  switch (spec.lifetime) {
    case LibraryLifetime::kFree:
      break;
    case LibraryLifetime::kKeep:
    case LibraryLifetime::kFreedByHandler:
      free = false;
      break;
    case LibraryLifetime::kFreeIfCinc:
      free = config.Name == "CINC";
      break;
    case LibraryLifetime::kFreeIfCincPrinter:
      free = config.Name == "CINC" && request.get("DeviceType").toString() == "PRT";
      break;
  }
  if (!free) {
    // Kept for the vendor's next calls (or already the handler's).
    library.Release();
    return;
  }
  if (spec.lifetime != LibraryLifetime::kFree) std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  library.Free();
}

// The middle part of the library's file name.
std::string LibraryFamily(const MethodSpec* spec, const std::string& operationKey,
                          const std::string& deviceType, const CDeviceConfig& config) {
  if (config.Name != "CENT" || spec == nullptr) return "COMM";
  switch (spec->cent) {
    case CentFamily::kComm:
      return "COMM";
    case CentFamily::kFgm:
      return spec->HasKey(operationKey) ? "FGM" : "COMM";
    case CentFamily::kGm:
      return spec->type && operationKey.compare(0, 3, spec->type) == 0 ? "GM" : "COMM";
    case CentFamily::kGmForPinDevice:
      return spec->HasKey(operationKey) && deviceType == "PIN" ? "GM" : "COMM";
  }
  return "COMM";
}

}  // namespace

platform::SharedLibrary LoadDeviceLibrary(const MethodSpec* spec, const std::string& operationKey,
                                          std::string deviceType, const std::string& programDir,
                                          JsonValue& request, CDeviceConfig& config) {
  const int tid = platform::CurrentThreadId();
  std::string brandText = request.get("RequestBrand").toString();
  if (deviceType == "CNA" || deviceType == "TOK") brandText = deviceType;
  if (!IsUnset(brandText) && brandText != "0") config.Name = brandText;
  if (spec && spec->libraryTypeFromRequest && spec->HasKey(operationKey))
    deviceType = request.get("DeviceType").toString();

  if (std::string port = request.get("RequestPort").toString(); !IsUnset(port)) {
    if (deviceType == "PRT" || deviceType == "LPR")
      config.PortText = port.rfind("LPT", 0) == 0 ? port : "0";
    else
      config.Port = DecimalPrefix(port);
  }
  if (std::string v = request.get("RequestExtPort").toString(); !IsUnset(v)) config.ExtPort = v;
  if (std::string v = request.get("RequestBaudRate").toString(); !IsUnset(v) && v != "0")
    config.BaudRate = DecimalPrefix(v);
  if (std::string v = request.get("RequestTimeOut").toString(); !IsUnset(v))
    config.TimeOut = DecimalPrefix(v);
  if (std::string v = request.get("RequestIP").toString(); !IsUnset(v) && v != "0" && v != "127.0.0.1")
    config.RequestIP = v;
  if (std::string v = request.get("MachineIP").toString(); !IsUnset(v) && v != "0" && v != "127.0.0.1")
    config.MachineIP = v;
  SetText(request, "RequestLibrary", config.Library);
  SetText(request, "RequestModel", config.Model);
  SetText(request, "RequestIP", config.RequestIP);
  SetText(request, "MachineIP", config.MachineIP);

  WriteLog('T', "开始加载国密和非国密动态库 ");
  const std::string family = LibraryFamily(spec, operationKey, deviceType, config);
  config.Library = family;
  WriteLog('T', "结束加载国密和非国密动态库 ");

  Mutex& lock = DeviceLibraryLock();
  if (lock.LockInfinite() != 0) {
    SetReturn(request, kLibraryLoadFailedCode, kLibraryLoadFailedText);
    WriteLog('T', "Thread ID:[%d] get dll's lock fail! [%d]", tid, __LINE__);
    return {};
  }
  WriteLog('T', "Thread ID:[%d] get dll's lock success! [%d]", tid, __LINE__);
  if (config.Name == "0" && deviceType == "TWA") config.Name = "TWA";

  // Brand and device type become a folder and a file name: plain names only.
  if (!IsPlainBrandCode(config.Name) || !IsPlainDeviceType(deviceType)) {
    lock.Unlock();
    SetReturn(request, kDeviceConfigWrongCode, kDeviceConfigWrongText);
    WriteLog('T', "current dll name is: [%s]", config.Name.c_str());
    return {};
  }
  const std::string folder = programDir + "/" + config.Name + "/";
  const bool sbk = spec && spec->socialSecurityLibrary;
  std::string fileName = deviceType + "_" + family + "_" + config.Name + (sbk ? "_SBK.dll" : ".dll");
  if (config.Name == "YHUA") {
    config.Name = brandText;
    fileName = "SCD_COMM_YHUA.dll";
  }
  const std::string path = folder + fileName;
  WriteLog('T', "load dll path: [%s]", folder.c_str());
  WriteLog('T', "load dll name: [%s]", fileName.c_str());
  WriteLog('T', "start load dll [%s]", path.c_str());

  // The vendor library may open files relative to its own folder while it
  // starts; every path of ours is absolute, so nothing else depends on it.
  platform::SetCurrentDirectory(folder);
  platform::SharedLibrary loaded(path);
  platform::SetCurrentDirectory(programDir);
  lock.Unlock();
  WriteLog('T', "Thread ID:[%d] free dll's lock success! load dll finished! [%d]", tid, __LINE__);

  if ((IsUnset(config.Name) || config.Name == "0") && deviceType != "SCD") {
    SetReturn(request, kDeviceConfigWrongCode, kDeviceConfigWrongText);
    WriteLog('T', "current dll name is: [%s]", config.Name.c_str());
    return {};
  }
  if (!loaded.loaded()) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
      SetReturn(request, kLibraryAbsentCode, kLibraryAbsentText);
      WriteLog('T', "dll file [%s] not exist", path.c_str());
    } else {
      SetReturn(request, kLibraryLoadFailedCode, kLibraryLoadFailedText);
      WriteLog('T', "load file [%s] fail: %s", path.c_str(), loaded.error().c_str());
    }
    SetText(request, "ErrorCode", std::to_string(loaded.errorCode()));
    return {};
  }
  return loaded;
}

void CallDeviceFunction(JsonValue& request, const MethodSpec* spec, const MethodRegistry& registry) {
  std::string method = request.get("InvokeMethod").toString();
  std::string type, numberText;
  SplitMethod(method, type, numberText);
  std::unique_ptr<CDeviceConfig> config = ReadDeviceConfigForCall(type);
  if (!config) {
    request.member("ReturnCode").assignString(kDeviceConfigMissingCode);
    SetText(request, "ReturnMessage", LookupReturnMessageUtf8(kDeviceConfigMissingValue));
    return;
  }
  const int mode = DecimalPrefix(config->DevMode);
  WriteLog('T', "device mode:nDevMode [%d]", mode);
  if (mode == 2 && spec && spec->reroute != DevModeReroute::kNone) {
    RerouteToSmartCounter(request, *spec, method, mode);
    if (std::string rewritten = request.get("InvokeMethod").toString(); rewritten != method) {
      method = rewritten;
      const std::string oldType = type;
      SplitMethod(method, type, numberText);
      spec = registry.FindDevice(DecimalPrefix(numberText));
      if (type != oldType) config = ReadDeviceConfigForCall(type);
      if (!config) {
        SetText(request, "ReturnCode", kDeviceConfigMissingCode);
        SetText(request, "ReturnMessage",
                registry.Route(method).replyExempt ? LookupReturnMessageUtf8(kDeviceConfigMissingValue)
                                                   : LookupReturnMessage(kDeviceConfigMissingValue));
        return;
      }
    }
  }
  const std::string programDir = GetModuleDir();
  platform::SharedLibrary library = LoadDeviceLibrary(spec, method, type, programDir, request, *config);
  const platform::ModuleHandle module = library.handle();
  if (!module) {
    // The console says which request failed and why; the trace log holds the details.
    std::printf("%s: vendor library not loaded: %s %s\n", method.c_str(),
                request.get("ReturnCode").toString().c_str(), request.get("ReturnMessage").toString().c_str());
    return;
  }

  WriteLog('T', "DLL 开始调用厂商库函数 ");
  if (spec) {
    if (spec->openLog) WriteLogText('T', spec->openLog);
    // Such a handler frees the library itself.
    if (spec->lifetime == LibraryLifetime::kFreedByHandler) library.Release();
    if (spec->row)
      RunVendorCall(*spec->row, module, request, *config);
    else
      spec->handler(module, request, *config, programDir);
    FreeAfterHandler(*spec, *config, request, library);
    if (spec->closeLog) WriteLogText('T', spec->closeLog);
  } else {
    SetReturn(request, kNoSuchMethodCode, kNoSuchMethodText);
    library.Free();
  }
  WriteLog('T', "call function finished, Response code is  [%s]",
           request.get("ReturnCode").toString().c_str());
}
