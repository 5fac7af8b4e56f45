#pragma once
// Device handlers: one per vendor function. Most bind the function, map
// request members and configuration fields to its arguments and its result
// and output buffers to answer members, and are described by a table row.
#include <string>
#include <vector>

#include "perisvc/config/device_config.h"
#include "perisvc/handlers/vendor_call.h"

class JsonValue;

using DeviceHandler = void (*)(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                               const std::string& programDir);

inline constexpr const char* kMissingFunctionText = "将指针指向函数首地址失败";

// Where one argument of a vendor function comes from.
struct VendorArg {
  enum class Kind {
    kRequestText,         // member text as it arrived ("null" when missing)
    kRequestTextOrEmpty,  // member text, "null" given as the empty text
    kRequestAnsi,         // member text converted to the ANSI code page
    kRequestInt,          // decimal value of the member text
    kConfigInt,
    kConfigText,
    kConstInt,
    kOutBuffer,   // zeroed buffer of `size` bytes, read back into `member` on success
    kLengthWord,  // 32-bit word preset to `size`, passed by address
  };
  Kind kind;
  const char* member = nullptr;
  int size = 0;
  int CDeviceConfig::*intField = nullptr;
  std::string CDeviceConfig::*textField = nullptr;
};

inline VendorArg RequestText(const char* m) { return {VendorArg::Kind::kRequestText, m}; }
inline VendorArg RequestTextOrEmpty(const char* m) { return {VendorArg::Kind::kRequestTextOrEmpty, m}; }
inline VendorArg RequestAnsi(const char* m) { return {VendorArg::Kind::kRequestAnsi, m}; }
inline VendorArg RequestInt(const char* m) { return {VendorArg::Kind::kRequestInt, m}; }
inline VendorArg ConfigInt(int CDeviceConfig::*f) { return {VendorArg::Kind::kConfigInt, nullptr, 0, f}; }
inline VendorArg ConfigText(std::string CDeviceConfig::*f) {
  return {VendorArg::Kind::kConfigText, nullptr, 0, nullptr, f};
}
inline VendorArg ConstInt(int v) { return {VendorArg::Kind::kConstInt, nullptr, v}; }
inline VendorArg OutBuffer(int size, const char* respondMember) {
  return {VendorArg::Kind::kOutBuffer, respondMember, size};
}
inline VendorArg LengthWord(int preset) { return {VendorArg::Kind::kLengthWord, nullptr, preset}; }

struct VendorCallRow {
  enum class Failure { kRetCode, kRetCodeUtf8, kFixed };

  const char* function;
  std::vector<VendorArg> args;
  const char* successText = "";
  bool nonNegativeSuccess = false;  // else only 0 is success
  bool integerSuccessCode = false;  // JSON 0 instead of the text "0"
  Failure failure = Failure::kRetCode;
  const char* failureText = nullptr;  // for Failure::kFixed
  const char* missingText = kMissingFunctionText;
  const char* openLog = nullptr;
  const char* closeLog = nullptr;
  bool utf8Outputs = false;  // answers that skip the reply conversion
  int mpnLockMark = 0;       // nonzero: the call runs under the MPN lock, logged with this mark
};

// Runs one table-described call; every outcome goes into the request's members.
void RunVendorCall(const VendorCallRow& row, ModuleHandle module, JsonValue& request, CDeviceConfig& config);

// Failure answer: the vendor result as an integer and its message.
void SetVendorFailure(JsonValue& request, int result, VendorCallRow::Failure lookup,
                      const char* fixedText = nullptr);

struct HandlerEntry {
  int number;
  DeviceHandler handler = nullptr;     // a handler written out, or
  const VendorCallRow* row = nullptr;  // a table row
};
