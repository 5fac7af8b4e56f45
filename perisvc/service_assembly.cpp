#include "perisvc/service_assembly.h"

#include "perisvc/config/config_methods.h"
#include "perisvc/config/device_config.h"
#include "perisvc/core/json_value.h"
#include "perisvc/core/service_log.h"
#include "perisvc/dispatch/device_call.h"
#include "perisvc/dispatch/device_probe.h"
#include "perisvc/dispatch/scanner.h"
#include "perisvc/handlers/camera_fingerprint.h"
#include "perisvc/handlers/counter_terminal.h"
#include "perisvc/handlers/hardware_wallet.h"
#include "perisvc/handlers/ic_card.h"
#include "perisvc/handlers/id_card.h"
#include "perisvc/handlers/json_passthrough.h"
#include "perisvc/handlers/lock_box.h"
#include "perisvc/handlers/note_counter.h"
#include "perisvc/handlers/pda.h"
#include "perisvc/handlers/pin_pad.h"
#include "perisvc/handlers/printer.h"
#include "perisvc/handlers/smart_counter.h"
#include "perisvc/handlers/smart_counter_devices.h"
#include "perisvc/handlers/stripe_vehicle_queue.h"
#include "perisvc/transfer/download_tasks.h"
#include "perisvc/transfer/updater_link.h"

namespace {

// DEV290010: downloads and terminal information by FunctionCode, any other
// code goes to the device library.
void RouteDeviceInteraction(JsonValue& request, const MethodRegistry& registry) {
  JsonValue injson;
  injson.parse(request.get("RequestInjson").toString());
  const std::string code = injson.get("FunctionCode").toString();
  WriteLog('T', "开始调用设备交互通用接口,功能码为:[%s]", code.c_str());
  if (code == "DownLoad") {
    WriteLog('T', "开始调用下载柜外清固件包接口");
    StartDownloadTask(request);
  } else if (code == "CheckProc") {
    WriteLog('T', "开始调用查看柜外清固件包下载进度接口");
    QueryDownloadProgress(request);
  } else if (code == "CollectTerminalInfo") {
    WriteLog('T', "开始调用终端信息采集接口");
    HandleCollectTerminalInfo(request);
    WriteLog('T', "结束调用终端信息采集接口");
  } else {
    CallDeviceFunction(request, registry.FindDevice(290010), registry);
  }
}

}  // namespace

void AddServiceMethods(MethodRegistry& registry, TerminalIdentity& terminal) {
  using Kind = MethodRoute::Kind;
  const MethodRegistry* methods = &registry;
  registry.Add({
      PageMethod("MFG110010", Kind::kRegisterPage),
      PageMethod("MFG110020", Kind::kForwardToPage),
      ServiceMethod("INI900010", &HandleReadDeviceConfig).ReplyExempt(),
      ServiceMethod("INI900020", &HandleWriteDeviceConfigLocked).ReplyExempt(),
      ServiceMethod("INI900030", &HandleSetTerminalMode),
      ServiceMethod("INI900050", &HandleReadAllDeviceConfig),
      ServiceMethod("INI900060", &QueryDriverVersions),
      ServiceMethod("TER900030", [&terminal](JsonValue& r) { terminal.GetTerminalInfo(r); }).ReplyExempt(),
      ServiceMethod("TER900040", [&terminal](JsonValue& r) { terminal.GetOsInfo(r); }).ReplyExempt(),
      ServiceMethod("DEV290010", [methods](JsonValue& r) { RouteDeviceInteraction(r, *methods); }),
      ServiceMethod("MFG110030", &HandleDriverDownload),
  });
}

