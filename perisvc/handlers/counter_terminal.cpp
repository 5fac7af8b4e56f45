/*
 * Carries out counter-terminal methods by reading inputs from a JSON request, calling one function
 * of the vendor library and writing the outcome back into the same request. Calls that need only
 * plain argument lists are described by VendorCallRow constants, while those with page text,
 * document paths or their own checks have handler functions. A typical handler binds the function,
 * reads and checks the members, takes the MPN lock, calls, lets the lock go and then answers, so a
 * request refused by a check never takes the lock. Two handlers, the head photo query and the
 * cancel, take no lock. The table at the end ties each method number to its handler or row.
 */
#include "perisvc/handlers/counter_terminal.h"

#include <cstring>
#include <vector>

#include "perisvc/config/device_config.h"
#include "perisvc/core/json_value.h"
#include "perisvc/core/locks.h"
#include "perisvc/core/request_members.h"
#include "perisvc/core/service_log.h"
#include "perisvc/core/text_codec.h"
#include "perisvc/handlers/handler_scope.h"
#include "platform/clock.h"

namespace {

using namespace handlers;

using Failure = VendorCallRow::Failure;

constexpr const char* kDisplayText = "信息交互成功";
constexpr const char* kDoneText = "交易成功";

// Every counter-terminal function starts with Port, ExtPort and BaudRate.
#define MP_HEAD int, const char*, int
// Names its argument three times, so pass a plain variable. The ExtPort pointer points into the
// configuration object, which must stay unchanged until the vendor call returns.
#define MP_HEAD_ARGS(c) (c).Port, (c).ExtPort.c_str(), (c).BaudRate

// Vendor failures of the brand-dependent methods (Failure::kByBrand): the
// SCBY path takes the ANSI message, which the reply pass turns into UTF-8; the
// others take UTF-8 directly.

// A member marked for conversion: ANSI on the SCBY path, cut after the last
// whole character that fits the area; unchanged on the standard path.
std::string Converted(const std::string& utf8, bool scby) {
  return BrandConverted(utf8, scby, kConvertedTextArea);
}

// The page text of the HTML display methods, in a zeroed area of its own
// size; false when it (converted on the SCBY path) does not fit with its NUL.
bool FillPageText(const std::string& utf8, bool scby, Area& area) {
  // The size check has to follow the conversion, because ANSI and UTF-8 need different byte counts
  // for the same Chinese text.
  const std::string text = scby ? Utf8ToAnsi(utf8) : utf8;
  // The longest text that passes is 819199 bytes, which with its NUL fills the 819200-byte area
  // exactly.
  if (text.size() + 1 > kPageTextArea) return false;
  // No NUL is copied; the zeroed area already holds one after the text.
  std::memcpy(area.get(), text.data(), text.size());
  return true;
}

// Answer of a call without Respond members.
void Answer(JsonValue& request, int r, Failure lookup, const char* successText) {
  // A non-zero result counts as a failure whether it is negative or positive; lookup selects how
  // the failure message is obtained.
  if (r != 0)
    SetVendorFailure(request, r, lookup);
  else
    Succeed(request, successText);
}

// Answer of a call that reports the page's choice.
void AnswerDisplayResult(JsonValue& request, int r, int displayResult, const char* successText) {
  // Leaves before RespondDisplayResult is set, so a failed call does not report a choice.
  if (r != 0) return SetVendorFailure(request, r, Failure::kByBrand);
  request.member("RespondDisplayResult").setInt(displayResult);
  Succeed(request, successText);
}

// Answer of a call with one text output.
void AnswerText(JsonValue& request, int r, Failure lookup, const char* member, const Area& out,
                const char* successText) {
  // The output area is read only after a zero result; on failure its content is ignored and the
  // member is not set.
  if (r != 0) return SetVendorFailure(request, r, lookup);
  SetText(request, member, out.text());
  Succeed(request, successText);
}

// The time-out of the enhanced interaction and the cancel: the request's, or
// the configured one for 0.
int TimeOutOf(const JsonValue& request, const CDeviceConfig& config) {
  // Only 0 selects the configured value. A negative time-out from the request is passed on
  // unchanged.
  const int t = Int(request, "RequestTimeOut");
  return t != 0 ? t : config.TimeOut;
}

// The separator of a folder text: '\' when it is written with backslashes only.
char SeparatorOf(const std::string& folder) {
  // A folder with mixed separators, or with none at all, gets '/'. For example, "C:\App" gives '\'
  // but "C:\App/bin" gives '/'.
  return folder.find('\\') != std::string::npos && folder.find('/') == std::string::npos ? '\\' : '/';
}

// The part before the first "\<name>" or "/<name>".
std::string BeforeFolder(const std::string& dir, const char* name) {
  // npos is the largest size_t, so the first hit replaces it and a failed search never does. Of
  // the two separators the earlier hit wins: "/opt/app/Device/bin" with "Device" matches at 8 and
  // gives "/opt/app".
  size_t best = std::string::npos;
  for (const char sep : {'\\', '/'}) {
    const size_t at = dir.find(std::string(1, sep) + name);
    if (at < best) best = at;
  }
  // An empty result means either that the name was not found or that it stood at the very start of
  // the folder text.
  return best == std::string::npos ? std::string() : dir.substr(0, best);
}

// ---- methods described by a row ----

const int kConverted = static_cast<int>(kConvertedTextArea);
// Names the configuration field, not a value, since no configuration object exists at this point.
// It must stay above the rows that use it, because objects in one source file are initialised in
// the order of their definitions.
const VendorArg kTimeOut = ConfigInt(&CDeviceConfig::TimeOut);

// 300050 and 300060: the teller's name, id, star level and head picture.
std::vector<VendorArg> TellerArgs() {
  // The order here is the order of the vendor's parameters, so a change affects both teller
  // methods.
  return {RequestBrandText("RequestTellerName", kConverted), RequestText("RequestTellerIdNo"),
          RequestInt("RequestStarLevel"), RequestBrandText("RequestHeadFile", kConverted)};
}
// Puts the time-out before the given arguments. Under PortHead the electronic badge call therefore
// gets port, external port, baud rate, time-out and then the teller's four values.
std::vector<VendorArg> Timed(std::vector<VendorArg> rest) {
  rest.insert(rest.begin(), kTimeOut);
  return rest;
}

// Takes the same teller arguments as kMP_SetEvaluateInfo, with the time-out in front of them.
const VendorCallRow kMP_StartElectronicCard{
    .function = "MP_StartElectronicCard",
    .args = PortHead(Timed(TellerArgs())),
    .successText = "启动电子工牌成功",
    .failure = Failure::kByBrand,
    .trace = {"开始调用启动电子工牌接口 ", "结束调用启动电子工牌接口 "},
};
// This function has no time-out parameter, so TellerArgs is used without Timed.
const VendorCallRow kMP_SetEvaluateInfo{
    .function = "MP_SetEvaluateInfo",
    .args = PortHead(TellerArgs()),
    .successText = "设置柜员信息成功",
    .failure = Failure::kByBrand,
    .trace = {"开始调用设置柜员信息接口 ", "结束调用设置柜员信息接口 "},
};
// The customer's rating comes back as text through a 16-byte buffer. Failures use the UTF-8
// retCode lookup and do not depend on the brand.
const VendorCallRow kMP_StartEvaluate{
    .function = "MP_StartEvaluate",
    .args = PortHead({kTimeOut, OutBuffer(16, "RespondEvalValue")}),
    .successText = "启动评价成功",
    .failure = Failure::kRetCodeUtf8,
    .trace = {"开始调用启动评价接口 ", "结束调用启动评价接口 "},
};
// Needs nothing beyond the three head arguments. Only a starting trace text is given.
const VendorCallRow kMP_CancleEvaluate{
    .function = "MP_CancleEvaluate",
    .args = PortHead({}),
    .successText = "撤销评价成功",
    .failure = Failure::kRetCodeUtf8,
    .trace = {"开始调用撤销评价接口 "},
};
// Of the rows, only this one and kMP_GetFileList set a lock mark. The mark equals the method's
// number, as it does in the handlers' HoldMpn calls.
const VendorCallRow kMP_CheckOut_All{
    .function = "MP_CheckOut_All",
    .args = PortHead({kTimeOut, RequestBrandText("RequestszQuestionInfo", kConverted),
                      RequestBrandText("RequestszOptionOutVoice", kConverted),
                      OutBuffer(10240, "RespondszQuestionOutResult")}),
    .successText = "调用问卷调查全量问题固定模式成功",
    .failure = Failure::kByBrand,
    .trace = {"开始调用问卷调查全量问题固定模式接口", "结束调用问卷调查全量问题固定模式接口 "},
    .mpnLockMark = 300130,
    .mpnLogTake = false,
};
const VendorCallRow kMP_DownHeadFile{
    .function = "MP_DownHeadFile",
    .args = PortHead(
        {RequestBrandText("RequestFilePath", kConverted), RequestBrandText("RequestFilename", kConverted)}),
    .successText = "下载员工头像成功",
    .failure = Failure::kByBrand,
    .trace = {"开始调用下载员工头像接口 ", "结束调用下载员工头像接口 "},
};
const VendorCallRow kMP_DelHeadFile{
    .function = "MP_DelHeadFile",
    .args = PortHead({RequestBrandText("RequestFilename", kConverted)}),
    .successText = "删除柜员头像成功",
    .failure = Failure::kByBrand,
    .trace = {"开始调用删除柜员头像接口 ", "结束调用删除柜员头像接口 "},
};
// The path is bounded by its own 260-byte area instead of the 10240 bytes used for the other brand
// texts.
const VendorCallRow kMP_SetBarcodePic{
    .function = "MP_SetBarcodePic",
    .args = PortHead({RequestBrandText("RequestFilePath", static_cast<int>(kBarcodePathArea))}),
    .successText = "设置二维码图片成功",
    .failure = Failure::kByBrand,
    .trace = {"开始调用设置二维码图片接口 ", "结束调用设置二维码图片接口 "},
};
// The time-out comes before the file type, and the list is returned through a 1024-byte buffer.
const VendorCallRow kMP_GetFileList{
    .function = "MP_GetFileList",
    .args = PortHead({kTimeOut, RequestInt("RequestFileType"), OutBuffer(1024, "RespondFileList")}),
    .successText = "获取柜外清文件列表成功",
    .failure = Failure::kByBrand,
    .trace = {"开始调用柜外清获取文件列表", "结束调用获取柜外清文件列表"},
    .mpnLockMark = 300190,
    .mpnLogTake = false,
};

}  // namespace

