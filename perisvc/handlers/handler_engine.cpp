/*
 * Carries out one table-described vendor call, from request to answer. RunVendorCall builds a
 * VendorCallArgs from the row, looks the function up, calls it with the prepared argument words
 * and turns the result into members of the same JSON request. VendorCallArgs owns the texts,
 * integers and output areas that most of those words point into, so it has to live until the last
 * answer is written. A failing result goes through SetVendorFailure instead of the success
 * answers. The order of the answer steps matters, because later ones depend on members that
 * earlier ones set or removed.
 */
#include "perisvc/handlers/handler_engine.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "perisvc/config/device_config.h"
#include "perisvc/core/json_value.h"
#include "perisvc/core/request_members.h"
#include "perisvc/core/service_log.h"
#include "perisvc/core/text_codec.h"
#include "perisvc/handlers/handler_support.h"
#include "perisvc/handlers/return_messages.h"

namespace {

std::vector<VendorArg> Joined(std::vector<VendorArg> head, const std::vector<VendorArg>& rest) {
  head.insert(head.end(), rest.begin(), rest.end());
  return head;
}

// Adds a text member unless the request already holds one of that name.
void AddTextOnce(JsonValue& request, const char* member, const std::string& text) {
  JsonObject* object = request.asObject();
  if (object == nullptr || object->find(member) != nullptr) return;
  JsonValue value;
  value.assignString(text);
  request.addMember(member, value);
}

}  // namespace

std::vector<VendorArg> PortHead(std::vector<VendorArg> rest) {
  return Joined({ConfigInt(&CDeviceConfig::Port), ConfigText(&CDeviceConfig::ExtPort),
                 ConfigInt(&CDeviceConfig::BaudRate)},
                rest);
}

std::vector<VendorArg> PortHeadTimed(std::vector<VendorArg> rest) {
  return Joined({ConfigInt(&CDeviceConfig::Port), ConfigText(&CDeviceConfig::ExtPort),
                 ConfigInt(&CDeviceConfig::BaudRate), ConfigInt(&CDeviceConfig::TimeOut)},
                rest);
}

// An empty slot means that no line is written; RunVendorCall tests each one before logging.
CallTraceLines Enclosed(const std::string& phrase) { return {"开始调用" + phrase, "结束调用" + phrase, ""}; }
CallTraceLines OpenAndSuccess(const std::string& phrase, const std::string& successLine) {
  return {"开始调用" + phrase, "", successLine};
}
CallTraceLines OpenOnly(const std::string& phrase) { return {"开始调用" + phrase, "", ""}; }

// A missing member reads as the text "null", so such a request counts as not SCBY.
bool IsScbyBrand(const JsonValue& request) { return request.get("RequestBrand").toString() == "SCBY"; }

// The area counts the terminating NUL: with 21, at most 20 ANSI bytes come back. On the SCBY brand
// it must be at least 1, because the buffer is read back as a C string.
std::string BrandConverted(const std::string& utf8, bool scby, size_t area) {
  if (!scby) return utf8;
  std::vector<char> out(area, '\0');
  Utf8ToAnsi(utf8.c_str(), out.data(), area);
  return std::string(out.data());
}

