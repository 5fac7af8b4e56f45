#include "perisvc/handlers/ic_card.h"

#include "perisvc/config/device_config.h"
#include "perisvc/core/json_value.h"
#include "perisvc/core/request_members.h"
#include "perisvc/core/service_log.h"
#include "perisvc/core/text_codec.h"
#include "perisvc/handlers/handler_support.h"

namespace {

using namespace handlers;

// The M1 methods have their own wording for a missing function.
constexpr const char* kM1MissingText = "指针指向函数首地址失败";

using Failure = VendorCallRow::Failure;

// Every IC function starts with Port, ExtPort, BaudRate and TimeOut.
#define IC_HEAD int, const char*, int, int
#define IC_HEAD_ARGS(c) (c).Port, (c).ExtPort.c_str(), (c).BaudRate, (c).TimeOut

// A page that leaves the card type out means the contact card (1).
int CardType(const JsonValue& request) {
  std::string t = Text(request, "RequestCardType");
  return t.empty() || t == "null" ? 1 : DecimalPrefix(t);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;  // readers treat stray characters as zero nibbles
}

// Hex text into `area` (zeroed, `size` bytes) followed by a NUL; false when the
// bytes and their NUL do not fit.
bool HexIntoArea(const std::string& hex, Area& area, size_t size) {
  const size_t count = (hex.size() + 1) / 2;
  if (count + 1 > size) return false;
  for (size_t i = 0; i < count; ++i) {
    int high = HexValue(hex[2 * i]);
    int low = 2 * i + 1 < hex.size() ? HexValue(hex[2 * i + 1]) : 0;
    area.get()[i] = static_cast<char>(high << 4 | low);
  }
  return true;
}

const VendorArg kPort = ConfigInt(&CDeviceConfig::Port);
const VendorArg kExtPort = ConfigText(&CDeviceConfig::ExtPort);
const VendorArg kBaudRate = ConfigInt(&CDeviceConfig::BaudRate);
const VendorArg kTimeOut = ConfigInt(&CDeviceConfig::TimeOut);

std::vector<VendorArg> WithHead(std::vector<VendorArg> rest) {
  std::vector<VendorArg> args = {kPort, kExtPort, kBaudRate, kTimeOut};
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

// Shared by 100020 and 100060: they differ in the application-data area and in
// the failure text.
void GenArqc(ModuleHandle module, JsonValue& request, CDeviceConfig& config, size_t appDataSize,
             const char* fixedFailure) {
  VendorFunction<int(IC_HEAD, int*, const char*, const char*, int*, char*, char*)> fn(module, "IC_GenARQC");
  if (!fn) return SetReturn(request, "-97", kMissingFunctionText);
  int icType = Int(request, "RequestIcType");
  const std::string aids = Text(request, "RequestAIDlist");
  const std::string txData = Text(request, "RequestTxData");
  int length = 2048;
  Area arqc(2048), appData(appDataSize);
  int r = fn(IC_HEAD_ARGS(config), &icType, aids.c_str(), txData.c_str(), &length, arqc.get(), appData.get());
  if (r != 0)
    return SetVendorFailure(request, r, fixedFailure ? Failure::kFixed : Failure::kRetCode, fixedFailure);
  SetText(request, "RespondARQC", arqc.text());
  SetText(request, "RespondIcc_appdata", appData.text());
  Succeed(request, "生成ARQC成功");
}

}  // namespace

void Invoke_IC_GetInfo(ModuleHandle module, JsonValue& request, CDeviceConfig& config, const std::string&) {
  VendorFunction<int(IC_HEAD, int*, const char*, const char*, int*, char*)> fn(module, "IC_GetInfo");
  if (!fn) return SetReturn(request, "-97", kMissingFunctionText);
  int icType = Int(request, "RequestIcType");
  const std::string aids = Text(request, "RequestAIDlist");
  const std::string tags = Text(request, "RequestTaglist");
  int length = 2048;
  Area out(2048);
  int r = fn(IC_HEAD_ARGS(config), &icType, aids.c_str(), tags.c_str(), &length, out.get());
  // This method's answer skips the reply conversion: every text must already be UTF-8.
  if (r != 0) return SetVendorFailure(request, r, Failure::kRetCodeUtf8);
  WriteLog('T', "before convertutf8 %s", out.data());
  const std::string info = AnsiToUtf8(out.text());
  WriteLog('T', "after convertutf8 %s", info.c_str());
  SetText(request, "RespondUserInfo", info);
  Succeed(request, "读IC卡信息成功");
}

void Invoke_IC_GenARQC(ModuleHandle module, JsonValue& request, CDeviceConfig& config, const std::string&) {
  GenArqc(module, request, config, 40980, nullptr);
}

void Invoke_IC_GenARQC_Ex(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                          const std::string&) {
  GenArqc(module, request, config, 4098, "生成ARQC失败");
}

void Invoke_IC_CtlScriptData(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                             const std::string&) {
  VendorFunction<int(IC_HEAD, int*, const char*, const char*, int*, char*, char*)> fn(module,
                                                                                      "IC_CtlScriptData");
  if (!fn) return SetReturn(request, "-97", kMissingFunctionText);
  int icType = Int(request, "RequestIcType");
  const std::string txData = Text(request, "RequestTxData");
  const std::string arpc = Text(request, "RequestARPC");
  int length = 2048;
  Area tc(2048), script(2048);
  int r = fn(IC_HEAD_ARGS(config), &icType, txData.c_str(), arpc.c_str(), &length, tc.get(), script.get());
  if (r != 0) return SetVendorFailure(request, r, Failure::kRetCode);
  SetText(request, "RespondTC", tc.text());
  SetText(request, "RespondScriptResult", script.text());
  Succeed(request, "执行写卡脚本成功");
}

// The same export as 100030, declared by newer libraries with the application
// data as an eleventh argument.
void Invoke_IC_CtlScriptData_Ex(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                                const std::string&) {
  VendorFunction<int(IC_HEAD, int*, const char*, const char*, int*, char*, char*, const char*)> fn(
      module, "IC_CtlScriptData");
  if (!fn) return SetReturn(request, "-97", kMissingFunctionText);
  int icType = Int(request, "RequestIcType");
  const std::string txData = Text(request, "RequestTxData");
  const std::string arpc = Text(request, "RequestARPC");
  const std::string appData = Text(request, "RequestIcc_appdata");
  int length = 2048;
  Area tc(2048), script(20480);
  int r = fn(IC_HEAD_ARGS(config), &icType, txData.c_str(), arpc.c_str(), &length, tc.get(), script.get(),
             appData.c_str());
  if (r != 0) return SetVendorFailure(request, r, Failure::kFixed, "执行写卡脚本失败");
  SetText(request, "RespondTC", tc.text());
  SetText(request, "RespondScriptResult", script.text());
  Succeed(request, "执行写卡脚本成功");
}

void Invoke_IC_GetTranDeta(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                           const std::string&) {
  VendorFunction<int(IC_HEAD, int*, const char*, int*, char*)> fn(module, "IC_GetTranDeta");
  if (!fn) return SetReturn(request, "-97", kMissingFunctionText);
  int icType = Int(request, "RequestIcType");
  const std::string aids = Text(request, "RequestAIDlist");
  int length = 10240;
  Area out(10240);
  int r = fn(IC_HEAD_ARGS(config), &icType, aids.c_str(), &length, out.get());
  if (r != 0) return SetVendorFailure(request, r, Failure::kRetCode);
  SetText(request, "RespondTxDetail", out.text());
  Succeed(request, "读取交易明细成功");
}

void Invoke_IC_GetBasicInfoStep1(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                                 const std::string&) {
  VendorFunction<int(IC_HEAD, int*, char*)> fn(module, "IC_GetBasicInfoStep1");
  if (!fn) return SetReturn(request, "-97", kMissingFunctionText);
  int icType = Int(request, "RequestIcType");
  Area out(2048);
  int r = fn(IC_HEAD_ARGS(config), &icType, out.get());
  if (r != 0) return SetVendorFailure(request, r, Failure::kRetCode);
  SetText(request, "RespondOutInfo", out.text());
  Succeed(request, "读社保IC卡基本信息步骤1成功");
}

void Invoke_IC_GetBasicInfoStep2(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                                 const std::string&) {
  static const VendorCallRow kRow{
      .function = "IC_GetBasicInfoStep2",
      .args = WithHead({RequestText("RequestKey"), OutBuffer(2048, "RespondOutInfo")}),
      .successText = "读社保IC卡基本信息步骤2成功",
  };
  RunVendorCall(kRow, module, request, config);
}

void Invoke_IC_OpenPort(ModuleHandle module, JsonValue& request, CDeviceConfig& config, const std::string&) {
  static const VendorCallRow kRow{
      .function = "IC_OpenPort", .args = WithHead({}), .successText = "打开串口成功"};
  RunVendorCall(kRow, module, request, config);
}

void Invoke_IC_ClosePort(ModuleHandle module, JsonValue& request, CDeviceConfig& config, const std::string&) {
  static const VendorCallRow kRow{
      .function = "IC_ClosePort", .args = WithHead({}), .successText = "关闭串口成功"};
  RunVendorCall(kRow, module, request, config);
}

void Invoke_IC_PowerOn(ModuleHandle module, JsonValue& request, CDeviceConfig& config, const std::string&) {
  VendorFunction<int(IC_HEAD, int, int, char*)> fn(module, "IC_PowerOn");
  if (!fn) return SetReturn(request, "-97", kMissingFunctionText);
  const int cardType = CardType(request);
  const int psam = Int(request, "RequestPSAMCardNo");
  Area out(1024);
  int r = fn(IC_HEAD_ARGS(config), cardType, psam, out.get());
  if (r != 0) return SetVendorFailure(request, r, Failure::kRetCode);
  SetText(request, "RespondData", out.text());
  Succeed(request, "卡片上电成功");
}

void Invoke_IC_PowerOff(ModuleHandle module, JsonValue& request, CDeviceConfig& config, const std::string&) {
  VendorFunction<int(IC_HEAD, int, int)> fn(module, "IC_PowerOff");
  if (!fn) return SetReturn(request, "-97", kMissingFunctionText);
  int r = fn(IC_HEAD_ARGS(config), CardType(request), Int(request, "RequestPSAMCardNo"));
  if (r != 0) return SetVendorFailure(request, r, Failure::kRetCode);
  Succeed(request, "卡片下电成功");
}

void Invoke_IC_SendAPDU(ModuleHandle module, JsonValue& request, CDeviceConfig& config, const std::string&) {
  VendorFunction<int(IC_HEAD, int, int, const char*, char*)> fn(module, "IC_SendAPDU");
  if (!fn) return SetReturn(request, "-97", kMissingFunctionText);
  const int cardType = CardType(request);
  const int psam = Int(request, "RequestPSAMCardNo");
  const std::string apdu = Text(request, "RequestAPDU");
  Area out(2048);
  int r = fn(IC_HEAD_ARGS(config), cardType, psam, apdu.c_str(), out.get());
  if (r != 0) return SetVendorFailure(request, r, Failure::kRetCode);
  SetText(request, "RespondRPDU", out.text());
  Succeed(request, "发送APDU指令成功");
}

void Invoke_IC_GetCardInfoStep1(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                                const std::string&) {
  VendorFunction<int(IC_HEAD, int*, const char*, const char*, char*)> fn(module, "IC_GetCardInfoStep1");
  if (!fn) return SetReturn(request, "-97", kMissingFunctionText);
  int icType = Int(request, "RequestIcType");
  const std::string cardInfo = Text(request, "RequestCardInfo");
  const std::string fileAddr = Text(request, "RequestFileAddr");
  Area out(2048);
  int r = fn(IC_HEAD_ARGS(config), &icType, cardInfo.c_str(), fileAddr.c_str(), out.get());
  if (r != 0) return SetVendorFailure(request, r, Failure::kRetCode);
  SetText(request, "RespondOutInfo", out.text());
  Succeed(request, "读社保IC卡卡信息步骤1成功");
}

void Invoke_IC_GetCardInfoStep2(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                                const std::string&) {
  static const VendorCallRow kRow{
      .function = "IC_GetCardInfoStep2",
      .args = WithHead({RequestText("RequestKey"), OutBuffer(2048, "RespondOutInfo")}),
      .successText = "读社保IC卡卡信息步骤2成功",
  };
  RunVendorCall(kRow, module, request, config);
}

void Invoke_IC_M1ActiveCard(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                            const std::string&) {
  static const VendorCallRow kRow{
      .function = "IC_M1ActiveCard",
      .args = WithHead({OutBuffer(1024, "RespondM1Type"), OutBuffer(50, "RespondM1UID")}),
      .successText = "M1卡片激活成功",
      .missingText = kM1MissingText,
  };
  RunVendorCall(kRow, module, request, config);
}

void Invoke_IC_M1CheckCardPin(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                              const std::string&) {
  VendorFunction<int(IC_HEAD, int, const char*, const char*)> fn(module, "IC_M1CheckCardPin");
  if (!fn) return SetReturn(request, "-97", kM1MissingText);
  const int sector = Int(request, "RequestM1SectorNo");
  Area keyType(5), key(512);
  if (!HexIntoArea(Text(request, "RequestM1KeyType"), keyType, 5) ||
      !HexIntoArea(Text(request, "RequestM1Key"), key, 512))
    return SetReturn(request, kM1InputTooLongCode, kM1InputTooLongText);
  int r = fn(IC_HEAD_ARGS(config), sector, keyType.data(), key.data());
  if (r != 0) return SetVendorFailure(request, r, Failure::kRetCode);
  Succeed(request, "M1卡扇区认证成功");
}

void Invoke_IC_M1ReadCard(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                          const std::string&) {
  VendorFunction<int(IC_HEAD, int, char*)> fn(module, "IC_M1ReadCard");
  if (!fn) return SetReturn(request, "-97", kM1MissingText);
  Area out(10240);
  int r = fn(IC_HEAD_ARGS(config), Int(request, "RequestM1BolckNo"), out.get());
  if (r != 0) return SetVendorFailure(request, r, Failure::kRetCode);
  // One M1 block is 16 bytes, whatever the library left after it.
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (int i = 0; i < 16; ++i) {
    const auto b = static_cast<unsigned char>(out.data()[i]);
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0x0F];
  }
  SetText(request, "RespondM1CardInfo", hex);
  Succeed(request, "M1读卡成功");
}

