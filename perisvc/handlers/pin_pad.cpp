/*
 * Answers the PIN pad methods by calling vendor functions bound by name from the module handed in,
 * with arguments read from the request and the answer written back into that same request. Plain
 * calls are described as VendorCallRow data. Calls with extra steps have a function that reads its
 * inputs, takes the MPN lock where the method uses one, calls the pad, releases the lock and then
 * answers. PIN reading goes on through Sm2EncryptBySoftLib and ScramblePasswordFlg. PinPadMethods
 * ties the method numbers to both kinds. The soft library handles and their mutex are the state
 * shared between calls.
 */
#include "perisvc/handlers/pin_pad.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "perisvc/config/device_config.h"
#include "perisvc/core/json_value.h"
#include "perisvc/core/locks.h"
#include "perisvc/core/request_members.h"
#include "perisvc/core/service_log.h"
#include "perisvc/core/text_codec.h"
#include "perisvc/handlers/counter_terminal.h"
#include "perisvc/handlers/handler_scope.h"
#include "perisvc/handlers/return_messages.h"
#include "platform/clock.h"

namespace {

using namespace handlers;

using Failure = VendorCallRow::Failure;

constexpr const char* kPinReadText = "读取密码成功";

// Every PIN pad function starts with Port, ExtPort and BaudRate.
#define PN_HEAD int, const char*, int
// ExtPort is passed as a pointer into the config, so the config must not change until the vendor
// call returns. The macro argument is evaluated three times; pass a plain variable.
#define PN_HEAD_ARGS(c) (c).Port, (c).ExtPort.c_str(), (c).BaudRate

// 200010 and 200020: the device's PIN text, encrypted again with SM2.
void ReadPin(ModuleHandle module, JsonValue& request, CDeviceConfig& config, const char* function,
             bool locked, int mark) {
  HandlerScope scope(request);
  VendorFunction<int(PN_HEAD, int, int, char*)> fn(module, function);
  if (!scope.Bound(fn)) return;
  const int mode = Int(request, "RequestMode");
  Area out(128);
  // PN_PromptPin runs under the MPN lock, PN_ReadDesPin without it. When the lock is wanted but
  // not obtained, the pad is not called. `mark` is read only when `locked` is true.
  if (locked && !scope.HoldMpn(mark)) return;
  const int r = fn(PN_HEAD_ARGS(config), config.TimeOut, mode, out.get());
  // Released as soon as the pad has answered, so the SM2 step below does not hold up the lock. The
  // call is made on the unlocked route too.
  scope.ReleaseMpn();
  if (r != 0) return SetVendorFailure(request, r, Failure::kRetCodeUtf8);

  const int province = Int(request, "RequestProvinceId");
  // The pad's text is used twice: as the input of the SM2 encryption and, further down, as the
  // source of RespondPasswordFlg, which is not built from the cipher text.
  const std::string pin = out.text();
  std::string cipher;
  // A failed encryption ends the method here, before either RespondPinPassword or
  // RespondPasswordFlg is written.
  if (Sm2EncryptBySoftLib(province, pin, cipher) != 0)
    return SetReturn(request, kSm2FailedCode, kSm2FailedText);
  SetText(request, "RespondPinPassword", cipher);
  Succeed(request, kPinReadText);
  SetText(request, "RespondPasswordFlg", ScramblePasswordFlg(pin));
}

// Gets a PIN block without a display text. The opening log text is null because
// Invoke_PN_GetPinBlock writes that line itself, worded by the reason for taking this route.
void PinBlock(ModuleHandle module, JsonValue& request, CDeviceConfig& config) {
  HandlerScope scope(request, nullptr, "结束调用获取PIN密文接口 ");
  VendorFunction<int(PN_HEAD, int, int, int, int, const char*, char*, char*, int*)> fn(module,
                                                                                       "PN_GetPinBlock");
  if (!scope.Bound(fn, kPinBlockMissingText)) return;
  const int algo = Int(request, "RequestAlgoType");
  const int mode = Int(request, "RequestMode");
  const int pinType = Int(request, "RequestPinType");
  const std::string account = Text(request, "RequestAccountNo");
  // Not const, because the vendor function takes its address. Whatever it holds after the call is
  // not copied to the request.
  int pinLen = Int(request, "RequestPinLen");
  Area factor(128), block(128);
  // All inputs are read before the lock is taken, so it covers the vendor call alone.
  if (!scope.HoldMpn(200100)) return;
  const int r = fn(PN_HEAD_ARGS(config), config.TimeOut, algo, mode, pinType, account.c_str(), factor.get(),
                   block.get(), &pinLen);
  scope.ReleaseMpn();
  if (r != 0) {
    SetVendorFailure(request, r, Failure::kRetCodeUtf8);
  } else {
    SetText(request, "RespondPinPadFactor", factor.text());
    SetText(request, "RespondEncryptPIN", block.text());
    Succeed(request, "获取PIN密文成功");
  }
}

// Splits a comma-separated list into addends, all or nothing: one bad item, or an empty text,
// gives an empty list, which the caller takes as "not usable". "7,3,11" gives 7, 3 and 11.
std::vector<int> ParseAddends(const std::string& text) {
  std::vector<int> addends;
  size_t pos = 0;
  // `<=` lets a trailing comma be noticed: for "7," the second pass starts at the end of the text,
  // finds an empty item and refuses the list.
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = text.substr(pos, comma - pos);
    // Digits only and at most three of them, so std::stoi below can neither throw nor overflow. A
    // blank after a comma also refuses the list.
    if (item.empty() || item.find_first_not_of("0123456789") != std::string::npos || item.size() > 3)
      return {};
    // Only the low eight bits count, since the addend is applied to a byte: "300" becomes 300 &
    // 0xFF = 44.
    addends.push_back(std::stoi(item) & 0xFF);
    // After the last item `comma` equals the text size, so `pos` moves one past it and the loop
    // ends.
    pos = comma + 1;
  }
  return addends;
}

