#include "perisvc/dispatch/device_call.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "perisvc/core/json_value.h"
#include "perisvc/core/locks.h"
#include "perisvc/core/request_members.h"
#include "perisvc/core/service_log.h"
#include "perisvc/dispatch/handler_table.h"
#include "perisvc/dispatch/scanner.h"
#include "perisvc/handlers/return_messages.h"
#include "platform/clock.h"

namespace {

struct LogPair {
  int number;
  const char* before;
  const char* after;
};

// Lines written around the handlers of these numbers.
constexpr LogPair kHandlerLogs[] = {
    {100010, "开始读取IC信息 ", "结束调用IC卡 "},
    {100020, "开始调用生成ARQC原接口 ", "结束调用生成ARQC原接口 "},
    {100060, "开始调用生成ARQC原接口 ", "结束调用生成ARQC原接口 "},
    {100030, "开始调用执行写卡脚本原接口 ", "结束调用执行写卡脚本原接口 "},
    {100070, "开始调用执行写卡脚本原接口 ", "结束调用执行写卡脚本原接口 "},
    {100040, "开始调用读取交易明细接口 ", "结束调用读取交易明细接口 "},
    {100080, "开始调用读取社保IC卡基本信息步骤1 ", "结束调用读取社保IC卡基本信息步骤1 "},
    {100090, "开始调用读取社保IC卡基本信息步骤2 ", "结束调用读取社保IC卡基本信息步骤2 "},
    {100100, "开始调用打开串口接口 ", "结束调用打开串口接口 "},
    {100110, "开始调用关闭串口接口 ", "结束调用关闭串口接口 "},
    {100120, "开始调用上电接口 ", "结束调用上电接口 "},
    {100130, "开始调用下电接口 ", "结束调用下电接口 "},
    {100140, "开始调用发送APDU指令接口 ", "结束调用发送APDU指令接口 "},
    {100150, "开始调用读取社保IC卡卡信息步骤1 ", "结束调用读取社保IC卡卡信息步骤1 "},
    {100160, "开始调用读取社保IC卡卡信息步骤2 ", "结束调用读取社保IC卡卡信息步骤2 "},
    {100170, "开始调用M1卡激活 ", "结束调用M1卡激活 "},
    {100180, "开始调用M1卡认证扇区 ", "结束调用M1卡认证扇区 "},
    {100190, "开始调用M1读卡 ", "结束调用M1读卡 "},
    {100200, "开始调用M1写卡 ", "结束调用M1写卡 "},
    {100210, "开始调用M1卡下电 ", "结束调用M1卡下电 "},
    {100260, "开始调用准账户硬件钱包信息查询接口", "结束调用准账户硬件钱包信息查询接口"},
    {170010, nullptr, "结束调用钱包开立初始化接口 "},
    {170030, nullptr, "结束调用钱包充值初始化接口 "},
    {170050, nullptr, "结束调用钱包充值开始接口 "},
    {170060, nullptr, "结束调用钱包充值结束接口 "},
    {170070, nullptr, "结束调用获取SEID接口 "},
    {170080, nullptr, "结束调用获取硬件钱包信息接口 "},
    {170090, nullptr, "结束调用获取P10签名接口 "},
    {170100, nullptr, "结束调用执行APDU指令接口 "},
    {170110, nullptr, "结束硬件钱包注销初始化接口 "},
    {170120, nullptr, "结束硬件钱包提现初始化接口 "},
    {170130, nullptr, "结束硬件钱包同步初始化接口 "},
    {200010, "开始调用非国转国密接口 ", "结束调用非国转国密接口 "},
    {200020, "开始调用读取DES加密密码接口 ", "结束调用读取DES加密密码接口 "},
    {200030, "开始调用写入设备编号接口 ", "结束调用写入设备编号接口 "},
    {210010, nullptr, "结束调用打开OBU设备接口 "},
    {210020, nullptr, "结束调用读取OBU设备系统信息接口 "},
    {210030, nullptr, "结束调用OBU设备写入车辆信息接口 "},
    {210040, nullptr, "结束调用关闭OBU设备接口 "},
};

const LogPair* FindLogPair(int number) {
  for (const auto& p : kHandlerLogs) {
    if (p.number == number) return &p;
  }
  return nullptr;
}

enum class Lifetime { kFree, kKeep, kFreeIfCinc, kFreeIfCincPrinter };

Lifetime LibraryLifetime(int number) {
  switch (number) {
    case 100080:
    case 100090:
    case 100100:
    case 100110:
    case 100120:
    case 100140:
    case 100150:
    case 170010:
    case 170030:
    case 170100:
    case 170110:
    case 170120:
    case 170130:
    case 210010:
    case 240010:
      return Lifetime::kKeep;
    case 700010:
    case 700020:
    case 700030:
    case 700040:
    case 700090:
      return Lifetime::kFreeIfCinc;
    case 290010:
      return Lifetime::kFreeIfCincPrinter;
    default:
      return Lifetime::kFree;
  }
}

bool IsUnset(const std::string& s) { return s.empty() || s == "null"; }

void SplitMethod(const std::string& method, std::string& type, std::string& number) {
  type = method.substr(0, 3);
  number = method.size() > 3 ? method.substr(3) : std::string();
}

}  // namespace

