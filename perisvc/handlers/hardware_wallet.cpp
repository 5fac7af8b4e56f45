#include "perisvc/handlers/hardware_wallet.h"

#include <initializer_list>
#include <string>
#include <vector>

#include "perisvc/config/device_config.h"
#include "perisvc/core/json_value.h"
#include "perisvc/core/request_members.h"
#include "perisvc/core/service_log.h"
#include "perisvc/core/text_codec.h"
#include "perisvc/handlers/handler_support.h"

namespace {

using namespace handlers;
using Failure = VendorCallRow::Failure;

constexpr const char* kPasswordMember = "WalletPayPswd";
constexpr const char* kLoggedPassword = "******";

const VendorArg kPort = ConfigInt(&CDeviceConfig::Port);
const VendorArg kExtPort = ConfigText(&CDeviceConfig::ExtPort);
const VendorArg kBaudRate = ConfigInt(&CDeviceConfig::BaudRate);
const VendorArg kTimeOut = ConfigInt(&CDeviceConfig::TimeOut);

// Port, ExtPort, BaudRate, TimeOut, then the rest.
std::vector<VendorArg> Standard(std::initializer_list<VendorArg> rest) {
  std::vector<VendorArg> args = {kPort, kExtPort, kBaudRate, kTimeOut};
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

// Our fixed texts go to the log in the ANSI code page, as its format texts do.
void Trace(const char* text) { WriteLog('T', "%s", AnsiText(text).c_str()); }

bool Succeeded(const JsonValue& request) {
  const JsonValue& code = request.get("ReturnCode");
  return code.isString() && code.toString() == "0";
}

// The wallet operations that take one parameter text glued from many members.
struct ParameterMethod {
  const char* function;
  std::vector<const char*> members;
  const char* respond;
  const char* successText;
  const char* openLog;
  const char* parameterLabel;  // the parameter line reads "<label> input paras [<text>]"
  bool embedObject;
};

void RunParameterMethod(const ParameterMethod& m, ModuleHandle module, JsonValue& request,
                        CDeviceConfig& config) {
  Trace(m.openLog);
  // Empty and "null" parts both vanish, so a page may leave members out.
  std::string parameter, logged;
  for (const char* member : m.members) {
    std::string part = Text(request, member);
    if (part == "null") part.clear();
    parameter += part;
    logged += std::string(member) == kPasswordMember && !part.empty() ? std::string(kLoggedPassword) : part;
  }
  WriteLog('T', "%s input paras [%s]", m.parameterLabel, logged.c_str());

  VendorFunction<int(int, const char*, int, int, const char*, char*)> fn(module, m.function);
  if (!fn) return SetReturn(request, "-97", kMissingFunctionText);
  Area out(10240);
  int r =
      fn(config.Port, config.ExtPort.c_str(), config.BaudRate, config.TimeOut, parameter.c_str(), out.get());
  if (r != 0) return SetVendorFailure(request, r, Failure::kRetCode);
  SetText(request, m.respond, out.text());
  Succeed(request, m.successText);
  if (m.embedObject) EmbedJsonObjectMember(request, m.respond);
}

// A simple call opened by its log line; on success its Respond member may
// become an object.
void RunRow(const char* openLog, const VendorCallRow& row, const char* embedMember, ModuleHandle module,
            JsonValue& request, CDeviceConfig& config) {
  Trace(openLog);
  RunVendorCall(row, module, request, config);
  if (embedMember && Succeeded(request)) EmbedJsonObjectMember(request, embedMember);
}

}  // namespace

void EmbedJsonObjectMember(JsonValue& request, const char* member) {
  JsonValue& value = request.get(member);
  if (!value.isString()) return;
  std::string text = value.toString();
  if (text.empty() || text[0] != '{') return;
  // Library texts are GBK; the object must already be UTF-8, as the reply's
  // own conversion only knows string members.
  if (!IsWellFormedUtf8(text.data(), text.size())) text = AnsiToUtf8(text);
  JsonValue object;
  if (!object.setRawJson(text.data(), text.size())) return;  // not JSON: stays the library's text
  value = std::move(object);
}

void Invoke_HWA_OpenInit(ModuleHandle module, JsonValue& request, CDeviceConfig& config, const std::string&) {
  static const ParameterMethod kMethod{
      "HWA_OpenInit",
      {"ParentWalletId", "WltLmt", "SEID", "WltTxnCd", "WalletName", "AppType", "PswdFreeFlg",
       kPasswordMember, "TimeStamp"},
      "RespAPDUData",
      "钱包开立初始化成功",
      "开始调用钱包开立初始化接口 ",
      "Wallet OpenInit",
      true,
  };
  RunParameterMethod(kMethod, module, request, config);
}

void Invoke_HWA_RechargeInit(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                             const std::string&) {
  static const ParameterMethod kMethod{
      "HWA_RechargeInit",
      {"DebtorWalletId", "TransType", "TxnAmt", "PswdFreeFlg", kPasswordMember, "TimeStamp"},
      "RespAPDUData",
      "钱包充值初始化成功",
      "开始调用钱包充值初始化接口 ",
      "Wallet RechargeInit",
      true,
  };
  RunParameterMethod(kMethod, module, request, config);
}

void Invoke_HWA_RechargeStart(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                              const std::string&) {
  static const VendorCallRow kRow{
      .function = "HWA_RechargeStart",
      .args = {kPort, kBaudRate, kExtPort, RequestInt("CardType"), RequestText("StartInfo"),
               OutBuffer(10240, "RespondResInfo"), kTimeOut},
      .successText = "钱包充值开始成功",
  };
  RunRow("开始调用钱包充值开始接口 ", kRow, "RespondResInfo", module, request, config);
}

void Invoke_HWA_RechargeOver(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                             const std::string&) {
  static const VendorCallRow kRow{
      .function = "HWA_RechargeOver",
      .args = {kPort, kBaudRate, kExtPort, RequestInt("CardType"), RequestText("OverInfo"),
               OutBuffer(10240, "RespondResInfo"), kTimeOut},
      .successText = "钱包充值结束成功",
  };
  RunRow("开始调用钱包充值结束接口 ", kRow, "RespondResInfo", module, request, config);
}

void Invoke_HWA_GetSEID(ModuleHandle module, JsonValue& request, CDeviceConfig& config, const std::string&) {
  static const VendorCallRow kRow{
      .function = "HWA_GetSEID",
      .args = Standard({OutBuffer(1024, "RespondSEID")}),
      .successText = "获取SEID成功",
  };
  RunRow("开始调用获取SEID接口 ", kRow, nullptr, module, request, config);
}

void Invoke_HWA_GetWalletInfo(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                              const std::string&) {
  static const VendorCallRow kRow{
      .function = "HWA_GetWalletInfo",
      .args = {kPort, kExtPort, kTimeOut, kBaudRate, OutBuffer(1024, "RespondResInfo")},
      .successText = "获取硬件钱包信息成功",
  };
  RunRow("开始调用获取硬件钱包信息接口 ", kRow, "RespondResInfo", module, request, config);
}

void Invoke_HWA_GetSign(ModuleHandle module, JsonValue& request, CDeviceConfig& config, const std::string&) {
  static const VendorCallRow kRow{
      .function = "HWA_GetSign",
      .args = Standard({RequestText("WaitSignInfo"), OutBuffer(10240, "RespondSingedInfo")}),
      .successText = "获取P10签名成功",
  };
  RunRow("开始调用获取P10签名接口 ", kRow, nullptr, module, request, config);
}

void Invoke_HWA_ExecAPDU(ModuleHandle module, JsonValue& request, CDeviceConfig& config, const std::string&) {
  static const VendorCallRow kRow{
      .function = "HWA_ExecAPDU",
      .args = Standard({RequestInt("PowerFlag"), RequestText("APDUCmd"), OutBuffer(10240, "RespAPDUCmd")}),
      .successText = "执行APDU指令成功",
  };
  RunRow("开始调用执行硬件钱包APDU指令接口 ", kRow, nullptr, module, request, config);
}

void Invoke_HWA_CancelInit(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                           const std::string&) {
  static const ParameterMethod kMethod{
      "HWA_CancelInit",
      {"TimeStamp"},
      "RespAPDUData",
      "钱包注销初始化成功",
      "开始调用钱包注销初始化接口 ",
      "Wallet cancel init",
      false,
  };
  RunParameterMethod(kMethod, module, request, config);
}

void Invoke_HWA_DrawInit(ModuleHandle module, JsonValue& request, CDeviceConfig& config, const std::string&) {
  static const ParameterMethod kMethod{
      "HWA_DrawInit",
      {"CreditorWalletId", "TransType", "TxnAmt", "PswdFreeFlg", kPasswordMember, "TimeStamp"},
      "RespAPDUData",
      "钱包提现初始化成功",
      "开始调用钱包提现初始化接口 ",
      "Wallet DrawInit",
      false,
  };
  RunParameterMethod(kMethod, module, request, config);
}

void Invoke_HWA_SyncInit(ModuleHandle module, JsonValue& request, CDeviceConfig& config, const std::string&) {
  static const ParameterMethod kMethod{
      "HWA_SyncInit",
      {"ParentWalletId", "TimeStamp"},
      "RespAPDUData",
      "钱包同步初始化成功",
      "开始调用钱包同步初始化接口 ",
      "Wallet SyncInit",
      false,
  };
  RunParameterMethod(kMethod, module, request, config);
}

const std::vector<HandlerEntry>& HardwareWalletHandlers() {
  static const std::vector<HandlerEntry> entries = {
      {170010, &Invoke_HWA_OpenInit},      {170030, &Invoke_HWA_RechargeInit},
      {170050, &Invoke_HWA_RechargeStart}, {170060, &Invoke_HWA_RechargeOver},
      {170070, &Invoke_HWA_GetSEID},       {170080, &Invoke_HWA_GetWalletInfo},
      {170090, &Invoke_HWA_GetSign},       {170100, &Invoke_HWA_ExecAPDU},
      {170110, &Invoke_HWA_CancelInit},    {170120, &Invoke_HWA_DrawInit},
      {170130, &Invoke_HWA_SyncInit},
  };
  return entries;
}