// This row and those below take the place of a handler function. PinPadMethods stores their
// addresses, so they must live as long as its table does. This one has no trace texts; its log
// lines are given in the table instead.
const VendorCallRow kPN_WriteDeviceId{
    .function = "PN_WriteDeviceId",
    .args = PortHead({RequestText("RequestDeviceId")}),
    .successText = "写入设备编号成功",
    .failure = Failure::kRetCodeUtf8,
};
// The device number comes back through a 128-byte buffer into RespondDeviceId. Like the row above,
// it names no MPN lock mark.
const VendorCallRow kPN_ReadDeviceId{
    .function = "PN_ReadDeviceId",
    .args = PortHead({OutBuffer(128, "RespondDeviceId")}),
    .successText = "读取设备编号成功",
    .failure = Failure::kRetCodeUtf8,
    .trace = {"开始调用读取设备编号接口 ", "结束调用读取设备编号接口 "},
};
// The entries of `args` follow the vendor function's parameter order, so they cannot be
// rearranged. The lock mark repeats the method number under which the table lists the row.
const VendorCallRow kPN_SetPinPadParameter{
    .function = "PN_SetPinPadParameter",
    .args = PortHead({RequestInt("RequestAlgoType"), RequestInt("RequestPinLen"),
                      RequestInt("RequestPinRule"), RequestText("RequestPinblock")}),
    .successText = "密码键盘参数设定成功",
    .failure = Failure::kRetCodeUtf8,
    .trace = {"开始调用密码键盘参数设定接口 ", "结束调用密码键盘参数设定接口 "},
    .mpnLockMark = 200050,
};
// The public key gets a 2048-byte buffer, where the other output rows make do with 128 bytes.
const VendorCallRow kPN_ObtainPublicKey{
    .function = "PN_ObtainPublicKey",
    .args = PortHead(
        {RequestInt("RequestAlgoType"), RequestInt("RequestKeyLen"), OutBuffer(2048, "RespondPubKeyData")}),
    .successText = "获取非对称公钥成功",
    .failure = Failure::kRetCodeUtf8,
    .trace = {"开始调用获取非对称公钥接口 ", "结束调用获取非对称公钥接口 "},
    .mpnLockMark = 200070,
};
const VendorCallRow kPN_ObtainDigest{
    .function = "PN_ObtainDigest",
    .args = PortHead(
        {RequestInt("RequestHashAlgo"), RequestText("RequestSourceData"), OutBuffer(128, "RespondHashData")}),
    .successText = "计算杂凑值成功",
    .failure = Failure::kRetCodeUtf8,
    .trace = {"开始调用计算杂凑值接口 ", "结束调用计算杂凑值接口 "},
    .mpnLockMark = 200080,
};
// RequestWKType is passed on as text here, whereas Invoke_PN_ObtainFactor first narrows the same
// member to one character.
const VendorCallRow kPN_DownloadPinPadWK{
    .function = "PN_DownloadPinPadWK",
    .args = PortHead({RequestText("RequestPinPadFactor"), RequestText("RequestWKType"),
                      RequestText("RequestWKData"), RequestText("RequestVerifyKey")}),
    .successText = "下载工作密钥成功",
    .failure = Failure::kRetCodeUtf8,
    .trace = {"开始调用下载工作密钥接口 ", "结束调用下载工作密钥接口 "},
    .mpnLockMark = 200090,
};