namespace {

using LL = LibraryLifetime;
constexpr auto kSmartCounter = DevModeReroute::kSmartCounterLibrary;

// What the device call does around each method.
MethodSpec WithFacts(MethodSpec s) {
  switch (s.number) {
    case 100010: return s.Logs("开始读取IC信息 ", "结束调用IC卡 ").ReplyExempt("ICC");
    case 100020: return s.Logs("开始调用生成ARQC原接口 ", "结束调用生成ARQC原接口 ");
    case 100060: return s.Logs("开始调用生成ARQC原接口 ", "结束调用生成ARQC原接口 ");
    case 100030: return s.Logs("开始调用执行写卡脚本原接口 ", "结束调用执行写卡脚本原接口 ");
    case 100070: return s.Logs("开始调用执行写卡脚本原接口 ", "结束调用执行写卡脚本原接口 ");
    case 100040: return s.Logs("开始调用读取交易明细接口 ", "结束调用读取交易明细接口 ");
    case 100080: return s.Logs("开始调用读取社保IC卡基本信息步骤1 ", "结束调用读取社保IC卡基本信息步骤1 ").Lifetime(LL::kKeep).SocialSecurityLibrary();
    case 100090: return s.Logs("开始调用读取社保IC卡基本信息步骤2 ", "结束调用读取社保IC卡基本信息步骤2 ").Lifetime(LL::kKeep).SocialSecurityLibrary();
    case 100100: return s.Logs("开始调用打开串口接口 ", "结束调用打开串口接口 ").Lifetime(LL::kKeep);
    case 100110: return s.Logs("开始调用关闭串口接口 ", "结束调用关闭串口接口 ").Lifetime(LL::kKeep);
    case 100120: return s.Logs("开始调用上电接口 ", "结束调用上电接口 ").Lifetime(LL::kKeep);
    case 100130: return s.Logs("开始调用下电接口 ", "结束调用下电接口 ");
    case 100140: return s.Logs("开始调用发送APDU指令接口 ", "结束调用发送APDU指令接口 ").Lifetime(LL::kKeep);
    case 100150: return s.Logs("开始调用读取社保IC卡卡信息步骤1 ", "结束调用读取社保IC卡卡信息步骤1 ").Lifetime(LL::kKeep).SocialSecurityLibrary();
    case 100160: return s.Logs("开始调用读取社保IC卡卡信息步骤2 ", "结束调用读取社保IC卡卡信息步骤2 ").SocialSecurityLibrary();
    case 100170: return s.Logs("开始调用M1卡激活 ", "结束调用M1卡激活 ");
    case 100180: return s.Logs("开始调用M1卡认证扇区 ", "结束调用M1卡认证扇区 ");
    case 100190: return s.Logs("开始调用M1读卡 ", "结束调用M1读卡 ");
    case 100200: return s.Logs("开始调用M1写卡 ", "结束调用M1写卡 ");
    case 100210: return s.Logs("开始调用M1卡下电 ", "结束调用M1卡下电 ");
    case 100260: return s.Logs("开始调用准账户硬件钱包信息查询接口", "结束调用准账户硬件钱包信息查询接口");
    case 170010: return s.Logs(nullptr, "结束调用钱包开立初始化接口 ").Lifetime(LL::kKeep);
    case 170030: return s.Logs(nullptr, "结束调用钱包充值初始化接口 ").Lifetime(LL::kKeep);
    case 170050: return s.Logs(nullptr, "结束调用钱包充值开始接口 ");
    case 170060: return s.Logs(nullptr, "结束调用钱包充值结束接口 ");
    case 170070: return s.Logs(nullptr, "结束调用获取SEID接口 ");
    case 170080: return s.Logs(nullptr, "结束调用获取硬件钱包信息接口 ");
    case 170090: return s.Logs(nullptr, "结束调用获取P10签名接口 ");
    case 170100: return s.Logs(nullptr, "结束调用执行APDU指令接口 ").Lifetime(LL::kKeep);
    case 170110: return s.Logs(nullptr, "结束硬件钱包注销初始化接口 ").Lifetime(LL::kKeep);
    case 170120: return s.Logs(nullptr, "结束硬件钱包提现初始化接口 ").Lifetime(LL::kKeep);
    case 170130: return s.Logs(nullptr, "结束硬件钱包同步初始化接口 ").Lifetime(LL::kKeep);
    case 200010: return s.Logs("开始调用非国转国密接口 ", "结束调用非国转国密接口 ").Cent("PIN", CentFamily::kFgm).Reroute(kSmartCounter);
    case 200020: return s.Logs("开始调用读取DES加密密码接口 ", "结束调用读取DES加密密码接口 ").Cent("PIN", CentFamily::kFgm).Reroute(kSmartCounter);
    case 200030: return s.Logs("开始调用写入设备编号接口 ", "结束调用写入设备编号接口 ").Cent("PIN", CentFamily::kGm).Reroute(kSmartCounter);
    case 200040: case 200050: case 200060: case 200070: case 200080: case 200090: case 200100: case 200110:
      return s.Cent("PIN", CentFamily::kGm).Reroute(kSmartCounter);
    case 210010: return s.Logs(nullptr, "结束调用打开OBU设备接口 ").Lifetime(LL::kKeep);
    case 210020: return s.Logs(nullptr, "结束调用读取OBU设备系统信息接口 ");
    case 210030: return s.Logs(nullptr, "结束调用OBU设备写入车辆信息接口 ");
    case 210040: return s.Logs(nullptr, "结束调用关闭OBU设备接口 ");
    case 240010: return s.Lifetime(LL::kKeep);
    case 290010: return s.Lifetime(LL::kFreeIfCincPrinter).LibraryTypeFromRequest("DEV").Cent("DEV", CentFamily::kGmForPinDevice);
    case 300210: return s.ReplyExempt("MPN");
    case 300220: return s.ReplyExempt("MPN");
    case 400010: return s.ReplyExempt("MSG").Reroute(kSmartCounter);
    case 400020: return s.ReplyExempt("MSG");
    case 500010: return s.ReplyExempt("IDD");
    case 500020: return s.ReplyExempt("IDD");
    case 600010: return s.ReplyExempt("FNG").Reroute(kSmartCounter);
    case 600020: return s.ReplyExempt("FNG").Reroute(kSmartCounter);
    case 700010: return s.Lifetime(LL::kFreeIfCinc).Reroute(DevModeReroute::kSmartCounterPrint);
    case 700020: case 700030: case 700040: case 700090: return s.Lifetime(LL::kFreeIfCinc);
    default: return s;
  }
}

void AddFamily(MethodRegistry& registry, const std::vector<HandlerEntry>& entries) {
  for (const HandlerEntry& e : entries) {
    MethodSpec s;
    s.number = e.number;
    s.handler = e.handler;
    s.row = e.row;
    registry.Add(WithFacts(std::move(s)));
  }
}

}  // namespace

void AddDeviceMethods(MethodRegistry& registry) {
  registry.Add(ProbeMethods());
  registry.Add(ScannerMethods());
  AddFamily(registry, CameraFingerprintHandlers());
  AddFamily(registry, CounterTerminalHandlers());
  AddFamily(registry, HardwareWalletHandlers());
  AddFamily(registry, IcCardHandlers());
  AddFamily(registry, IdCardHandlers());
  AddFamily(registry, JsonPassThroughHandlers());
  AddFamily(registry, LockBoxHandlers());
  AddFamily(registry, NoteCounterHandlers());
  AddFamily(registry, PdaHandlers());
  AddFamily(registry, PinPadHandlers());
  AddFamily(registry, PrinterHandlers());
  AddFamily(registry, SmartCounterHandlers());
  AddFamily(registry, SmartCounterDeviceHandlers());
  AddFamily(registry, StripeVehicleQueueHandlers());
}

ServiceAssembly::ServiceAssembly(const platform::MachineFacts& machine)
    : terminal_(machine, ProcessorIdState::Process()),
      router_(registry_, ServiceHubSettings().responseLogSwitch) {
  AddServiceMethods(registry_, terminal_);
  AddDeviceMethods(registry_);
}
