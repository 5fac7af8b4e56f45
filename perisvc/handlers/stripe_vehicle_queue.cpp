#include "perisvc/handlers/stripe_vehicle_queue.h"

#include <algorithm>

#include "perisvc/config/device_config.h"
#include "perisvc/core/json_value.h"
#include "perisvc/core/request_members.h"
#include "perisvc/core/service_log.h"
#include "perisvc/core/text_codec.h"
#include "perisvc/handlers/handler_support.h"

namespace {

using namespace handlers;

using Failure = VendorCallRow::Failure;

// The serial settings open every stripe and vehicle-unit function.
#define SERIAL int, const char*, int, int
#define SERIAL_ARGS(c) (c).Port, (c).ExtPort.c_str(), (c).BaudRate, (c).TimeOut

constexpr size_t kTrackArea = 256;
constexpr size_t kTrackInputArea = 2048;
constexpr size_t kQueueReplyArea = 10240;

void Log(const char* line) { WriteLogText('T', line); }

// The member's text in the ANSI code page; false when it does not fit an
// input area of `area` bytes together with its NUL.
bool AnsiFits(const JsonValue& request, const char* member, size_t area, std::string& out) {
  out = Utf8ToAnsi(Text(request, member));
  return out.size() + 1 <= area;
}

// Readers report the field separator as an apostrophe or a greater-than sign;
// the page always gets an equals sign.
std::string WithEqualsSeparators(std::string track) {
  std::replace(track.begin(), track.end(), '\'', '=');
  std::replace(track.begin(), track.end(), '>', '=');
  return track;
}

const VendorArg kPort = ConfigInt(&CDeviceConfig::Port);
const VendorArg kExtPort = ConfigText(&CDeviceConfig::ExtPort);
const VendorArg kBaudRate = ConfigInt(&CDeviceConfig::BaudRate);
const VendorArg kTimeOut = ConfigInt(&CDeviceConfig::TimeOut);

std::vector<VendorArg> WithSerial(std::vector<VendorArg> rest) {
  std::vector<VendorArg> args = {kPort, kExtPort, kBaudRate, kTimeOut};
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

VendorCallRow ObuRow(const char* function, std::vector<VendorArg> rest, const char* successText,
                     const char* openLog = nullptr) {
  VendorCallRow row{function, WithSerial(std::move(rest)), successText};
  row.openLog = openLog;
  return row;
}

const VendorCallRow kObuOpen = ObuRow("OBU_Open", {}, "OBU设备打开成功");
const VendorCallRow kObuReadSysInfo = ObuRow("OBU_ReadSysInfo",
                                             {
                                                 OutBuffer(17, "RespOBUNo"),
                                                 OutBuffer(3, "RespContractVersion"),
                                                 OutBuffer(9, "RespContractSignedDate"),
                                                 OutBuffer(9, "RespContractExpiredDate"),
                                                 OutBuffer(3, "RespCompositionType"),
                                             },
                                             "读取OBU设备系统信息成功", "开始调用读取OBU设备系统信息接口 ");
const VendorCallRow kObuClose = ObuRow("OBU_Close", {}, "OBU设备关闭成功");

}  // namespace

void Invoke_MS_ReadCard(ModuleHandle module, JsonValue& request, CDeviceConfig& config, const std::string&) {
  constexpr const char* kClose = "结束调用读磁条接口 ";
  Log("开始调用读磁条接口 ");
  VendorFunction<int(SERIAL, int, int, char*, char*)> fn(module, "MS_ReadCard");
  if (!fn) {
    SetReturn(request, "-97", kMissingFunctionText);
    return Log(kClose);
  }
  const int mode = Int(request, "RequestMode");
  const int charSet = Int(request, "RequestCharSet");
  Area track2(kTrackArea), track3(kTrackArea);
  const int r = fn(SERIAL_ARGS(config), mode, charSet, track2.get(), track3.get());
  // This answer skips the reply conversion: every text must already be UTF-8.
  if (r != 0) {
    SetVendorFailure(request, r, Failure::kRetCodeUtf8);
    return Log(kClose);
  }
  SetText(request, "RespondTrack2", AnsiToUtf8(WithEqualsSeparators(track2.text())));
  SetText(request, "RespondTrack3", AnsiToUtf8(WithEqualsSeparators(track3.text())));
  Succeed(request, "读磁条成功");
  Log(kClose);
}

void Invoke_MS_WriteCard(ModuleHandle module, JsonValue& request, CDeviceConfig& config, const std::string&) {
  constexpr const char* kClose = "结束调用写磁条接口 ";
  Log("开始调用写磁条接口 ");
  VendorFunction<int(SERIAL, int, int, const char*, const char*)> fn(module, "MS_WriteCard");
  if (!fn) {
    SetReturn(request, "-97", kMissingFunctionText);
    return Log(kClose);
  }
  const int mode = Int(request, "RequestMode");
  const int charSet = Int(request, "RequestCharSet");
  // A track cut short would be written to the card as it stands, so an
  // overlong one is refused.
  std::string track2, track3;
  if (!AnsiFits(request, "RequestTrack2", kTrackInputArea, track2) ||
      !AnsiFits(request, "RequestTrack3", kTrackInputArea, track3)) {
    SetReturn(request, kInputTooLongCode, kTrackTooLongText);
    return Log(kClose);
  }
  const int r = fn(SERIAL_ARGS(config), mode, charSet, track2.c_str(), track3.c_str());
  if (r != 0)
    SetVendorFailure(request, r, Failure::kRetCodeUtf8);
  else
    Succeed(request, "写磁条成功");
  Log(kClose);
}

void Invoke_OBU_WriteVehicleInfo(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                                 const std::string&) {
  Log("开始调用OBU设备写入车辆信息接口 ");
  using T = const char*;
  VendorFunction<int(SERIAL, T, T, T, T, T, T, T, T, T, T, T, T, T, T, T)> fn(module, "OBU_WriteVehicleInfo");
  if (!fn) return SetReturn(request, "-97", kMissingFunctionText);
  std::string plateNo, plateColor, specificInfo;
  if (!AnsiFits(request, "ReqPlateNO", 30, plateNo) || !AnsiFits(request, "ReqPlateColor", 10, plateColor) ||
      !AnsiFits(request, "ReqVehicleSpacificInfo", 100, specificInfo))
    return SetReturn(request, kInputTooLongCode, kVehicleInfoTooLongText);
  // The numeric-looking members go to the library as texts.
  const std::string userType = Text(request, "ReqUserType");
  const std::string vehicleClass = Text(request, "ReqVehicleClass");
  const std::string length = Text(request, "ReqVehicleLength");
  const std::string width = Text(request, "ReqVehicleWidth");
  const std::string height = Text(request, "ReqVehicleHeigth");
  const std::string wheels = Text(request, "ReqVehicleWheels");
  const std::string axles = Text(request, "ReqVehicleAxles");
  const std::string wheelBases = Text(request, "ReqVehicleWheelBases");
  const std::string weightLimits = Text(request, "ReqVehicleWeightLimits");
  const std::string engineNumber = Text(request, "ReqVehicleEngineNumber");
  const std::string signedDate = Text(request, "ReqContractSignedDate");
  const std::string expiredDate = Text(request, "ReqContractExpiredDate");
  const int r = fn(SERIAL_ARGS(config), plateNo.c_str(), plateColor.c_str(), userType.c_str(),
                   vehicleClass.c_str(), length.c_str(), width.c_str(), height.c_str(), wheels.c_str(),
                   axles.c_str(), wheelBases.c_str(), weightLimits.c_str(), specificInfo.c_str(),
                   engineNumber.c_str(), signedDate.c_str(), expiredDate.c_str());
  if (r != 0) return SetVendorFailure(request, r, Failure::kRetCode);
  Succeed(request, "OBU设备写入车辆信息成功");
}

void Invoke_IQS_SendtoQuemach(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                              const std::string&) {
  constexpr const char* kClose = "结束调用智能排队系统接口";
  Log("开始调用智能排队系统接口");
  VendorFunction<int(const char*, int, const char*, char*)> fn(module, "IQS_SendtoQuemach");
  if (!fn) {
    SetReturn(request, "-97", kMissingFunctionText);
    return Log(kClose);
  }
  const std::string portText = Text(request, "RequestPort");
  const int port =
      portText == "null" || portText.empty() || portText == "0" ? kDefaultQueuePort : DecimalPrefix(portText);
  const std::string injson = Text(request, "Requestinjson");
  Area reply(kQueueReplyArea);
  const int r = fn(config.RequestIP.c_str(), port, injson.c_str(), reply.get());
  std::string text = reply.text();
  WriteLog('T', "IQS dll return json：[%s]", text.c_str());
  WriteLog('T', "IQS dll return json's length：[%d]", static_cast<int>(text.size()));
  // The machine puts a header before its JSON. The answer's serialiser escapes
  // strings itself, so the page's JSON reader gets the reply text back as it is.
  if (text.size() > kQueueReplyHeader) text.erase(0, kQueueReplyHeader);
  if (r != 0) {
    SetVendorFailure(request, r, Failure::kRetCode);
  } else {
    SetText(request, "ReturnMessage", "调用接口成功");
    request.member("ReturnCode").setInt(0);
  }
  request.removeMember("Requestinjson");
  SetText(request, "Respondoutjson", text);
  Log(kClose);
}

const std::vector<HandlerEntry>& StripeVehicleQueueHandlers() {
  static const std::vector<HandlerEntry> entries = {
      {160010, &Invoke_IQS_SendtoQuemach}, {210010, nullptr, &kObuOpen},
      {210020, nullptr, &kObuReadSysInfo}, {210030, &Invoke_OBU_WriteVehicleInfo},
      {210040, nullptr, &kObuClose},       {400010, &Invoke_MS_ReadCard},
      {400020, &Invoke_MS_WriteCard},
  };
  return entries;
}