// Builds one word per argument, each either a value or an address inside this object or the
// configuration. The vectors get their final size before the first address is taken; growing one
// later, or using a copy's words after the source is gone, would leave dangling pointers. The
// argument list and the request are held by reference and must outlive the object.
VendorCallArgs::VendorCallArgs(const std::vector<VendorArg>& args, const JsonValue& request,
                               const CDeviceConfig& config)
    : args_(args), request_(request) {
  const size_t n = args.size() < kMaxVendorArgs ? args.size() : kMaxVendorArgs;
  texts_.resize(n);
  numbers_.resize(n, 0);
  areas_.resize(n);
  words_.resize(n, 0);
  const bool scby = IsScbyBrand(request);
  for (size_t i = 0; i < n; ++i) {
    const VendorArg& a = args[i];
    switch (a.kind) {
      case VendorArg::Kind::kRequestText:
        texts_[i] = request.get(a.member).toString();
        words_[i] = PtrWord(texts_[i].c_str());
        break;
      case VendorArg::Kind::kRequestTextOrEmpty:
        texts_[i] = request.get(a.member).toString();
        if (texts_[i] == "null") texts_[i].clear();
        words_[i] = PtrWord(texts_[i].c_str());
        break;
      case VendorArg::Kind::kRequestJoined:
        // Parts are glued without a separator: "A", "null" and "5" give "A5".
        for (const char* part : *a.parts) {
          const std::string text = request.get(part).toString();
          if (text != "null") texts_[i] += text;
        }
        words_[i] = PtrWord(texts_[i].c_str());
        break;
      case VendorArg::Kind::kRequestAnsi:
        texts_[i] = Utf8ToAnsi(request.get(a.member).toString());
        words_[i] = PtrWord(texts_[i].c_str());
        break;
      case VendorArg::Kind::kRequestAnsiWithin:
        texts_[i] = Utf8ToAnsi(request.get(a.member).toString());
        // The NUL counts too: with size 10, 9 converted bytes fit and 10 are refused. The loop
        // still goes on, and RunVendorCall checks the flag before calling.
        if (texts_[i].size() + 1 > static_cast<size_t>(a.size)) refused_ = true;
        words_[i] = PtrWord(texts_[i].c_str());
        break;
      case VendorArg::Kind::kRequestBrandText:
        texts_[i] = BrandConverted(request.get(a.member).toString(), scby, static_cast<size_t>(a.size));
        words_[i] = PtrWord(texts_[i].c_str());
        break;
      case VendorArg::Kind::kRequestInt:
        numbers_[i] = DecimalPrefix(request.get(a.member).toString());
        words_[i] = IntWord(numbers_[i]);
        break;
      case VendorArg::Kind::kRequestIntOr: {
        const std::string t = request.get(a.member).toString();
        numbers_[i] = t.empty() || t == "null" ? a.size : DecimalPrefix(t);
        words_[i] = IntWord(numbers_[i]);
        break;
      }
      case VendorArg::Kind::kRequestIntByAddress:
        // The function may write through this address; the new value shows in number(), but
        // AnswerPlain does not copy it to the request.
        numbers_[i] = DecimalPrefix(request.get(a.member).toString());
        words_[i] = PtrWord(&numbers_[i]);
        break;
      case VendorArg::Kind::kConfigInt:
        numbers_[i] = config.*(a.intField);
        words_[i] = IntWord(numbers_[i]);
        break;
      case VendorArg::Kind::kConfigText:
        // Points straight at the configuration's own string, so that field must not change until
        // the call returns.
        words_[i] = PtrWord((config.*(a.textField)).c_str());
        break;
      case VendorArg::Kind::kConstInt:
        numbers_[i] = a.size;
        words_[i] = IntWord(a.size);
        break;
      case VendorArg::Kind::kOutBuffer:
      case VendorArg::Kind::kOutObject:
      case VendorArg::Kind::kOutJson:
      case VendorArg::Kind::kOutAlways:
      case VendorArg::Kind::kOutParsed:
        // Zeroing makes an area the function never wrote read back as empty text.
        areas_[i].assign(static_cast<size_t>(a.size) + 1, '\0');  // a spare NUL after the vendor's area
        words_[i] = PtrWord(areas_[i].data());
        break;
      case VendorArg::Kind::kLengthWord:
        numbers_[i] = a.size;
        words_[i] = PtrWord(&numbers_[i]);
        break;
    }
  }
}

const char* VendorCallArgs::text(size_t i) const {
  if (i >= words_.size()) return "";
  // An area holds at least its spare NUL, so an empty vector means that the slot is not an output.
  return areas_[i].empty() ? texts_[i].c_str() : areas_[i].data();
}

void VendorCallArgs::AnswerPlain(JsonValue& request, bool utf8Outputs) const {
  for (size_t i = 0; i < words_.size(); ++i) {
    const VendorArg& a = args_[i];
    if ((a.kind == VendorArg::Kind::kOutBuffer || a.kind == VendorArg::Kind::kOutObject) && a.member) {
      // The copy stops at the first NUL. It is stored as text first because EmbedJsonObjectMember
      // reads the member back.
      const std::string text(areas_[i].data());
      SetText(request, a.member, utf8Outputs ? AnsiToUtf8(text) : text);
      if (a.kind == VendorArg::Kind::kOutObject) EmbedJsonObjectMember(request, a.member);
    } else if (a.kind == VendorArg::Kind::kLengthWord && a.member) {
      request.member(a.member).setInt(numbers_[i]);
    }
  }
}

void VendorCallArgs::AnswerJson(JsonValue& request) const {
  for (size_t i = 0; i < words_.size(); ++i) {
    if (args_[i].kind != VendorArg::Kind::kOutJson) continue;
    JsonValue value;
    if (!value.parse(areas_[i].data())) value.clear();  // unparsable or empty: null
    request.addMember(args_[i].member, value);
  }
}

void VendorCallArgs::AnswerAlways(JsonValue& request) const {
  for (size_t i = 0; i < words_.size(); ++i) {
    if (args_[i].kind == VendorArg::Kind::kOutAlways) AddTextOnce(request, args_[i].member, areas_[i].data());
    if (args_[i].kind == VendorArg::Kind::kOutParsed)
      SetParsedOutput(request, args_[i].member, areas_[i].data());
  }
}

void EmbedJsonObjectMember(JsonValue& request, const char* member) {
  JsonValue& value = request.get(member);
  if (!value.isString()) return;
  std::string text = value.toString();
  // Only the first byte is tested, so an array, or an object after leading spaces, stays a string.
  if (text.empty() || text[0] != '{') return;
  // Library texts are GBK; the object must already be UTF-8, as the reply's
  // own conversion only knows string members.
  if (!IsWellFormedUtf8(text.data(), text.size())) text = AnsiToUtf8(text);
  JsonValue object;
  if (!object.setRawJson(text.data(), text.size())) return;  // not JSON: stays the library's text
  value = std::move(object);
}