// Guards g_boundSoftLibs and the load and bind that decide whether a handle joins it. The
// encryption itself runs after the mutex is released.
std::mutex g_softLibMutex;
// Every libsoft.dll whose export was bound: it stays loaded for the process.
std::vector<ModuleHandle> g_boundSoftLibs;

}  // namespace

std::string ScramblePasswordFlg(const std::string& deviceText) {
  std::string configured;
  int length = 0;
  ReadCfgItem(GetModuleDir() + "/" + kPinPadSettingsName, "PasswordFlgAddends", configured, length);
  // A single bad item discards the whole configured list in favour of the default. The default
  // parses to 16 addends, so the modulo below never divides by zero.
  std::vector<int> addends = ParseAddends(configured);
  if (addends.empty()) addends = ParseAddends(kDefaultPasswordFlgAddends);
  std::string out = deviceText;
  // With the default addends "12" becomes "85": 0x31 + 7 = 0x38 and 0x32 + 3 = 0x35. The 17th byte
  // starts again at 7, and sums above 255 wrap within the byte.
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char>(static_cast<unsigned char>(out[i]) + addends[i % addends.size()]);
  return out;
}

int Sm2EncryptBySoftLib(int province, const std::string& text, std::string& out) {
  // Exported with the C calling convention.
  using Sm2Encrypt = int (*)(int, const char*, int, char*, int*);
  // Set inside the locked block but called after it. The pointer stays valid because the library's
  // handle is kept in g_boundSoftLibs.
  Sm2Encrypt fn = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_softLibMutex);
    const std::string path = GetModuleDir() + "/MG/libsoft.dll";
    // Owns the reference taken by this call. An early return below leaves it unreleased to the
    // list, so a library without the export is not kept.
    platform::SharedLibrary loaded(path);
    if (!loaded.loaded()) {
      WriteLog('T', "load [%s] fail: %s", path.c_str(), loaded.error().c_str());
      return -1;
    }
    if (!loaded.Bind(fn, "KWEP_SM2Encrypt")) {
      WriteLogText('T', "KWEP_SM2Encrypt not found in libsoft.dll");
      return -1;
    }
    // One reference per bound library is enough to keep it; a further one goes with `loaded`.
    if (std::find(g_boundSoftLibs.begin(), g_boundSoftLibs.end(), loaded.handle()) == g_boundSoftLibs.end())
      g_boundSoftLibs.push_back(loaded.Release());
  }
  constexpr size_t kAreaSize = 2560;
  std::vector<char> input(kAreaSize, '\0');
  // At most 2559 bytes are taken, which leaves the last byte of the zero-filled input as its NUL.
  // Longer text is cut to that length.
  const size_t length = std::min(text.size(), kAreaSize - 1);
  std::memcpy(input.data(), text.data(), length);
  std::vector<char> output(kAreaSize + 1, '\0');
  int word = 0;
  // `out` is assigned only after success, so on failure the caller's string keeps its former
  // content. The result is read up to its first NUL.
  if (fn(province, input.data(), static_cast<int>(length), output.data(), &word) != 0) return -1;
  out.assign(output.data());
  return 0;
}

void Invoke_PN_PromptPin(ModuleHandle module, JsonValue& request, CDeviceConfig& config, const std::string&) {
  ReadPin(module, request, config, "PN_PromptPin", true, 200010);
}

void Invoke_PN_ReadDesPin(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                          const std::string&) {
  ReadPin(module, request, config, "PN_ReadDesPin", false, 200020);
}

void Invoke_PN_ObtainFactor(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                            const std::string&) {
  HandlerScope scope(request, "开始调用获取离散因子参数设定接口 ", "结束调用获取离散因子参数设定接口 ");
  VendorFunction<int(PN_HEAD, const char*, char*)> fn(module, "PN_ObtainFactor");
  if (!scope.Bound(fn)) return;
  const std::string wkType = Text(request, "RequestWKType");
  // Reduces the member to a one-character string, "1" or "2", judged by its first character: "2"
  // and "25" give "2", while "", "3" and "x1" give "1".
  const char keyType[2] = {!wkType.empty() && (wkType[0] == '1' || wkType[0] == '2') ? wkType[0] : '1', '\0'};
  Area out(128);
  if (!scope.HoldMpn(200060)) return;
  const int r = fn(PN_HEAD_ARGS(config), keyType, out.get());
  scope.ReleaseMpn();
  if (r != 0) {
    SetVendorFailure(request, r, Failure::kRetCodeUtf8);
  } else {
    SetText(request, "RespondPinPadFactor", out.text());
    Succeed(request, "获取离散因子成功");
  }
}