void Invoke_IC_M1WriteCard(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                           const std::string&) {
  VendorFunction<int(IC_HEAD, int, const char*)> fn(module, "IC_M1WriteCard");
  if (!fn) return SetReturn(request, "-97", kM1MissingText);
  const int block = Int(request, "RequestM1BolckNo");
  Area data(256);
  if (!HexIntoArea(Text(request, "RequestM1WriteData"), data, 256))
    return SetReturn(request, kM1InputTooLongCode, kM1InputTooLongText);
  int r = fn(IC_HEAD_ARGS(config), block, data.data());
  if (r != 0) return SetVendorFailure(request, r, Failure::kRetCode);
  Succeed(request, "M1写卡成功");
}

void Invoke_IC_M1PowerOff(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                          const std::string&) {
  static const VendorCallRow kRow{
      .function = "IC_M1PowerOff",
      .args = WithHead({}),
      .successText = "M1下电成功",
      .missingText = kM1MissingText,
  };
  RunVendorCall(kRow, module, request, config);
}

void Invoke_IC_GetZzhHardWalletInfo(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                                    const std::string&) {
  static const VendorCallRow kRow{
      .function = "IC_GetZzhHardWalletInfo",
      .args = WithHead({OutBuffer(2048, "RespondContextId"), OutBuffer(2048, "RespondTransModeInfo"),
                        OutBuffer(2048, "RespondAID")}),
      .successText = "查询准账户硬件钱包信息成功",
  };
  RunVendorCall(kRow, module, request, config);
}

