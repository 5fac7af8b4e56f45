/*
 * Describes the hardware wallet methods as rows for RunVendorCall and hands them out as a table of
 * numbered methods. Each row fixes the positional arguments, the answer member for the output
 * area, the success text and the opening log line. None of the rows sets a lock mark or another
 * success rule, so the calls run without the MPN lock and only a result of 0 succeeds. The init
 * operations share ParameterRow and add a trace hook that logs their glued parameter text with the
 * password masked.
 */
#include "perisvc/handlers/hardware_wallet.h"

#include <string>
#include <vector>

#include "perisvc/core/json_value.h"
#include "perisvc/core/service_log.h"

namespace {

constexpr const char* kPasswordMember = "WalletPayPswd";
// The mask has a fixed length, so the log line does not show how long the password is.
constexpr const char* kLoggedPassword = "******";

// These serve rows whose function takes the fields in another order than PortHeadTimed gives. They
// stand above the rows because objects in one file are initialised from top to bottom.
const VendorArg kPort = ConfigInt(&CDeviceConfig::Port);
const VendorArg kExtPort = ConfigText(&CDeviceConfig::ExtPort);
const VendorArg kBaudRate = ConfigInt(&CDeviceConfig::BaudRate);
const VendorArg kTimeOut = ConfigInt(&CDeviceConfig::TimeOut);

// The wallet operations that take one parameter text glued from many members;
// empty and "null" parts both vanish, so a page may leave members out.
const std::vector<const char*> kOpenInitParts = {"ParentWalletId", "WltLmt",        "SEID",
                                                 "WltTxnCd",       "WalletName",    "AppType",
                                                 "PswdFreeFlg",    kPasswordMember, "TimeStamp"};
// List order is the order of the glued text, which has no separators, so moving an entry changes
// what the function receives.
const std::vector<const char*> kRechargeInitParts = {"DebtorWalletId", "TransType",     "TxnAmt",
                                                     "PswdFreeFlg",    kPasswordMember, "TimeStamp"};
const std::vector<const char*> kCancelInitParts = {"TimeStamp"};
const std::vector<const char*> kDrawInitParts = {"CreditorWalletId", "TransType",     "TxnAmt",
                                                 "PswdFreeFlg",      kPasswordMember, "TimeStamp"};
const std::vector<const char*> kSyncInitParts = {"ParentWalletId", "TimeStamp"};

// The parameter line "<label> input paras [<text>]", the password hidden.
void LogParameter(const char* label, const std::vector<const char*>& parts, const JsonValue& request) {
  // Repeats the joining rule of kRequestJoined so that the line matches what is sent, apart from
  // the mask: a flag "1", password "2468" and time "09" log as "1******09".
  std::string logged;
  for (const char* member : parts) {
    std::string part = request.get(member).toString();
    // Cleared before the mask test, so a password left out logs as nothing rather than as stars.
    if (part == "null") part.clear();
    logged += std::string(member) == kPasswordMember && !part.empty() ? std::string(kLoggedPassword) : part;
  }
  WriteLog('T', "%s input paras [%s]", label, logged.c_str());
}

// Pastes the name into both the function and the list it logs, so OpenInit gives OpenInitTrace
// reading kOpenInitParts. Each list needs its own function because a CallTrace is a plain function
// pointer and cannot carry the list. Logging at kBeforeBind puts the line in the log even when the
// library lacks the function.
#define WALLET_PARAMETER_TRACE(name, label)                                                \
  void name##Trace(CallStage stage, const VendorCallArgs& a, int) {                        \
    if (stage == CallStage::kBeforeBind) LogParameter(label, k##name##Parts, a.request()); \
  }
WALLET_PARAMETER_TRACE(OpenInit, "Wallet OpenInit")
WALLET_PARAMETER_TRACE(RechargeInit, "Wallet RechargeInit")
WALLET_PARAMETER_TRACE(CancelInit, "Wallet cancel init")
WALLET_PARAMETER_TRACE(DrawInit, "Wallet DrawInit")
WALLET_PARAMETER_TRACE(SyncInit, "Wallet SyncInit")
#undef WALLET_PARAMETER_TRACE

// Port, ExtPort, BaudRate, TimeOut, the parameter text and the answer area.
VendorCallRow ParameterRow(const char* function, const std::vector<const char*>* parts, bool embedObject,
                           const char* successText, const char* openLog, CallTrace trace) {
  // The area is 10240 bytes in both forms; embedObject only decides whether a text that is a JSON
  // object is answered as that object or stays a string.
  VendorCallRow row{
      .function = function,
      .args = PortHeadTimed({RequestJoined(parts), embedObject ? OutObject(10240, "RespAPDUData")
                                                               : OutBuffer(10240, "RespAPDUData")}),
      .successText = successText};
  row.trace = {openLog};
  row.traceHook = trace;
  return row;
}

const VendorCallRow kHWA_OpenInit = ParameterRow("HWA_OpenInit", &kOpenInitParts, true, "钱包开立初始化成功",
                                                 "开始调用钱包开立初始化接口 ", OpenInitTrace);
const VendorCallRow kHWA_RechargeInit =
    ParameterRow("HWA_RechargeInit", &kRechargeInitParts, true, "钱包充值初始化成功",
                 "开始调用钱包充值初始化接口 ", RechargeInitTrace);
// With embedObject false, even a JSON object text in RespAPDUData goes out as a string.
const VendorCallRow kHWA_CancelInit =
    ParameterRow("HWA_CancelInit", &kCancelInitParts, false, "钱包注销初始化成功",
                 "开始调用钱包注销初始化接口 ", CancelInitTrace);
const VendorCallRow kHWA_DrawInit = ParameterRow("HWA_DrawInit", &kDrawInitParts, false, "钱包提现初始化成功",
                                                 "开始调用钱包提现初始化接口 ", DrawInitTrace);
const VendorCallRow kHWA_SyncInit = ParameterRow("HWA_SyncInit", &kSyncInitParts, false, "钱包同步初始化成功",
                                                 "开始调用钱包同步初始化接口 ", SyncInitTrace);

// Arguments are positional: BaudRate comes before ExtPort and TimeOut follows the output area, so
// PortHeadTimed does not fit.
const VendorCallRow kHWA_RechargeStart{
    .function = "HWA_RechargeStart",
    .args = {kPort, kBaudRate, kExtPort, RequestInt("CardType"), RequestText("StartInfo"),
             OutObject(10240, "RespondResInfo"), kTimeOut},
    .successText = "钱包充值开始成功",
    .trace = {"开始调用钱包充值开始接口 "},
};
const VendorCallRow kHWA_RechargeOver{
    .function = "HWA_RechargeOver",
    .args = {kPort, kBaudRate, kExtPort, RequestInt("CardType"), RequestText("OverInfo"),
             OutObject(10240, "RespondResInfo"), kTimeOut},
    .successText = "钱包充值结束成功",
    .trace = {"开始调用钱包充值结束接口 "},
};
const VendorCallRow kHWA_GetSEID{
    .function = "HWA_GetSEID",
    .args = PortHeadTimed({OutBuffer(1024, "RespondSEID")}),
    .successText = "获取SEID成功",
    .trace = {"开始调用获取SEID接口 "},
};
// TimeOut precedes BaudRate here, unlike in PortHeadTimed.
const VendorCallRow kHWA_GetWalletInfo{
    .function = "HWA_GetWalletInfo",
    .args = {kPort, kExtPort, kTimeOut, kBaudRate, OutObject(1024, "RespondResInfo")},
    .successText = "获取硬件钱包信息成功",
    .trace = {"开始调用获取硬件钱包信息接口 "},
};
const VendorCallRow kHWA_GetSign{
    .function = "HWA_GetSign",
    .args = PortHeadTimed({RequestText("WaitSignInfo"), OutBuffer(10240, "RespondSingedInfo")}),
    .successText = "获取P10签名成功",
    .trace = {"开始调用获取P10签名接口 "},
};
const VendorCallRow kHWA_ExecAPDU{
    .function = "HWA_ExecAPDU",
    .args = PortHeadTimed({RequestInt("PowerFlag"), RequestText("APDUCmd"), OutBuffer(10240, "RespAPDUCmd")}),
    .successText = "执行APDU指令成功",
    .trace = {"开始调用执行硬件钱包APDU指令接口 "},
};

}  // namespace