void Invoke_PN_GetPinBlock(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                           const std::string& programDir) {
  // Without a display text there is nothing the newer function could show, so the firmware query
  // is skipped altogether.
  if (Unset(Text(request, "RequestShowInfo"))) {
    WriteLogText('T', "未获取到有效的RequestShowInfo，开始调用老版本获取PIN密文接口 ");
    return PinBlock(module, request, config);
  }
  WriteLogText('T', "开始获取固件版本查询接口");
  // The counter terminal's firmware-version query, run on this request: 0 in
  // ReturnCode means the terminal reported a usable version.
  Invoke_MP_GetFirmwareVersion(module, request, config, programDir);
  // The query writes its result into this same request, so ReturnCode must be read before either
  // route below puts its own answer there.
  if (request.get("ReturnCode").asInt() == 0)
    return Invoke_PN_GetPinBlockShowString(module, request, config, programDir);
  WriteLogText('T', "未获取到固件版本，开始调用老版本获取PIN密文接口 ");
  PinBlock(module, request, config);
}

void Invoke_PN_GetStringBlock(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                              const std::string&) {
  // The limit counts bytes of the text as received: 220 pass, 222 are refused as too long.
  constexpr size_t kMaxPlainBytes = 220;
  HandlerScope scope(request, "开始调用字符串加密接口 ", "结束调用获取INFO密文接口 ");
  VendorFunction<int(PN_HEAD, int, int, const char*, char*, int*, char*)> fn(module, "PN_GetStringBlock");
  if (!scope.Bound(fn)) return;
  const int algo = Int(request, "RequestAlgoType");
  const std::string info = Text(request, "RequestInfo");
  // A refused plain text ends the method without its closing line.
  const char* refusal[2] = {};
  // The order decides the answer when two rules are broken: 221 bytes are reported as too long,
  // not as odd. refusal[0] doubles as the flag that a rule failed.
  if (Unset(info))
    refusal[0] = kPlainTextUnsetCode, refusal[1] = kPlainTextUnsetText;
  else if (info.size() > kMaxPlainBytes)
    refusal[0] = kPlainTextTooLongCode, refusal[1] = kPlainTextTooLongText;
  else if (info.size() % 2 != 0)
    refusal[0] = kPlainTextOddCode, refusal[1] = kPlainTextOddText;
  if (refusal[0]) {
    scope.SkipClose();
    return SetReturn(request, refusal[0], refusal[1]);
  }
  WriteLog('T', "Must deal coutn [%d]", 1);

  Area cipher(880), factor(128);
  // Handed to the vendor function by address, holding the plain text's length on entry. The
  // answer's length is measured from the cipher text instead.
  int length = static_cast<int>(info.size());
  if (!scope.HoldMpn(200110)) return;
  WriteLog('T', "Port [%d] BaudRate [%d] TimeOut [%d] AlgoType [%d] InfoLength [%d]", config.Port,
           config.BaudRate, config.TimeOut, algo, length);
  const int r =
      fn(PN_HEAD_ARGS(config), config.TimeOut, algo, info.c_str(), cipher.get(), &length, factor.get());
  if (r == 0) {
    WriteLog('T', "EncryptInfo Length [%d]", static_cast<int>(cipher.text().size()));
    WriteLog('T', "EncryptInfo [%s]", cipher.text().c_str());
  }
  scope.ReleaseMpn();
  if (r != 0) return SetVendorFailure(request, r, Failure::kFixed, "明文加密失败");
  const std::string encrypted = cipher.text();
  WriteLog('T', "PinPadFactor [%s]", factor.text().c_str());
  WriteLog('T', "ALL EncryptInfo [%s]", encrypted.c_str());
  request.member("RespondEncryptInfoLen").setInt(static_cast<int>(encrypted.size()));
  SetText(request, "RespondEncryptInfo", encrypted);
  SetText(request, "RespondPinPadFactor", factor.text());
  Succeed(request, "获取密文成功");
}

