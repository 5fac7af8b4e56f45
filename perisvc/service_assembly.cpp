/*
 * Fills the method registry that the request router works from. The service's own methods go in
 * first, as functions and lambdas bound to the terminal object and the registry, followed by the
 * table of each device family. One method, DEV290010, is routed a second time by a code inside its
 * JSON text and can end up at a device library, which it finds through the same registry.
 */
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
  // RequestInjson is a text that itself holds JSON, so it needs a parse of its own. The copy
  // serves only to read FunctionCode; the branches below get the original request.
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
    // The lookup happens with each such request and not when the route is added, because the
    // device entries enter the registry only after the service's own.
    CallDeviceFunction(request, registry.FindDevice(290010), registry);
  }
}

}  // namespace

void AddServiceMethods(MethodRegistry& registry, TerminalIdentity& terminal) {
  using Kind = MethodRoute::Kind;
  // The DEV290010 lambda keeps this pointer and the TER lambdas keep a reference to terminal. Both
  // objects must therefore stay at their addresses for as long as the entries can be called.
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

// A family is reachable only through its line here, so a new table needs one as well.
void AddDeviceMethods(MethodRegistry& registry) {
  registry.Add(ProbeMethods());
  registry.Add(ScannerMethods());
  registry.Add(CameraFingerprintMethods());
  registry.Add(CounterTerminalMethods());
  registry.Add(HardwareWalletMethods());
  registry.Add(IcCardMethods());
  registry.Add(IdCardMethods());
  registry.Add(JsonPassThroughMethods());
  registry.Add(LockBoxMethods());
  registry.Add(NoteCounterMethods());
  registry.Add(PdaMethods());
  registry.Add(PinPadMethods());
  registry.Add(PrinterMethods());
  registry.Add(SmartCounterMethods());
  registry.Add(SmartCounterDeviceMethods());
  registry.Add(StripeVehicleQueueMethods());
}

// Members are initialised in the order of their declaration, so registry_ exists, still empty,
// when router_ is built over it. The entries follow in the body.
ServiceAssembly::ServiceAssembly(const platform::MachineFacts& machine)
    : terminal_(machine, ProcessorIdState::Process()),
      router_(registry_, ServiceHubSettings().responseLogSwitch) {
  AddServiceMethods(registry_, terminal_);
  AddDeviceMethods(registry_);
}
