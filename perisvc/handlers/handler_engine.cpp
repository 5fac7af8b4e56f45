#include "perisvc/handlers/handler_engine.h"

#include <memory>

#include "perisvc/config/device_config.h"
#include "perisvc/core/json_value.h"
#include "perisvc/core/request_members.h"
#include "perisvc/core/service_log.h"
#include "perisvc/core/text_codec.h"
#include "perisvc/handlers/handler_support.h"
#include "perisvc/handlers/return_messages.h"

void SetVendorFailure(JsonValue& request, int result, VendorCallRow::Failure lookup, const char* fixedText) {
  request.member("ReturnCode").setInt(result);
  switch (lookup) {
    case VendorCallRow::Failure::kRetCode:
      SetText(request, "ReturnMessage", LookupReturnMessage(result));
      break;
    case VendorCallRow::Failure::kRetCodeUtf8:
      SetText(request, "ReturnMessage", LookupReturnMessageUtf8(result));
      break;
    case VendorCallRow::Failure::kFixed:
      SetText(request, "ReturnMessage", fixedText ? fixedText : "");
      break;
  }
}

void RunVendorCall(const VendorCallRow& row, ModuleHandle module, JsonValue& request, CDeviceConfig& config) {
  if (row.openLog) WriteLogText('T', row.openLog);
  void* fn = platform::FindSymbol(module, row.function);
  if (!fn) {
    SetReturn(request, "-97", row.missingText);
    if (row.closeLog) WriteLogText('T', row.closeLog);
    return;
  }

  const size_t n = row.args.size();
  std::vector<std::string> texts(n);
  std::vector<std::unique_ptr<char[]>> buffers(n);
  std::vector<int> words(n, 0);
  VendorWord argv[kMaxVendorArgs] = {};
  for (size_t i = 0; i < n && i < kMaxVendorArgs; ++i) {
    const VendorArg& a = row.args[i];
    switch (a.kind) {
      case VendorArg::Kind::kRequestText:
        texts[i] = request.get(a.member).toString();
        argv[i] = PtrWord(texts[i].c_str());
        break;
      case VendorArg::Kind::kRequestTextOrEmpty:
        texts[i] = request.get(a.member).toString();
        if (texts[i] == "null") texts[i].clear();
        argv[i] = PtrWord(texts[i].c_str());
        break;
      case VendorArg::Kind::kRequestAnsi:
        texts[i] = Utf8ToAnsi(request.get(a.member).toString());
        argv[i] = PtrWord(texts[i].c_str());
        break;
      case VendorArg::Kind::kRequestInt:
        argv[i] = IntWord(DecimalPrefix(request.get(a.member).toString()));
        break;
      case VendorArg::Kind::kConfigInt:
        argv[i] = IntWord(config.*(a.intField));
        break;
      case VendorArg::Kind::kConfigText:
        argv[i] = PtrWord((config.*(a.textField)).c_str());
        break;
      case VendorArg::Kind::kConstInt:
        argv[i] = IntWord(a.size);
        break;
      case VendorArg::Kind::kOutBuffer:
        buffers[i] =
            std::make_unique<char[]>(static_cast<size_t>(a.size) + 1);  // zeroed, NUL kept at the end
        argv[i] = PtrWord(buffers[i].get());
        break;
      case VendorArg::Kind::kLengthWord:
        words[i] = a.size;
        argv[i] = PtrWord(&words[i]);
        break;
    }
  }

  int result = 0;
  if (row.mpnLockMark != 0) {
    handlers::MpnHold hold(request, row.mpnLockMark, true);
    if (!hold) return;  // the busy answer is set
    result = CallVendorFunction(fn, argv, n);
  } else {
    result = CallVendorFunction(fn, argv, n);
  }
  const bool ok = row.nonNegativeSuccess ? result >= 0 : result == 0;
  if (ok) {
    for (size_t i = 0; i < n; ++i) {
      if (row.args[i].kind != VendorArg::Kind::kOutBuffer) continue;
      std::string text(buffers[i].get());
      SetText(request, row.args[i].member, row.utf8Outputs ? AnsiToUtf8(text) : text);
    }
    if (row.integerSuccessCode)
      request.member("ReturnCode").setInt(0);
    else
      SetText(request, "ReturnCode", "0");
    SetText(request, "ReturnMessage", row.successText);
  } else {
    SetVendorFailure(request, result, row.failure, row.failureText);
  }
  if (row.closeLog) WriteLogText('T', row.closeLog);
}
