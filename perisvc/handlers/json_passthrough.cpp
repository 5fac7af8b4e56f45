/*
 * Hands a page's JSON text to a general-purpose vendor export and returns the JSON that comes
 * back, without interpreting either. Exports taking just an input and an output are data rows made
 * by CounterCallRow; those with length words, port values or other needs have handlers. The answer
 * goes back either as an escaped string (SetStringOutput) or as embedded JSON, and pages depend on
 * which of the two a method uses. After a call the input member is normally removed so that the
 * reply does not echo it.
 */
#include "perisvc/handlers/json_passthrough.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "perisvc/config/device_config.h"
#include "perisvc/core/json_value.h"
#include "perisvc/core/request_members.h"
#include "perisvc/core/secret_mask.h"
#include "perisvc/core/service_log.h"
#include "perisvc/core/text_codec.h"
#include "perisvc/handlers/handler_scope.h"
#include "perisvc/handlers/return_messages.h"

namespace {

using namespace handlers;

// Member names are case-sensitive: DEV_CommCall reads "RequestInjson" with a capital I, so these
// constants cannot stand in for its names.
constexpr const char* kInput = "Requestinjson";
constexpr const char* kOutput = "Respondoutjson";
constexpr const char* kNotFoundText = kPassThroughMissingText;

// Zeroed output area with a spare NUL at its end; null when it cannot be had.
std::unique_ptr<char[]> NewArea(size_t size) {
  // The trailing () zeroes the array. A library that writes nothing therefore leaves an empty
  // string, and one that fills all of size still leaves a NUL for strlen to find.
  return std::unique_ptr<char[]>(new (std::nothrow) char[size + 1]());
}

// Vendor answers (GBK) may hold secrets under names the log already hides.
std::string Logged(const char* text) { return MaskSecrets(text, {}, MaskedText::kAnsi); }

// Our fixed texts go to the log in the ANSI code page, as its format texts do.
void Trace(const char* text) { WriteLog('T', "%s", AnsiText(text).c_str()); }

// Logged beside the library's own length word, so that a difference between the two shows up in
// the log.
int Length(const char* text) { return static_cast<int>(std::strlen(text)); }

// ReturnCode is written as a JSON number. The vendor's code is passed on unchanged, and callers
// choose the text.
void SetCode(JsonValue& request, int result, const std::string& message) {
  request.member("ReturnCode").setInt(result);
  SetText(request, "ReturnMessage", message);
}

// The output as a string. The serializer escapes it, so a library's JSON text
// reaches the page as a string with a backslash before each quote.
void SetStringOutput(JsonValue& request, const char* member, const char* text) {
  // The member is first reset to a fresh value, so nothing the page may have sent under this name
  // survives into the answer.
  request.member(member) = JsonValue();
  SetText(request, member, text);
}

// The four general calls of shape (input, input length, output, length word).
struct CommonCall {
  const char* function;
  size_t outputSize;
  // What the library is told it may write; it must not be greater than outputSize, the room really
  // allocated.
  int lengthPreset;
  const char* openLog;
  const char* closeLog;
  const char* missingText;
};

using CommonCallFn = int(const char*, int, char*, int*);

// BSD and BPT: the library's JSON first, then the lengths.
void RunBoardCall(const CommonCall& c, ModuleHandle module, JsonValue& request) {
  // Code, message and output are set the same way for success and failure, so on a failure the
  // page still receives whatever JSON the library wrote.
  HandlerScope scope(request, c.openLog, c.closeLog);
  VendorFunction<CommonCallFn> fn(module, c.function);
  if (!scope.Bound(fn, c.missingText)) return;
  // A copy of its own, because the library holds a pointer into it during the call and the member
  // is removed from the request afterwards.
  const std::string input = Text(request, kInput);
  Area out(c.outputSize);
  // Passed by address: it goes in as the available room and may come back changed. The returned
  // value is only logged; the output is read up to its NUL.
  int length = c.lengthPreset;
  const int r = fn(input.c_str(), static_cast<int>(input.size()), out.get(), &length);
  WriteLog('T', "dll return json:[%s], result:%d", Logged(out.data()).c_str(), r);
  WriteLog('T', "dll return json length:[%d] [%d]", Length(out.data()), length);
  SetCode(request, r, r == 0 ? "success" : "fail");
  request.removeMember(kInput);
  SetStringOutput(request, kOutput, out.data());
}

// The smart counter's calls: (input, output of 102400 bytes and its NUL). The
// output is embedded JSON when it is JSON; nothing stays empty, and any other
// text is kept as a string so the answer stays valid JSON.
void CounterCallTrace(CallStage stage, const VendorCallArgs& a, int result) {
  // These exports take no port values, so argument 0 is the input and argument 1 the output. The
  // output has content only after the call, hence the stage test.
  if (stage == CallStage::kAfterCall)
    WriteLog('T', "dll return code [%d],return json:[%s]", result, Logged(a.text(1)).c_str());
}

// The row differs between methods only in the export's name and in whether the result is logged.
// The area of 102401 bytes is 102400 for the text and one for the NUL.
VendorCallRow CounterCallRow(const char* function, bool logResult) {
  VendorCallRow row{.function = function,
                    .args = {RequestText(kInput), OutParsed(102401, kOutput)},
                    .successText = "调用接口成功",
                    .integerSuccessCode = true};
  row.consumedMember = kInput;
  if (logResult) row.traceHook = CounterCallTrace;
  return row;
}

const VendorCallRow kDPL_CommCall = CounterCallRow("DPL_CommCall", true);
// The only one of these rows without the trace hook, so neither its return code nor its JSON is
// logged by CounterCallTrace.
const VendorCallRow kCI_Common_Call = CounterCallRow("CI_Common_Call", false);
const VendorCallRow kPB_Sertificate_Common_Call = CounterCallRow("PB_Sertificate_Common_Call", true);
const VendorCallRow kPB_GetData_Common_Call = CounterCallRow("PB_GetData_Common_Call", true);
const VendorCallRow kIC_Common_Call = CounterCallRow("IC_Common_Call", true);
const VendorCallRow kPB_Passbook_Common_Call = CounterCallRow("PB_Passbook_Common_Call", true);
const VendorCallRow kPB_Common_Call = CounterCallRow("PB_Common_Call", true);
const VendorCallRow kPB_Pin_Common_Call = CounterCallRow("PB_Pin_Common_Call", true);

}  // namespace