// Serves method 200120 directly and also 200100, when Invoke_PN_GetPinBlock finds a display text
// and a usable firmware version.
void Invoke_PN_GetPinBlockShowString(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                                     const std::string&) {
  constexpr size_t kShowInfoArea = 819200;
  HandlerScope scope(request, "开始调用获取PIN密文(自定义显示信息)接口 ", "结束调用获取PIN密文接口 ");
  VendorFunction<int(PN_HEAD, int, int, int, int, const char*, char*, char*, int*, const char*)> fn(
      module, "PN_GetPinBlockShowString");
  if (!scope.Bound(fn)) return;
  const bool scby = IsScbyBrand(request);
  const int algo = Int(request, "RequestAlgoType");
  const int mode = Int(request, "RequestMode");
  const int pinType = Int(request, "RequestPinType");
  const std::string account = Text(request, "RequestAccountNo");
  int pinLen = Int(request, "RequestPinLen");
  std::string showInfo = Text(request, "RequestShowInfo");
  // For this brand the display text is converted to ANSI and measured afterwards, as the
  // conversion can change its length: 819199 bytes pass, 819200 do not. Other brands' text is
  // passed on as it was read.
  if (scby) {
    showInfo = Utf8ToAnsi(showInfo);
    // The converted text and its NUL must fit the display area.
    if (showInfo.size() + 1 > kShowInfoArea)
      return SetReturn(request, kShowInfoTooLongCode, kShowInfoTooLongText);
  }
  Area factor(128), block(128);
  if (!scope.HoldMpn(200120)) return;
  const int r = fn(PN_HEAD_ARGS(config), config.TimeOut, algo, mode, pinType, account.c_str(), factor.get(),
                   block.get(), &pinLen, showInfo.c_str());
  scope.ReleaseMpn();
  if (r != 0) {
    SetVendorFailure(request, r, Failure::kByBrand);
  } else {
    SetText(request, "RespondPinPadFactor", factor.text());
    SetText(request, "RespondEncryptPIN", block.text());
    Succeed(request, "获取PIN密文(自定义显示信息)成功");
  }
}

const std::vector<MethodSpec>& PinPadMethods() {
  // Built once, on the first call, and shared by reference from then on. An entry has either a
  // function or, after nullptr, a row. Logs is given where neither ReadPin's scope nor the row
  // carries texts of its own. 200120 alone has neither a Cent family nor a reroute.
  static const std::vector<MethodSpec> specs = {
      MethodSpec{200010, &Invoke_PN_PromptPin}
          .Logs("开始调用非国转国密接口 ", "结束调用非国转国密接口 ")
          .Cent("PIN", CentFamily::kFgm)
          .Reroute(DevModeReroute::kSmartCounterLibrary),
      MethodSpec{200020, &Invoke_PN_ReadDesPin}
          .Logs("开始调用读取DES加密密码接口 ", "结束调用读取DES加密密码接口 ")
          .Cent("PIN", CentFamily::kFgm)
          .Reroute(DevModeReroute::kSmartCounterLibrary),
      MethodSpec{200030, nullptr, &kPN_WriteDeviceId}
          .Logs("开始调用写入设备编号接口 ", "结束调用写入设备编号接口 ")
          .Cent("PIN", CentFamily::kGm)
          .Reroute(DevModeReroute::kSmartCounterLibrary),
      MethodSpec{200040, nullptr, &kPN_ReadDeviceId}
          .Cent("PIN", CentFamily::kGm)
          .Reroute(DevModeReroute::kSmartCounterLibrary),
      MethodSpec{200050, nullptr, &kPN_SetPinPadParameter}
          .Cent("PIN", CentFamily::kGm)
          .Reroute(DevModeReroute::kSmartCounterLibrary),
      MethodSpec{200060, &Invoke_PN_ObtainFactor}
          .Cent("PIN", CentFamily::kGm)
          .Reroute(DevModeReroute::kSmartCounterLibrary),
      MethodSpec{200070, nullptr, &kPN_ObtainPublicKey}
          .Cent("PIN", CentFamily::kGm)
          .Reroute(DevModeReroute::kSmartCounterLibrary),
      MethodSpec{200080, nullptr, &kPN_ObtainDigest}
          .Cent("PIN", CentFamily::kGm)
          .Reroute(DevModeReroute::kSmartCounterLibrary),
      MethodSpec{200090, nullptr, &kPN_DownloadPinPadWK}
          .Cent("PIN", CentFamily::kGm)
          .Reroute(DevModeReroute::kSmartCounterLibrary),
      MethodSpec{200100, &Invoke_PN_GetPinBlock}
          .Cent("PIN", CentFamily::kGm)
          .Reroute(DevModeReroute::kSmartCounterLibrary),
      MethodSpec{200110, &Invoke_PN_GetStringBlock}
          .Cent("PIN", CentFamily::kGm)
          .Reroute(DevModeReroute::kSmartCounterLibrary),
      {200120, &Invoke_PN_GetPinBlockShowString},
  };
  return specs;
}
