/*
 * Answers magnetic-stripe, vehicle-unit and queue-machine requests by calling the vendor library
 * with values from the configuration and the request, then writing the result into that same
 * request object. Calls whose arguments map straight onto request and answer members are constant
 * rows that name the function, its arguments and its texts. Reading a card and asking the queue
 * machine need work on the library's output, so they are functions. The table at the end joins
 * each method number to a function or to a row.
 */
#include "perisvc/handlers/stripe_vehicle_queue.h"

#include <algorithm>

#include "perisvc/config/device_config.h"
#include "perisvc/core/json_value.h"
#include "perisvc/core/request_members.h"
#include "perisvc/core/service_log.h"
#include "perisvc/core/text_codec.h"
#include "perisvc/handlers/handler_scope.h"

namespace {

using namespace handlers;

using Failure = VendorCallRow::Failure;

// The serial settings open every stripe and vehicle-unit function.
#define SERIAL int, const char*, int, int
// Expands to four arguments in the order of SERIAL, so the two must change together. The ExtPort
// pointer is borrowed from the configuration and stays good only while that string is unchanged.
#define SERIAL_ARGS(c) (c).Port, (c).ExtPort.c_str(), (c).BaudRate, (c).TimeOut

// MS_ReadCard is not told this size, so the area has to hold the longest track the library writes.
constexpr size_t kTrackArea = 256;
// Limit for each track text of MS_WriteCard; a longer one is refused with kInputTooLongCode.
constexpr int kTrackInputArea = 2048;
// Room for the queue machine's whole reply, header included; the size is not passed to the
// library.
constexpr size_t kQueueReplyArea = 10240;

// Readers report the field separator as an apostrophe or a greater-than sign;
// the page always gets an equals sign.
std::string WithEqualsSeparators(std::string track) {
  // Works on the track before its conversion to UTF-8: 6222'2512 and 6222>2512 both become
  // 6222=2512. In GBK the second byte of a character is 0x40 or higher, so replacing 0x27 and 0x3E
  // cannot damage one.
  std::replace(track.begin(), track.end(), '\'', '=');
  std::replace(track.begin(), track.end(), '>', '=');
  return track;
}

// Builds a row from the arguments that follow the serial settings. Only the opening log line is
// set here; the closing one comes from CloseLog in the method table.
VendorCallRow ObuRow(const char* function, std::vector<VendorArg> rest, const char* successText,
                     const char* openLog = "") {
  VendorCallRow row{function, PortHeadTimed(std::move(rest)), successText};
  row.trace = {openLog};
  return row;
}

const VendorCallRow kObuOpen = ObuRow("OBU_Open", {}, "OBU设备打开成功");
// The areas stand in the order of the library's parameters, so moving one would put its value
// under another member's name.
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

// A track or a vehicle text cut short would be written as it stands, so an
// overlong one is refused.
const VendorCallRow kMS_WriteCard{
    .function = "MS_WriteCard",
    .args = PortHeadTimed({RequestInt("RequestMode"), RequestInt("RequestCharSet"),
                           RequestAnsiWithin("RequestTrack2", kTrackInputArea),
                           RequestAnsiWithin("RequestTrack3", kTrackInputArea)}),
    .successText = "写磁条成功",
    .failure = Failure::kRetCodeUtf8,
    .refusalCode = kInputTooLongCode,
    .refusalText = kTrackTooLongText,
    .trace = {"开始调用写磁条接口 ", "结束调用写磁条接口 "},
};
// The numeric-looking members go to the library as texts.
const VendorCallRow kOBU_WriteVehicleInfo{
    .function = "OBU_WriteVehicleInfo",
    .args = PortHeadTimed(
        {RequestAnsiWithin("ReqPlateNO", 30), RequestAnsiWithin("ReqPlateColor", 10),
         RequestText("ReqUserType"), RequestText("ReqVehicleClass"), RequestText("ReqVehicleLength"),
         RequestText("ReqVehicleWidth"), RequestText("ReqVehicleHeigth"), RequestText("ReqVehicleWheels"),
         RequestText("ReqVehicleAxles"), RequestText("ReqVehicleWheelBases"),
         RequestText("ReqVehicleWeightLimits"), RequestAnsiWithin("ReqVehicleSpacificInfo", 100),
         RequestText("ReqVehicleEngineNumber"), RequestText("ReqContractSignedDate"),
         RequestText("ReqContractExpiredDate")}),
    .successText = "OBU设备写入车辆信息成功",
    .refusalCode = kInputTooLongCode,
    .refusalText = kVehicleInfoTooLongText,
    .trace = {"开始调用OBU设备写入车辆信息接口 "},
};

}  // namespace