void Invoke_PDA_CommonCall(ModuleHandle module, JsonValue& request, CDeviceConfig&, const std::string&) {
  HandlerScope scope(request, "开始调用PDA通用接口", "结束调用PDA通用接口");
  VendorFunction<CommonCallFn> fn(module, "PDA_CommonCall");
  if (!scope.Bound(fn, kNotFoundText)) return;
  const std::string input = Text(request, kInput);
  // The largest output here: 2 MiB (2 * 1024 * 1024 = 2097152) and a NUL. It is allocated without
  // exceptions, so a shortage of memory becomes an answer to the page.
  std::unique_ptr<char[]> out = NewArea(2097153);
  // Nothing has been sent to the library yet, and the input member is still in the reply.
  if (!out) {
    SetCode(request, kPassThroughNoSpaceCode, kPdaNoSpaceText);
    return;
  }
  int length = 2097152;
  Trace("call PDA_CommonCall");
  const int r = fn(input.c_str(), static_cast<int>(input.size()), out.get(), &length);
  WriteLog('T', "dll return json length:[%d] [%d]", Length(out.get()), length);
  WriteLog('T', "dll return json:[%s], result:%d", Logged(out.get()).c_str(), r);
  SetCode(request, r, r == 0 ? "success" : "fail");
  request.removeMember(kInput);
  SetStringOutput(request, kOutput, out.get());
}

void Invoke_BSD_CommonCall(ModuleHandle module, JsonValue& request, CDeviceConfig&, const std::string&) {
  // Room and preset are the same number here; the method table additionally keeps this library
  // loaded, which it does not do for BPT.
  static const CommonCall kCall{"BSD_CommonCall",      102400,       102400, "开始调用BSD通用接口",
                                "结束调用BSD通用接口", kNotFoundText};
  RunBoardCall(kCall, module, request);
}

void Invoke_BPT_CommonCall(ModuleHandle module, JsonValue& request, CDeviceConfig&, const std::string&) {
  static const CommonCall kCall{"BPT_CommonCall",      102400,       102400, "开始调用BPT通用接口",
                                "结束调用BPT通用接口", kNotFoundText};
  RunBoardCall(kCall, module, request);
}

void Invoke_TOK_CommCall(ModuleHandle module, JsonValue& request, CDeviceConfig&, const std::string&) {
  HandlerScope scope(request, "调用令牌设备接口", "结束调用调用令牌设备接口");
  VendorFunction<CommonCallFn> fn(module, "TOK_CommCall");
  if (!scope.Bound(fn)) return;
  const std::string input = Text(request, kInput);
  Area out(102400);
  int length = 102400;
  const int r = fn(input.c_str(), static_cast<int>(input.size()), out.get(), &length);
  WriteLog('T', "动态库返回的json:[%s]", Logged(out.data()).c_str());
  WriteLog('T', "动态库返回的json长度:[%d] [%d]", Length(out.data()), length);
  // Unlike the "success" and "fail" of the board calls, a failure here gets the message looked up
  // for the vendor's code.
  SetCode(request, r, r == 0 ? std::string("调用接口成功") : LookupReturnMessage(r));
  request.removeMember(kInput);
  SetStringOutput(request, kOutput, out.data());
}