bool RerouteByDeviceMode(JsonValue& request) {
  const std::string method = request.get("InvokeMethod").toString();
  std::string type, numberText;
  SplitMethod(method, type, numberText);
  std::unique_ptr<CDeviceConfig> config = ReadDeviceConfigForCall(type);
  if (!config) {
    request.member("ReturnCode").assignString(kDeviceConfigMissingCode);
    SetText(request, "ReturnMessage", LookupReturnMessageUtf8(kDeviceConfigMissingValue));
    return false;
  }
  const int mode = DecimalPrefix(config->DevMode);
  WriteLog('T', "device mode:nDevMode [%d]", mode);
  config.reset();
  if (mode != 2) return true;

  const int number = DecimalPrefix(numberText);
  const bool pinPad = number >= 200010 && number <= 200110 && number % 10 == 0;
  if (number == 700010) {
    const std::string printType = request.get("RequestPrintType").toString();
    std::string next = printType == "0" ? "130300" : printType == "2" ? "130480" : "";
    std::string rewritten = "SCD" + next;
    WriteLog('T', "智能柜台模式[%d], 接口[%s]转为[%s]", mode, method.c_str(), rewritten.c_str());
    SetText(request, "InvokeMethod", rewritten);
    SetText(request, "RequestDirection", "0");
  } else if (!(pinPad || number == 400010 || number == 600010 || number == 600020)) {
    return true;
  }
  WriteLog('T', "智能柜台模式[%d], 接口[%s]调用智能柜台动态库", mode, method.c_str());
  SetText(request, "RequestBrand", "YHUA");
  return true;
}