void SetParsedOutput(JsonValue& request, const char* member, const char* output) {
  JsonValue& slot = request.member(member);
  // Cleared first, so that an old value under this name cannot pass for output when the area is
  // empty.
  slot = JsonValue();
  std::string text = output;
  if (text.empty()) return;
  // Library texts are GBK; an embedded object must already be UTF-8, as the
  // reply's own conversion only knows string members.
  if (!IsWellFormedUtf8(text.data(), text.size())) text = AnsiToUtf8(text);
  JsonValue parsed;
  if (parsed.setRawJson(text.data(), text.size())) {
    slot = std::move(parsed);
  } else {
    // The original bytes go in here, not the UTF-8 copy, since the reply converts string members
    // itself.
    slot.setString(output);
  }
}

void SetVendorFailure(JsonValue& request, int result, VendorCallRow::Failure lookup, const char* fixedText) {
  if (lookup == VendorCallRow::Failure::kByBrand)
    lookup = IsScbyBrand(request) ? VendorCallRow::Failure::kRetCode : VendorCallRow::Failure::kRetCodeUtf8;
  if (lookup == VendorCallRow::Failure::kPaddedUtf8) {
    char text[24];
    // For -12 this gives " 000012"; the sign is lost. Widening to long long first keeps the
    // magnitude of the smallest int representable, and its ten digits still fit the buffer.
    std::snprintf(text, sizeof text, " %06lld", std::llabs(static_cast<long long>(result)));
    SetText(request, "ReturnCode", text);
    SetText(request, "ReturnMessage", LookupReturnMessageUtf8(result));
    return;
  }
  request.member("ReturnCode").setInt(result);
  switch (lookup) {
    case VendorCallRow::Failure::kRetCode:
    case VendorCallRow::Failure::kByBrand:
      SetText(request, "ReturnMessage", LookupReturnMessage(result));
      break;
    case VendorCallRow::Failure::kRetCodeUtf8:
    case VendorCallRow::Failure::kPaddedUtf8:
      SetText(request, "ReturnMessage", LookupReturnMessageUtf8(result));
      break;
    case VendorCallRow::Failure::kFixed:
      SetText(request, "ReturnMessage", fixedText ? fixedText : "");
      break;
  }
}

void RunVendorCall(const VendorCallRow& row, ModuleHandle module, JsonValue& request, CDeviceConfig& config) {
  if (!row.trace.open.empty()) WriteLogText('T', row.trace.open);
  auto close = [&] {
    if (!row.trace.close.empty()) WriteLogText('T', row.trace.close);
  };
  // Built before the lookup so that the kBeforeBind hook can already read the arguments.
  const VendorCallArgs args(row.args, request, config);
  auto hook = [&](CallStage stage, int result) {
    if (row.traceHook) row.traceHook(stage, args, result);
  };
  hook(CallStage::kBeforeBind, 0);
  void* fn = platform::FindSymbol(module, row.function);
  if (!fn) {
    if (row.integerMissingCode)
      SetReturnNumber(request, kMissingFunctionCode, row.missingText);
    else
      SetReturn(request, kMissingFunctionCode, row.missingText);
    return close();
  }
  // A missing function takes precedence over a refused argument. A row with a kRequestAnsiWithin
  // argument has to name both refusal texts, as they default to null.
  if (args.refused()) {
    SetReturn(request, row.refusalCode, row.refusalText);
    return close();
  }

  int result = 0;
  {
    // The block ends the hold right after the kAfterCall hook, so the lock is not kept while the
    // answer is built. A mark of 0 makes the hold inactive: it takes no lock and still tests true.
    handlers::MpnHold hold(request, row.mpnLockMark, row.mpnLogTake, row.mpnLockMark != 0);
    // This exit also skips the closing line, the member removal and the areas answered on other
    // results.
    if (!hold) return;  // the busy answer is set
    hook(CallStage::kBeforeCall, 0);
    result = CallVendorFunction(fn, args.words(), args.count());
    hook(CallStage::kAfterCall, result);
  }
  // A result of 3 succeeds with nonNegativeSuccess and fails without it; -1 fails either way.
  const bool ok = row.nonNegativeSuccess ? result >= 0 : result == 0;
  if (ok) {
    hook(CallStage::kBeforeAnswer, 0);
    args.AnswerPlain(request, row.utf8Outputs);
    args.AnswerJson(request);
    if (row.integerSuccessCode)
      request.member("ReturnCode").setInt(0);
    else
      SetText(request, "ReturnCode", "0");
    SetText(request, "ReturnMessage", row.successText);
  } else {
    SetVendorFailure(request, result, row.failure, row.failureText);
    if (row.jsonOnFailure) args.AnswerJson(request);
  }
  // Removal comes before AnswerAlways: a kOutAlways area of the same name is then added as new,
  // where the old member would have blocked it.
  if (row.consumedMember) request.removeMember(row.consumedMember);
  args.AnswerAlways(request);
  if (ok && !row.trace.success.empty()) WriteLogText('T', row.trace.success);
  hook(CallStage::kAfterAnswer, result);
  close();
}
