#include "perisvc/handlers/note_counter.h"

#include "perisvc/config/device_config.h"
#include "perisvc/core/json_value.h"
#include "perisvc/core/request_members.h"
#include "perisvc/core/service_log.h"
#include "perisvc/handlers/handler_scope.h"

// Trace lines are written as format texts, so they reach the log in the ANSI
// code page like the service's other lines of its own.

namespace {

using namespace handlers;

using Failure = VendorCallRow::Failure;

// Every DCJ_ function starts with Port, ExtPort, BaudRate, TimeOut and MachineIP.
#define DCJ_HEAD int, const char*, int, int, const char*
#define DCJ_HEAD_ARGS(c) (c).Port, (c).ExtPort.c_str(), (c).BaudRate, (c).TimeOut, (c).MachineIP.c_str()

// Every DCJ_ function starts with Port, ExtPort, BaudRate, TimeOut and MachineIP.
std::vector<VendorArg> WithHead(std::vector<VendorArg> rest) {
  rest.insert(rest.begin(), ConfigText(&CDeviceConfig::MachineIP));
  return PortHeadTimed(std::move(rest));
}

constexpr const char* kStartBlueText = "开始生成蓝标文件";
constexpr const char* kStartYellowText = "结束生成蓝标文件，开始生成黄标文件";

const VendorCallRow kDCJ_SettingID{
    .function = "DCJ_SettingID",
    .args = WithHead({OutBuffer(128, "RespondDCJSettingID")}),
    .successText = "成功获取点钞机设备编号",
    .trace = {"开始调用获取点钞机设备编号接口", "结束调用获取点钞机设备编号接口"},
};
const VendorCallRow kDCJ_SettingID_QFJ{
    .function = "DCJ_SettingID",
    .args = WithHead({OutBuffer(32, "RespondQFJSettingID")}),
    .successText = "成功获取清分机设备编号",
    .trace = {"开始调用获取清分机设备编号接口", "结束调用获取清分机设备编号接口"},
};
const VendorCallRow kDCJ_Reset{
    .function = "DCJ_Reset",
    .args = WithHead({}),
    .successText = "重置点钞机设备接口成功",
    .trace = {"开始调用重置点钞机设备接口", "结束调用重置点钞机设备接口 "},
};
const VendorCallRow kDCJ_Reset_QFJ{
    .function = "DCJ_Reset",
    .args = WithHead({}),
    .successText = "重置清分机设备接口成功",
    .trace = {"开始调用重置清分机设备接口", "结束调用重置清分机设备接口 "},
};
// The serial-number area is half a megabyte: the engine takes its areas from
// the heap, never from the worker's stack.
const VendorCallRow kDCJ_GetCashInfo{
    .function = "DCJ_GetCashInfo",
    .args = WithHead({OutBuffer(2048, "RealCashList"), OutBuffer(2048, "CashCount"),
                      OutBuffer(2048, "CashSumAmt"), OutBuffer(524288, "GzhInfo")}),
    .successText = "获取钞票清点明细成功",
    .trace = {"开始调用获取钞票清点明细接口", "结束调用获取钞票清点明细接口"},
};

}  // namespace

// The flag picks the blue-label file (1) or ends it and starts the yellow one
// (any other value); only the success text depends on it here.
void Invoke_DCJ_Start(ModuleHandle module, JsonValue& request, CDeviceConfig& config, const std::string&) {
  HandlerScope scope(request, "开始调用开始获取/结束获取蓝标文件接口", "结束调用开始/结束获取蓝标文件接口");
  VendorFunction<int(DCJ_HEAD, int)> fn(module, "DCJ_Start");
  if (!scope.Bound(fn)) return;
  const int startFlag = Int(request, "StartFlag");
  const int r = fn(DCJ_HEAD_ARGS(config), startFlag);
  if (r != 0)
    SetVendorFailure(request, r, Failure::kRetCode);
  else
    Succeed(request, startFlag == 1 ? kStartBlueText : kStartYellowText);
}

// The upload status goes to the page whatever the result, so a failed upload
// still tells how far it came.
void Invoke_DCJ_UploadGzhFiles(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                               const std::string&) {
  HandlerScope scope(request, "开始调用上传冠字号文件接口", "结束调用上传冠字号文件接口");
  VendorFunction<int(DCJ_HEAD, char*, char*)> fn(module, "DCJ_UploadGzhFiles");
  if (!scope.Bound(fn)) return;
  Area status(5), fileNames(12288);
  const int r = fn(DCJ_HEAD_ARGS(config), status.get(), fileNames.get());
  SetText(request, "RespondUploadStatus", status.text());
  if (r != 0) {
    SetVendorFailure(request, r, Failure::kRetCode);
  } else {
    SetText(request, "RespondFsnFilesName", fileNames.text());
    Succeed(request, "结束生成冠字号蓝标文件并上传接口调用成功");
  }
}

const std::vector<MethodSpec>& NoteCounterMethods() {
  static const std::vector<MethodSpec> specs = {
      {190010, nullptr, &kDCJ_SettingID},
      {190020, &Invoke_DCJ_Start},
      {190030, nullptr, &kDCJ_Reset},
      {190040, nullptr, &kDCJ_GetCashInfo},
      {190050, &Invoke_DCJ_UploadGzhFiles},
      {190070, nullptr, &kDCJ_SettingID_QFJ},
      {190080, &Invoke_DCJ_Start},
      {190090, nullptr, &kDCJ_Reset_QFJ},
      {190100, nullptr, &kDCJ_GetCashInfo},
      {190110, &Invoke_DCJ_UploadGzhFiles},
  };
  return specs;
}
