#pragma once
// Device handlers: one per vendor function. Most bind the function, map
// request members and configuration fields to its arguments and its result
// and output areas to answer members, and are described by a table row that
// RunVendorCall carries out. The others are written out and share
// HandlerScope (handler_scope.h).
#include <string>
#include <utility>
#include <vector>

#include "perisvc/config/device_config.h"
#include "perisvc/handlers/device_results.h"
#include "perisvc/handlers/vendor_call.h"

class JsonValue;

using DeviceHandler = void (*)(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                               const std::string& programDir);

// Where one argument of a vendor function comes from, and where an output
// goes in the answer.
struct VendorArg {
  enum class Kind {
    kRequestText,          // member text as it arrived ("null" when missing)
    kRequestTextOrEmpty,   // member text, "null" given as the empty text
    kRequestJoined,        // the texts of `parts` glued together, "null" ones left out
    kRequestAnsi,          // member text converted to the ANSI code page
    kRequestAnsiWithin,    // the same; refused (row.refusal) when it and its NUL do not fit `size` bytes
    kRequestBrandText,     // member text, converted to ANSI within `size` bytes on the SCBY brand
    kRequestInt,           // decimal value of the member text
    kRequestIntOr,         // the same, `size` when the member is missing, empty or "null"
    kRequestIntByAddress,  // decimal value of the member text, passed by address
    kConfigInt,
    kConfigText,
    kConstInt,
    kOutBuffer,   // zeroed area of `size` bytes, read back into `member` (when named) on success
    kOutObject,   // the same; a text that is one JSON object is answered as that object
    kOutJson,     // zeroed area of `size` bytes, added as the JSON value it holds (null when none)
    kOutAlways,   // zeroed area of `size` bytes, added as `member` on every result, never replacing one
    kOutParsed,   // zeroed area of `size` bytes, set after the code on every result: the JSON it holds, else
                  // its text
    kLengthWord,  // word preset to `size`, passed by address; read back into `member` (when named) on success
  };
  Kind kind;
  const char* member = nullptr;
  int size = 0;
  int CDeviceConfig::*intField = nullptr;
  std::string CDeviceConfig::*textField = nullptr;
  const std::vector<const char*>* parts = nullptr;
};

inline VendorArg RequestText(const char* m) { return {VendorArg::Kind::kRequestText, m}; }
inline VendorArg RequestTextOrEmpty(const char* m) { return {VendorArg::Kind::kRequestTextOrEmpty, m}; }
inline VendorArg RequestAnsi(const char* m) { return {VendorArg::Kind::kRequestAnsi, m}; }
inline VendorArg RequestJoined(const std::vector<const char*>* parts) {
  return {VendorArg::Kind::kRequestJoined, nullptr, 0, nullptr, nullptr, parts};
}
inline VendorArg RequestAnsiWithin(const char* m, int area) {
  return {VendorArg::Kind::kRequestAnsiWithin, m, area};
}
inline VendorArg RequestBrandText(const char* m, int area) {
  return {VendorArg::Kind::kRequestBrandText, m, area};
}
inline VendorArg RequestInt(const char* m) { return {VendorArg::Kind::kRequestInt, m}; }
inline VendorArg RequestIntOr(const char* m, int fallback) {
  return {VendorArg::Kind::kRequestIntOr, m, fallback};
}
inline VendorArg RequestIntByAddress(const char* m) { return {VendorArg::Kind::kRequestIntByAddress, m}; }
inline VendorArg ConfigInt(int CDeviceConfig::*f) { return {VendorArg::Kind::kConfigInt, nullptr, 0, f}; }
inline VendorArg ConfigText(std::string CDeviceConfig::*f) {
  return {VendorArg::Kind::kConfigText, nullptr, 0, nullptr, f};
}
inline VendorArg ConstInt(int v) { return {VendorArg::Kind::kConstInt, nullptr, v}; }
inline VendorArg OutBuffer(int size, const char* respondMember) {
  return {VendorArg::Kind::kOutBuffer, respondMember, size};
}
inline VendorArg OutObject(int size, const char* respondMember) {
  return {VendorArg::Kind::kOutObject, respondMember, size};
}
inline VendorArg OutJson(int size, const char* respondMember) {
  return {VendorArg::Kind::kOutJson, respondMember, size};
}
inline VendorArg OutAlways(int size, const char* respondMember) {
  return {VendorArg::Kind::kOutAlways, respondMember, size};
}
inline VendorArg OutParsed(int size, const char* respondMember) {
  return {VendorArg::Kind::kOutParsed, respondMember, size};
}
inline VendorArg LengthWord(int preset, const char* respondMember = nullptr) {
  return {VendorArg::Kind::kLengthWord, respondMember, preset};
}

// The configured head most families start with: Port, ExtPort, BaudRate
// (and TimeOut), followed by `rest`.
std::vector<VendorArg> PortHead(std::vector<VendorArg> rest);
std::vector<VendorArg> PortHeadTimed(std::vector<VendorArg> rest);