void Invoke_ChangeSocket(ModuleHandle module, JsonValue& request, CDeviceConfig&, const std::string&) {
  HandlerScope scope(request, "开始调用CNA通用接口");
  VendorFunction<int(const char*, char*)> fn(module, "ChangeSocket");
  if (!scope.Bound(fn, kNotFoundText)) return;
  // The length text leads the JSON text, with nothing between them.
  const std::string input = Text(request, "JsonLen") + Text(request, kInput);
  std::unique_ptr<char[]> out = NewArea(512001);
  if (!out) return SetCode(request, kPassThroughNoSpaceCode, kNoSpaceText);
  // This export takes no length word, so the library is not told the size of the output area; the
  // length logged afterwards is counted up to the NUL.
  const int r = fn(input.c_str(), out.get());
  WriteLog('T', "动态库返回的json长度和内容:[%d][%s]", Length(out.get()), Logged(out.get()).c_str());
  SetCode(request, r, r == 0 ? "success" : "fail");
  request.removeMember(kInput);
  SetStringOutput(request, kOutput, out.get());
}

void Invoke_MBR_CommCall(ModuleHandle module, JsonValue& request, CDeviceConfig& config, const std::string&) {
  HandlerScope scope(request, "开始调用多模态指纹仪通用接口", "结束调用多模态指纹仪通用接口");
  VendorFunction<int(int, int, int, int, const char*, char*, int*)> fn(module, "MBR_CommCall");
  if (!scope.Bound(fn)) return;
  const std::string input = Text(request, kInput);
  std::unique_ptr<char[]> out = NewArea(102400);
  if (!out) {
    SetCode(request, kPassThroughNoSpaceCode, kNoSpaceText);
    return;
  }
  int length = 102400;
  // The only handler here that passes port settings: Port, a constant 0, BaudRate and TimeOut.
  // ExtPort is not used.
  const int r = fn(config.Port, 0, config.BaudRate, config.TimeOut, input.c_str(), out.get(), &length);
  WriteLog('T', "dll return length:%d json:%s", length, Logged(out.get()).c_str());
  SetCode(request, r, r == 0 ? "调用接口成功" : "调用接口失败");
  request.removeMember(kInput);
  // Pages read this answer as a string of the library's JSON, every quote
  // escaped; the serializer escapes each quote of the text.
  SetStringOutput(request, kOutput, out.get());
}

void Invoke_DEV_CommCall(ModuleHandle module, JsonValue& request, CDeviceConfig&, const std::string&) {
  HandlerScope scope(request, nullptr, "结束调用设备交互通用接口");
  VendorFunction<int(const char*, int*, char*, int*)> fn(module, "DEV_CommCall");
  if (!scope.Bound(fn, kDevMissingText)) return;
  const std::string input = Text(request, "RequestInjson");
  std::unique_ptr<char[]> out = NewArea(102400);
  if (!out) {
    SetCode(request, kPassThroughNoSpaceCode, kNoSpaceText);
    return;
  }
  // This export takes the input length by address too, so it needs a variable of its own and not a
  // cast in the call.
  int inputLength = static_cast<int>(input.size());
  int length = 102400;
  const int r = fn(input.c_str(), &inputLength, out.get(), &length);
  if (r == 0) {
    SetCode(request, 0, "调用外设通用交互接口成功");
    request.removeMember("RequestInjson");
    // Embeds the library's JSON in the reply, where the other handlers return it as an escaped
    // string. A page reads this member directly, without parsing it a second time.
    SetParsedOutput(request, "RespondOutjson", out.get());
  } else {
    // The page keeps its input to try again; a failed call has no output.
    SetCode(request, r, "调用外设通用交互接口失败");
  }
}

// The eight row entries have no handler; the rest name one and no row. Only 240010 and 290010
// change the library's lifetime, and 290010 also takes its library type from the request.
const std::vector<MethodSpec>& JsonPassThroughMethods() {
  static const std::vector<MethodSpec> specs = {
      {130560, nullptr, &kDPL_CommCall},
      {130570, nullptr, &kCI_Common_Call},
      {130580, nullptr, &kPB_Sertificate_Common_Call},
      {130590, nullptr, &kPB_GetData_Common_Call},
      {130600, nullptr, &kIC_Common_Call},
      {130610, nullptr, &kPB_Passbook_Common_Call},
      {130620, nullptr, &kPB_Common_Call},
      {130630, nullptr, &kPB_Pin_Common_Call},
      {230010, &Invoke_PDA_CommonCall},
      MethodSpec{240010, &Invoke_BSD_CommonCall}.Lifetime(LibraryLifetime::kKeep),
      {250010, &Invoke_BPT_CommonCall},
      {260010, &Invoke_TOK_CommCall},
      {270010, &Invoke_ChangeSocket},
      {280010, &Invoke_MBR_CommCall},
      MethodSpec{290010, &Invoke_DEV_CommCall}
          .Lifetime(LibraryLifetime::kFreeIfCincPrinter)
          .LibraryTypeFromRequest("DEV")
          .Cent("DEV", CentFamily::kGmForPinDevice),
  };
  return specs;
}