const std::vector<HandlerEntry>& IcCardHandlers() {
  static const std::vector<HandlerEntry> entries = {
      {100010, &Invoke_IC_GetInfo},
      {100020, &Invoke_IC_GenARQC},
      {100030, &Invoke_IC_CtlScriptData},
      {100040, &Invoke_IC_GetTranDeta},
      {100060, &Invoke_IC_GenARQC_Ex},
      {100070, &Invoke_IC_CtlScriptData_Ex},
      {100080, &Invoke_IC_GetBasicInfoStep1},
      {100090, &Invoke_IC_GetBasicInfoStep2},
      {100100, &Invoke_IC_OpenPort},
      {100110, &Invoke_IC_ClosePort},
      {100120, &Invoke_IC_PowerOn},
      {100130, &Invoke_IC_PowerOff},
      {100140, &Invoke_IC_SendAPDU},
      {100150, &Invoke_IC_GetCardInfoStep1},
      {100160, &Invoke_IC_GetCardInfoStep2},
      {100170, &Invoke_IC_M1ActiveCard},
      {100180, &Invoke_IC_M1CheckCardPin},
      {100190, &Invoke_IC_M1ReadCard},
      {100200, &Invoke_IC_M1WriteCard},
      {100210, &Invoke_IC_M1PowerOff},
      {100260, &Invoke_IC_GetZzhHardWalletInfo},
  };
  return entries;
}