// The trace lines of a call beyond the ones around the whole method: an
// opening line, a closing line on every path that gets past the lock, and a
// line after a successful answer.
struct CallTraceLines {
  CallTraceLines(std::string openLine = "", std::string closeLine = "", std::string successLine = "")
      : open(std::move(openLine)), close(std::move(closeLine)), success(std::move(successLine)) {}
  std::string open;
  std::string close;
  std::string success;
};
// "开始调用<phrase>" and "结束调用<phrase>".
CallTraceLines Enclosed(const std::string& phrase);
// "开始调用<phrase>" and, on success, `successLine`.
CallTraceLines OpenAndSuccess(const std::string& phrase, const std::string& successLine);
// "开始调用<phrase>" only.
CallTraceLines OpenOnly(const std::string& phrase);

// The arguments of one call, built from the request and kept until it is answered.
class VendorCallArgs {
 public:
  VendorCallArgs(const std::vector<VendorArg>& args, const JsonValue& request, const CDeviceConfig& config);

  const VendorWord* words() const { return words_.data(); }
  size_t count() const { return words_.size(); }
  // The text of a text argument, or the content of an area.
  const char* text(size_t i) const;
  // The value of an integer argument or length word.
  int number(size_t i) const { return i < numbers_.size() ? numbers_[i] : 0; }
  const JsonValue& request() const { return request_; }
  // A kRequestAnsiWithin text did not fit its area.
  bool refused() const { return refused_; }

  // Areas and named length words into the request: on success the text
  // areas and length words replace members, then JSON areas are added;
  // areas answered on every result are added last.
  void AnswerPlain(JsonValue& request, bool utf8Outputs) const;
  void AnswerJson(JsonValue& request) const;
  void AnswerAlways(JsonValue& request) const;

 private:
  const std::vector<VendorArg>& args_;
  const JsonValue& request_;
  std::vector<std::string> texts_;
  std::vector<int> numbers_;  // integers and length words; stable once built
  std::vector<std::vector<char>> areas_;
  std::vector<VendorWord> words_;
  bool refused_ = false;
};

// Where a row's own trace hook is called: after the opening line, before the
// function is looked up; around the call; around the answer.
enum class CallStage { kBeforeBind, kBeforeCall, kAfterCall, kBeforeAnswer, kAfterAnswer };
using CallTrace = void (*)(CallStage, const VendorCallArgs&, int result);

struct VendorCallRow {
  enum class Failure {
    kRetCode,      // retCode.ini message, ANSI
    kRetCodeUtf8,  // retCode.ini message, UTF-8
    kFixed,        // failureText
    kByBrand,      // ANSI on the SCBY brand, UTF-8 otherwise
    kPaddedUtf8,   // the code as the text " %06d" of its size, with the UTF-8 message
  };

  const char* function;
  std::vector<VendorArg> args;
  const char* successText = "";
  bool nonNegativeSuccess = false;  // else only 0 is success
  bool integerSuccessCode = false;  // JSON 0 instead of the text "0"
  Failure failure = Failure::kRetCode;
  const char* failureText = nullptr;  // for Failure::kFixed
  const char* missingText = kMissingFunctionText;
  bool integerMissingCode = false;    // the missing-function code as a JSON number
  const char* refusalCode = nullptr;  // answer of a refused argument; the function is not called
  const char* refusalText = nullptr;
  const char* consumedMember = nullptr;  // request member taken out of the answer once the call ran
  CallTraceLines trace = {};
  bool utf8Outputs = false;       // text areas converted to UTF-8 (answers that skip the reply conversion)
  bool jsonOnFailure = false;     // JSON areas are answered whatever the result
  int mpnLockMark = 0;            // nonzero: the call runs under the MPN lock, logged with this mark
  bool mpnLogTake = true;         // the taking of the lock is logged too
  CallTrace traceHook = nullptr;  // lines of the method's own between the stages
};

// Runs one table-described call; every outcome goes into the request's members.
void RunVendorCall(const VendorCallRow& row, ModuleHandle module, JsonValue& request, CDeviceConfig& config);

// Only the exact brand text "SCBY" selects that brand's conversions.
bool IsScbyBrand(const JsonValue& request);
// A member marked for conversion: ANSI on the SCBY brand, cut after the last
// whole character that fits `area` bytes with its NUL; unchanged otherwise.
std::string BrandConverted(const std::string& utf8, bool scby, size_t area);

// Failure answer: the vendor result as an integer and its message (for
// Failure::kByBrand looked up by the request's brand).
void SetVendorFailure(JsonValue& request, int result, VendorCallRow::Failure lookup,
                      const char* fixedText = nullptr);

// A member whose text is one JSON object goes to the page as that object;
// any other text stays a string.
void EmbedJsonObjectMember(JsonValue& request, const char* member);

// The member set to the JSON value `output` holds (made UTF-8 first), else to
// its text; an empty output leaves the member null.
void SetParsedOutput(JsonValue& request, const char* member, const char* output);