platform::ModuleHandle LoadDeviceLibrary(const std::string& operationKey, std::string deviceType,
                                         const std::string& programDir, JsonValue& request,
                                         CDeviceConfig& config) {
  const int tid = platform::CurrentThreadId();
  std::string brandText = request.get("RequestBrand").toString();
  if (deviceType == "CNA" || deviceType == "TOK") brandText = deviceType;
  if (!IsUnset(brandText) && brandText != "0") config.Name = brandText;
  if (operationKey == "DEV290010") deviceType = request.get("DeviceType").toString();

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
  std::string family = "COMM";
  if (config.Name == "CENT") {
    const int pinNumber = operationKey.rfind("PIN", 0) == 0 ? DecimalPrefix(operationKey.substr(3)) : 0;
    if (operationKey == "PIN200010" || operationKey == "PIN200020")
      family = "FGM";
    else if (pinNumber >= 200030 && pinNumber <= 200110 && pinNumber % 10 == 0)
      family = "GM";
    else if (operationKey == "DEV290010" && deviceType == "PIN")
      family = "GM";
  }
  config.Library = family;
  WriteLog('T', "结束加载国密和非国密动态库 ");

  Mutex& lock = DeviceLibraryLock();
  if (lock.LockInfinite() != 0) {
    SetReturn(request, kLibraryLoadFailedCode, kLibraryLoadFailedText);
    WriteLog('T', "Thread ID:[%d] get dll's lock fail! [%d]", tid, __LINE__);
    return nullptr;
  }
  WriteLog('T', "Thread ID:[%d] get dll's lock success! [%d]", tid, __LINE__);
  if (config.Name == "0" && deviceType == "TWA") config.Name = "TWA";

  // Brand and device type become a folder and a file name: plain names only.
  if (!IsPlainBrandCode(config.Name) || !IsPlainDeviceType(deviceType)) {
    lock.Unlock();
    SetReturn(request, kDeviceConfigWrongCode, kDeviceConfigWrongText);
    WriteLog('T', "current dll name is: [%s]", config.Name.c_str());
    return nullptr;
  }
  const std::string folder = programDir + "/" + config.Name + "/";
  const int number = DecimalPrefix(operationKey.size() > 3 ? operationKey.substr(3) : std::string());
  const bool sbk = number == 100080 || number == 100090 || number == 100150 || number == 100160;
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
  platform::LoadResult loaded = platform::LoadSharedLibrary(path);
  platform::SetCurrentDirectory(programDir);
  lock.Unlock();
  WriteLog('T', "Thread ID:[%d] free dll's lock success! load dll finished! [%d]", tid, __LINE__);

  if ((IsUnset(config.Name) || config.Name == "0") && deviceType != "SCD") {
    SetReturn(request, kDeviceConfigWrongCode, kDeviceConfigWrongText);
    WriteLog('T', "current dll name is: [%s]", config.Name.c_str());
    platform::FreeSharedLibrary(loaded.module);
    return nullptr;
  }
  if (!loaded.module) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
      SetReturn(request, kLibraryAbsentCode, kLibraryAbsentText);
      WriteLog('T', "dll file [%s] not exist", path.c_str());
    } else {
      SetReturn(request, kLibraryLoadFailedCode, kLibraryLoadFailedText);
      WriteLog('T', "load file [%s] fail: %s", path.c_str(), loaded.errorText.c_str());
    }
    SetText(request, "ErrorCode", std::to_string(loaded.errorCode));
    return nullptr;
  }
  return loaded.module;
}

void CallDeviceFunction(JsonValue& request) {
  if (!RerouteByDeviceMode(request)) return;
  const std::string method = request.get("InvokeMethod").toString();
  std::string type, numberText;
  SplitMethod(method, type, numberText);
  std::unique_ptr<CDeviceConfig> config = ReadDeviceConfigForCall(type);
  if (!config) {
    SetText(request, "ReturnCode", kDeviceConfigMissingCode);
    SetText(request, "ReturnMessage",
            IsReplyConversionExempt(method) ? LookupReturnMessageUtf8(kDeviceConfigMissingValue)
                                            : LookupReturnMessage(kDeviceConfigMissingValue));
    return;
  }
  const std::string programDir = GetModuleDir();
  platform::ModuleHandle module = LoadDeviceLibrary(method, type, programDir, request, *config);
  if (!module) {
    std::printf("cmd %s error_id %lu\n", numberText.c_str(), static_cast<unsigned long>(errno));
    return;
  }

  WriteLog('T', "DLL 开始调用厂商库函数 ");
  const int number = DecimalPrefix(numberText);
  if (number == 180010 || number == 180030) {
    if (number == 180010)
      RunScan(module, request);
    else
      ListScanners(module, request);
  } else if (const HandlerEntry* entry = FindDeviceHandler(number)) {
    const LogPair* logs = FindLogPair(number);
    if (logs && logs->before) WriteLogText('T', logs->before);
    if (entry->row)
      RunVendorCall(*entry->row, module, request, *config);
    else
      entry->handler(module, request, *config, programDir);

    bool free = true;
    switch (LibraryLifetime(number)) {
      case Lifetime::kFree:
        break;
      case Lifetime::kKeep:
        free = false;
        break;
      case Lifetime::kFreeIfCinc:
        free = config->Name == "CINC";
        break;
      case Lifetime::kFreeIfCincPrinter:
        free = config->Name == "CINC" && request.get("DeviceType").toString() == "PRT";
        break;
    }
    if (free) {
      if (LibraryLifetime(number) != Lifetime::kFree)
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
      platform::FreeSharedLibrary(module);
    }
    if (logs && logs->after) WriteLogText('T', logs->after);
  } else {
    SetReturn(request, kNoSuchMethodCode, kNoSuchMethodText);
    platform::FreeSharedLibrary(module);
  }
  WriteLog('T', "call function finished, Response code is  [%s]",
           request.get("ReturnCode").toString().c_str());
}