std::string DocumentBaseFolder(const std::string& programDir) {
  // "Device" is tried first even if "Debug" stands earlier in the path: "/a/Debug/Device" gives
  // "/a/Debug", not "/a". "Debug" counts only when the first search yields nothing.
  std::string base = BeforeFolder(programDir, "Device");
  if (base.empty()) base = BeforeFolder(programDir, "Debug");
  return base;
}

bool IsAbsoluteDocumentPath(const std::string& path) {
  // The colon counts at any position, not only after a drive letter. A leading '\' does not make a
  // path absolute, and neither does an empty text.
  return path.find(':') != std::string::npos || (!path.empty() && path[0] == '/');
}

std::string ResolveDocumentPath(const std::string& programDir, const std::string& path) {
  if (IsAbsoluteDocumentPath(path)) return path;
  // With the program folder "C:\App\Device\bin", "a.pdf" becomes "C:\App\a.pdf". If no base folder
  // is found, the result is just the separator and the path; an empty path gives the base with a
  // trailing separator.
  return DocumentBaseFolder(programDir) + SeparatorOf(programDir) + path;
}

std::vector<std::string> PathListElements(const std::string& list) {
  std::vector<std::string> elements;
  size_t start = 0;
  // For "a||b" the rounds cover 0 to 1, the empty stretch at 2, and 3 to 4, yielding "a" and "b".
  // The last round sets start to size + 1, which ends the loop.
  while (start <= list.size()) {
    size_t end = list.find('|', start);
    if (end == std::string::npos) end = list.size();
    // Skips the empty stretches made by doubled, leading or trailing bars.
    if (end > start) elements.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return elements;
}

std::string ResolveDocumentPathList(const std::string& programDir, const std::string& list) {
  std::string resolved;
  for (const std::string& element : PathListElements(list)) {
    // A resolved element is never empty, as it holds at least a ':' or a separator, so this test
    // is true only for the first one. A list without elements gives an empty text.
    if (!resolved.empty()) resolved += '|';
    resolved += ResolveDocumentPath(programDir, element);
  }
  return resolved;
}

void Invoke_MP_StartInfoHtml(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                             const std::string&) {
  HandlerScope scope(request, "开始调用信息交互接口 ", "结束调用信息交互接口 ");
  const bool scby = IsScbyBrand(request);
  // The same exported function is called through two signatures: the SCBY library takes no
  // countdown, the standard one takes it as an extra last argument. Calling through the wrong one
  // would pass a wrong argument list.
  VendorFunction<int(MP_HEAD, int, int, char*, int*)> scbyFn(module, "MP_StartInfoHtml");
  VendorFunction<int(MP_HEAD, int, int, char*, int*, int)> fn(module, "MP_StartInfoHtml");
  // Checking one of the two objects is enough, since both look up the same name in the same
  // module.
  if (!scope.Bound(fn)) return;
  const int mode = Int(request, "RequestMode");
  Area info(kPageTextArea);
  if (!FillPageText(Text(request, "RequestInfo"), scby, info))
    return SetReturn(request, kPageTextTooLongCode, kPageTextTooLongText);
  int countDown = 0;
  // The countdown is read only for the standard path, where 0 is replaced by 5.
  if (!scby) {
    countDown = Int(request, "RequestCountDown");
    if (countDown == 0) countDown = 5;
  }
  // Stays -1 if the vendor reports success without storing a choice, and the reply then carries
  // -1.
  int displayResult = -1;
  if (!scope.HoldMpn(300010)) return;
  const int r = scby ? scbyFn(MP_HEAD_ARGS(config), config.TimeOut, mode, info.get(), &displayResult)
                     : fn(MP_HEAD_ARGS(config), config.TimeOut, mode, info.get(), &displayResult, countDown);
  // The lock covers just the device call; the answer is built after it is free for the next
  // caller.
  scope.ReleaseMpn();
  AnswerDisplayResult(request, r, displayResult, kDisplayText);
  // The page does not get its page text back.
  SetText(request, "RequestInfo", "");
}

void Invoke_PN_GetInNo(ModuleHandle module, JsonValue& request, CDeviceConfig& config, const std::string&) {
  HandlerScope scope(request, "开始调用获取自定义长度数字接口 ", "结束调用获取自定义长度数字接口 ");
  const bool scby = IsScbyBrand(request);
  VendorFunction<int(MP_HEAD, int, int, int, const char*, char*)> fn(module, "PN_GetInNo");
  if (!scope.Bound(fn)) return;
  // With a 20-byte area, lengths 0 to 19 are accepted, leaving room for the NUL at 19 digits. The
  // negative test has to come first, because the cast would turn a negative length into a huge
  // one.
  const int length = Int(request, "RequestNoLength");
  // The vendor writes that many digits and a NUL into the area.
  if (length < 0 || static_cast<size_t>(length) >= kInNoArea)
    return SetReturn(request, kInNoLengthCode, kInNoLengthText);
  // The member name is a key of the request and must keep exactly this spelling, or the value is
  // no longer found.
  const int control = Int(request, "RequestConttrolType");
  // Kept in a local variable so that the pointer given to the vendor stays valid during the call.
  const std::string voice = Converted(Text(request, "RequestVoiceContent"), scby);
  Area out(kInNoArea);
  if (!scope.HoldMpn(300120, false)) return;
  const int r = fn(MP_HEAD_ARGS(config), config.TimeOut, length, control, voice.c_str(), out.get());
  scope.ReleaseMpn();
  AnswerText(request, r, Failure::kByBrand, "RespondNoContent", out, "获取自定义长度数字成功");
}

void Invoke_MP_StartInfoHtmlScreenshot(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                                       const std::string& programDir) {
  HandlerScope scope(request, "开始调用信息交互(截屏保存)接口", "结束调用信息交互接口(截屏保存) ");
  const bool scby = IsScbyBrand(request);
  // Unlike MP_StartInfoHtml, one signature serves both brands here; only the text encoding
  // differs.
  VendorFunction<int(MP_HEAD, int, int, char*, const char*, int*)> fn(module, "MP_StartInfoHtmlScreenshot");
  if (!scope.Bound(fn)) return;
  const int mode = Int(request, "RequestMode");
  Area info(kPageTextArea);
  if (!FillPageText(Text(request, "RequestInfo"), scby, info))
    return SetReturn(request, kPageTextTooLongCode, kPageTextTooLongText);
  // Conversion comes first, so its length limit applies to the page's path alone and not to the
  // folder put in front of it.
  const std::string shot =
      ResolveDocumentPath(programDir, Converted(Text(request, "RequestszScreenshotPath"), scby));
  int displayResult = -1;
  if (!scope.HoldMpn(300140, false)) return;
  const int r = fn(MP_HEAD_ARGS(config), config.TimeOut, mode, info.get(), shot.c_str(), &displayResult);
  scope.ReleaseMpn();
  AnswerDisplayResult(request, r, displayResult, kDisplayText);
}

void Invoke_MP_GetFirmwareVersion(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                                  const std::string&) {
  HandlerScope scope(request, "开始获取柜外清固件版本", "结束调用获取柜外清固件版本");
  VendorFunction<int(MP_HEAD, int, char*, char*)> fn(module, "MP_GetFirmwareVersion");
  // Tests the function directly instead of through scope.Bound, so that a library without this
  // query gets the method's own code -401 instead of the general missing-function answer.
  if (!fn) return SetReturn(request, kNoFirmwareQueryCode, kNoFirmwareQueryText);
  // The vendor call is given no sizes, so these areas of 50 and 100 bytes must match what it may
  // write.
  Area common(50), priv(100);
  if (!scope.HoldMpn(300160, false)) return;
  const int r = fn(MP_HEAD_ARGS(config), config.TimeOut, common.get(), priv.get());
  scope.ReleaseMpn();
  // A zero result alone is not enough: an empty common version, or the literal text "null", is
  // answered with -405. The private version is not checked and may be reported empty.
  const std::string version = common.text();
  if (r != 0) {
    SetVendorFailure(request, r, Failure::kByBrand);
  } else if (version.empty() || version == "null") {
    SetReturn(request, kNoFirmwareVersionCode, kNoFirmwareVersionText);
  } else {
    SetText(request, "RespondCommonVersion", version);
    SetText(request, "RespondPrivateVersion", priv.text());
    Succeed(request, "获取柜外清固件版本成功");
  }
}

void Invoke_MP_StartInfoHtmlEx(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                               const std::string&) {
  HandlerScope scope(request, "开始调用增强型信息交互接口 ", "结束调用增强型信息交互接口 ");
  VendorFunction<int(MP_HEAD, int, const char*, const char*, char*)> fn(module, "MP_StartInfoHtmlEx");
  if (!scope.Bound(fn)) return;
  // Both texts are copied out before RequestInfo is removed below, and they reach the vendor as
  // read, with no brand conversion.
  const std::string info = Text(request, "RequestInfo");
  const std::string voice = Text(request, "RequestVoiceContent");
  const int timeOut = TimeOutOf(request, config);
  // Removed before the lock is tried, so the page text is missing from the reply even when the
  // device is busy or the call fails.
  request.removeMember("RequestInfo");
  if (!scope.HoldMpn(300210, false)) return;
  Area out(2049);
  // The voice text comes before the page text. Both are const char*, so the compiler would not
  // notice if they were swapped.
  const int r = fn(MP_HEAD_ARGS(config), timeOut, voice.c_str(), info.c_str(), out.get());
  // Answered while the lock is still held; the scope lets it go.
  AnswerText(request, r, Failure::kRetCodeUtf8, "RespondResult", out, kDoneText);
}

void Invoke_MP_CancelCurrentOperation(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                                      const std::string&) {
  HandlerScope scope(request, "开始调用取消当前操作接口 ", "结束调用取消当前操作接口 ");
  VendorFunction<int(MP_HEAD, int)> fn(module, "MP_CancelCurrentOperation");
  if (!scope.Bound(fn)) return;
  // Called without taking the MPN lock, so a cancel is not turned away while the operation it is
  // meant to end still holds that lock.
  const int r = fn(MP_HEAD_ARGS(config), TimeOutOf(request, config));
  Answer(request, r, Failure::kRetCodeUtf8, kDoneText);
}

namespace {

// The members of a voucher call, read (and converted on the SCBY path) in the
// order the device expects them, with the paths resolved.
struct Voucher {
  // The document paths, separated by '|' and each resolved against the base folder.
  std::string list;
  // Passed on as read; unlike the list and the signature path, it is not treated as a file path.
  std::string location;
  std::string signPath;
  std::string voice;
};

// The two flags say which members the calling method uses. Members that are not asked for stay
// empty, and an unused signature path is not resolved either.
Voucher ReadVoucher(const JsonValue& request, bool scby, const std::string& programDir, bool sign,
                    bool voice) {
  Voucher v;
  v.list = Converted(Text(request, "RequestFilePath"), scby);
  if (sign) {
    v.location = Converted(Text(request, "RequestLocation"), scby);
    v.signPath = Converted(Text(request, "RequestSignPath"), scby);
  }
  if (voice) v.voice = Converted(Text(request, "RequestVoiceContent"), scby);
  // Resolving follows the conversion, so the cut at the conversion area can shorten only the
  // page's text, never the folder added here.
  v.list = ResolveDocumentPathList(programDir, v.list);
  if (sign) v.signPath = ResolveDocumentPath(programDir, v.signPath);
  return v;
}

constexpr const char* kSignedText = "电子凭证签字成功";

}  // namespace

void Invoke_MP_ShowPDF(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                       const std::string& programDir) {
  HandlerScope scope(request, "开始调用电子凭证显示接口 ", "结束调用电子凭证显示接口 ");
  const bool scby = IsScbyBrand(request);
  VendorFunction<int(MP_HEAD, int, const char*)> fn(module, "MP_ShowPDF");
  if (!scope.Bound(fn)) return;
  // The result must live until the vendor call returns, because the call receives pointers into
  // its strings.
  const Voucher v = ReadVoucher(request, scby, programDir, false, false);
  if (!scope.HoldMpn(300090, false)) return;
  const int r = fn(MP_HEAD_ARGS(config), config.TimeOut, v.list.c_str());
  scope.ReleaseMpn();
  Answer(request, r, Failure::kByBrand, "电子凭证显示成功");
}

void Invoke_MP_ConfirmPDF(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                          const std::string& programDir) {
  HandlerScope scope(request, "开始调用电子凭证确认接口 ", "结束调用电子凭证确认接口 ");
  const bool scby = IsScbyBrand(request);
  VendorFunction<int(MP_HEAD, int, const char*, int*)> fn(module, "MP_ConfirmPDF");
  if (!scope.Bound(fn)) return;
  const Voucher v = ReadVoucher(request, scby, programDir, false, false);
  // The preset -1 goes into the reply if the call succeeds without storing a choice.
  int displayResult = -1;
  if (!scope.HoldMpn(300100, false)) return;
  const int r = fn(MP_HEAD_ARGS(config), config.TimeOut, v.list.c_str(), &displayResult);
  scope.ReleaseMpn();
  AnswerDisplayResult(request, r, displayResult, "电子凭证确认成功");
}

void Invoke_MP_SignPDF(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                       const std::string& programDir) {
  HandlerScope scope(request, "开始调用电子凭证签字接口 ", "结束调用电子凭证签字接口 ");
  const bool scby = IsScbyBrand(request);
  VendorFunction<int(MP_HEAD, int, const char*, const char*, const char*, char*)> fn(module, "MP_SignPDF");
  if (!scope.Bound(fn)) return;
  const Voucher v = ReadVoucher(request, scby, programDir, true, false);
  // The vendor gets no size for the signature data, so the area has the fixed size shared by the
  // three signing methods.
  Area data(kSignDataArea);
  if (!scope.HoldMpn(300110, false)) return;
  const int r = fn(MP_HEAD_ARGS(config), config.TimeOut, v.list.c_str(), v.location.c_str(),
                   v.signPath.c_str(), data.get());
  scope.ReleaseMpn();
  AnswerText(request, r, Failure::kByBrand, "RespondSignData", data, kSignedText);
}

void Invoke_MP_SignPDF_Voice(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                             const std::string& programDir) {
  HandlerScope scope(request, "开始调用电子凭证签字新增接口（新增语音提示）",
                     "结束调用电子凭证签字接口(新增语音提示)");
  const bool scby = IsScbyBrand(request);
  VendorFunction<int(MP_HEAD, int, const char*, const char*, const char*, const char*, char*)> fn(
      module, "MP_SignPDF_Voice");
  if (!scope.Bound(fn)) return;
  const Voucher v = ReadVoucher(request, scby, programDir, true, true);
  Area data(kSignDataArea);
  if (!scope.HoldMpn(300150, false)) return;
  // The voice text stands between the location and the signature path. These are all const char*,
  // so a changed order would compile and hand the device the wrong texts.
  const int r = fn(MP_HEAD_ARGS(config), config.TimeOut, v.list.c_str(), v.location.c_str(), v.voice.c_str(),
                   v.signPath.c_str(), data.get());
  scope.ReleaseMpn();
  AnswerText(request, r, Failure::kByBrand, "RespondSignData", data, kSignedText);
}

void Invoke_MP_Sign_With_TZG(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                             const std::string& programDir) {
  HandlerScope scope(request, "开始调用电子凭证签字（带田字格背景）", "结束调用电子凭证签字（带田字格背景）");
  const bool scby = IsScbyBrand(request);
  VendorFunction<int(MP_HEAD, int, const char*, const char*, const char*, const char*, int, int, char*)> fn(
      module, "MP_Sign_With_TZG");
  if (!scope.Bound(fn)) return;
  const Voucher v = ReadVoucher(request, scby, programDir, true, true);
  const int agentFlag = Int(request, "RequestAgentFlag");
  const int nameLength = Int(request, "RequestNameLen");
  // Logs the resolved list, which on this path holds the converted ANSI text.
  if (scby) WriteLog('D', "凭证路径：[%s]", v.list.c_str());
  Area data(kSignDataArea);
  if (!scope.HoldMpn(300170, false)) return;
  // The agent flag comes before the name length; as both are int, a swap would go unnoticed by the
  // compiler.
  const int r = fn(MP_HEAD_ARGS(config), config.TimeOut, v.list.c_str(), v.location.c_str(), v.voice.c_str(),
                   v.signPath.c_str(), agentFlag, nameLength, data.get());
  scope.ReleaseMpn();
  AnswerText(request, r, Failure::kByBrand, "RespondSignData", data, kSignedText);
}

void Invoke_MP_FindHeadPhoto(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                             const std::string&) {
  HandlerScope scope(request, "开始调用查询柜员头像接口 ", "结束调用查询柜员头像接口 ");
  VendorFunction<int(MP_HEAD, char*, int*)> fn(module, "MP_FindHeadPhoto");
  if (!scope.Bound(fn)) return;
  constexpr int kHeadPhotoArea = 256;
  // The answer holds at most the area's text, whatever size the device reports.
  std::vector<char> photo(kHeadPhotoArea, '\0');
  // Tells the vendor the size of the area. The value it may store back is deliberately not used to
  // read the photo text.
  int size = kHeadPhotoArea;
  const int r = fn(MP_HEAD_ARGS(config), photo.data(), &size);
  // Forces an end to the text, so at most 255 bytes are read even if the vendor filled all 256.
  photo.back() = '\0';
  if (r != 0) {
    SetVendorFailure(request, r, Failure::kByBrand);
  } else {
    SetText(request, "RespondHeadPhoto", photo.data());
    Succeed(request, "查询柜员头像成功");
  }
}

void Invoke_MP_DownloadFile(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                            const std::string&) {
  HandlerScope scope(request, "开始调用柜外清文件下载", "结束调用柜外清文件下载");
  const bool scby = IsScbyBrand(request);
  VendorFunction<int(MP_HEAD, int, int, const char*, int)> fn(module, "MP_DownloadFile");
  if (!scope.Bound(fn)) return;
  const int fileType = Int(request, "RequestFileType");
  const int saveType = Int(request, "RequestSaveType");
  const std::string list = Converted(Text(request, "RequestFilePathList"), scby);
  // Save type 4 names files on the device; every other type takes absolute paths only.
  if (saveType != 4) {
    // One relative element refuses the whole request: "/a.pdf|b.pdf" fails because of "b.pdf". The
    // paths are only checked, not resolved, and an empty list passes.
    for (const std::string& element : PathListElements(list)) {
      if (!IsAbsoluteDocumentPath(element))
        return SetReturn(request, kRelativeDownloadPathCode, kRelativeDownloadPathText);
    }
  }
  if (!scope.HoldMpn(300200, false)) return;
  // The vendor receives the list as it was read, with any empty elements still in it.
  const int r = fn(MP_HEAD_ARGS(config), config.TimeOut, fileType, list.c_str(), saveType);
  scope.ReleaseMpn();
  Answer(request, r, Failure::kByBrand, "柜外清文件下载成功");
}

const std::vector<MethodSpec>& CounterTerminalMethods() {
  // Built once on the first call and kept until the program ends, so the returned reference stays
  // valid. Each entry has either a handler, or a null handler and a pointer to its row; a new
  // method needs one of the two.
  static const std::vector<MethodSpec> specs = {
      {300010, &Invoke_MP_StartInfoHtml},
      {300020, nullptr, &kMP_DownHeadFile},
      {300030, &Invoke_MP_FindHeadPhoto},
      {300040, nullptr, &kMP_DelHeadFile},
      {300050, nullptr, &kMP_StartElectronicCard},
      {300090, &Invoke_MP_ShowPDF},
      {300100, &Invoke_MP_ConfirmPDF},
      {300110, &Invoke_MP_SignPDF},
      {300150, &Invoke_MP_SignPDF_Voice},
      {300170, &Invoke_MP_Sign_With_TZG},
      {300180, nullptr, &kMP_SetBarcodePic},
      {300190, nullptr, &kMP_GetFileList},
      {300200, &Invoke_MP_DownloadFile},
      {300060, nullptr, &kMP_SetEvaluateInfo},
      {300070, nullptr, &kMP_StartEvaluate},
      {300080, nullptr, &kMP_CancleEvaluate},
      {300120, &Invoke_PN_GetInNo},
      {300130, nullptr, &kMP_CheckOut_All},
      {300140, &Invoke_MP_StartInfoHtmlScreenshot},
      {300160, &Invoke_MP_GetFirmwareVersion},
      MethodSpec{300210, &Invoke_MP_StartInfoHtmlEx}.ReplyExempt("MPN"),
      MethodSpec{300220, &Invoke_MP_CancelCurrentOperation}.ReplyExempt("MPN"),
  };
  return specs;
}