// The table is built on the first call and then shared; its entries keep pointers to the rows
// above, which live as long as the program. The closing lines are given here because the rows
// leave their own closing slot empty. The init methods and HWA_ExecAPDU ask for kKeep, while the
// others stay with the default lifetime.
const std::vector<MethodSpec>& HardwareWalletMethods() {
  static const std::vector<MethodSpec> specs = {
      MethodSpec{170010, nullptr, &kHWA_OpenInit}
          .CloseLog("结束调用钱包开立初始化接口 ")
          .Lifetime(LibraryLifetime::kKeep),
      MethodSpec{170030, nullptr, &kHWA_RechargeInit}
          .CloseLog("结束调用钱包充值初始化接口 ")
          .Lifetime(LibraryLifetime::kKeep),
      MethodSpec{170050, nullptr, &kHWA_RechargeStart}.CloseLog("结束调用钱包充值开始接口 "),
      MethodSpec{170060, nullptr, &kHWA_RechargeOver}.CloseLog("结束调用钱包充值结束接口 "),
      MethodSpec{170070, nullptr, &kHWA_GetSEID}.CloseLog("结束调用获取SEID接口 "),
      MethodSpec{170080, nullptr, &kHWA_GetWalletInfo}.CloseLog("结束调用获取硬件钱包信息接口 "),
      MethodSpec{170090, nullptr, &kHWA_GetSign}.CloseLog("结束调用获取P10签名接口 "),
      MethodSpec{170100, nullptr, &kHWA_ExecAPDU}
          .CloseLog("结束调用执行APDU指令接口 ")
          .Lifetime(LibraryLifetime::kKeep),
      MethodSpec{170110, nullptr, &kHWA_CancelInit}
          .CloseLog("结束硬件钱包注销初始化接口 ")
          .Lifetime(LibraryLifetime::kKeep),
      MethodSpec{170120, nullptr, &kHWA_DrawInit}
          .CloseLog("结束硬件钱包提现初始化接口 ")
          .Lifetime(LibraryLifetime::kKeep),
      MethodSpec{170130, nullptr, &kHWA_SyncInit}
          .CloseLog("结束硬件钱包同步初始化接口 ")
          .Lifetime(LibraryLifetime::kKeep),
  };
  return specs;
}