void Invoke_MS_ReadCard(ModuleHandle module, JsonValue& request, CDeviceConfig& config, const std::string&) {
  HandlerScope scope(request, "开始调用读磁条接口 ", "结束调用读磁条接口 ");
  VendorFunction<int(SERIAL, int, int, char*, char*)> fn(module, "MS_ReadCard");
  // VendorFunction calls its pointer unchecked, so a library without the function has to end the
  // request here.
  if (!scope.Bound(fn)) return;
  const int mode = Int(request, "RequestMode");
  const int charSet = Int(request, "RequestCharSet");
  Area track2(kTrackArea), track3(kTrackArea);
  const int r = fn(SERIAL_ARGS(config), mode, charSet, track2.get(), track3.get());
  // This answer skips the reply conversion: every text must already be UTF-8.
  if (r != 0) return SetVendorFailure(request, r, Failure::kRetCodeUtf8);
  // Separators are replaced first, on the library's own bytes, and the result is converted
  // afterwards. A failed read returns above, so its answer gets neither track.
  SetText(request, "RespondTrack2", AnsiToUtf8(WithEqualsSeparators(track2.text())));
  SetText(request, "RespondTrack3", AnsiToUtf8(WithEqualsSeparators(track3.text())));
  Succeed(request, "读磁条成功");
}

// Takes the address from the configuration and the port from the request, not the serial settings
// the other functions here start with.
void Invoke_IQS_SendtoQuemach(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                              const std::string&) {
  HandlerScope scope(request, "开始调用智能排队系统接口", "结束调用智能排队系统接口");
  VendorFunction<int(const char*, int, const char*, char*)> fn(module, "IQS_SendtoQuemach");
  if (!scope.Bound(fn)) return;
  const std::string portText = Text(request, "RequestPort");
  // The texts "null" and "0" and an empty text all mean that the page named no port and give 8689.
  const int port =
      portText == "null" || portText.empty() || portText == "0" ? kDefaultQueuePort : DecimalPrefix(portText);
  const std::string injson = Text(request, "Requestinjson");
  Area reply(kQueueReplyArea);
  const int r = fn(config.RequestIP.c_str(), port, injson.c_str(), reply.get());
  // A copy, so that the log lines below show the reply with its header before it is cut off. A
  // reply of 20 bytes leaves 14 for the page, while one of 6 bytes or fewer is passed on whole.
  std::string text = reply.text();
  WriteLog('T', "IQS dll return json：[%s]", text.c_str());
  WriteLog('T', "IQS dll return json's length：[%d]", static_cast<int>(text.size()));
  // The machine puts a header before its JSON. The answer's serialiser escapes
  // strings itself, so the page's JSON reader gets the reply text back as it is.
  if (text.size() > kQueueReplyHeader) text.erase(0, kQueueReplyHeader);
  // Both branches go on to the lines below, so the page gets the machine's reply after a failure
  // too.
  if (r != 0) {
    SetVendorFailure(request, r, Failure::kRetCode);
  } else {
    SetText(request, "ReturnMessage", "调用接口成功");
    request.member("ReturnCode").setInt(0);
  }
  // The request object is also the answer; without this the page would get its own input back.
  request.removeMember("Requestinjson");
  SetText(request, "Respondoutjson", text);
}

const std::vector<MethodSpec>& StripeVehicleQueueMethods() {
  // Built on the first call and then shared. The entries hold addresses of the rows above, which
  // live as long as the program. Opening the vehicle unit asks for kKeep because later requests
  // work on the unit that one request opened.
  static const std::vector<MethodSpec> specs = {
      {160010, &Invoke_IQS_SendtoQuemach},
      MethodSpec{210010, nullptr, &kObuOpen}
          .CloseLog("结束调用打开OBU设备接口 ")
          .Lifetime(LibraryLifetime::kKeep),
      MethodSpec{210020, nullptr, &kObuReadSysInfo}.CloseLog("结束调用读取OBU设备系统信息接口 "),
      MethodSpec{210030, nullptr, &kOBU_WriteVehicleInfo}.CloseLog("结束调用OBU设备写入车辆信息接口 "),
      MethodSpec{210040, nullptr, &kObuClose}.CloseLog("结束调用关闭OBU设备接口 "),
      MethodSpec{400010, &Invoke_MS_ReadCard}
          .ReplyExempt("MSG")
          .Reroute(DevModeReroute::kSmartCounterLibrary),
      MethodSpec{400020, nullptr, &kMS_WriteCard}.ReplyExempt("MSG"),
  };
  return specs;
}
