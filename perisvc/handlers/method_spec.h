#pragma once
// Everything the service knows about one method, in one place: what runs it
// and what the device call does around it (log lines, the vendor library's
// name and lifetime, the smart-counter reroute, the answer's conversion).
// Each family contributes its specs; the program gathers them in one registry.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "perisvc/core/method_routes.h"
#include "perisvc/handlers/handler_engine.h"

// What becomes of the vendor library after the handler.
enum class LibraryLifetime : uint8_t {
  kFree,               // freed at once
  kKeep,               // stays loaded: the vendor keeps state for the next calls
  kFreeIfCinc,         // freed, after 3 s, only for brand CINC
  kFreeIfCincPrinter,  // the same, and only when DeviceType is PRT
  kFreedByHandler,     // the handler frees it itself
};

// The middle part of the library's file name for brand CENT; every other
// brand, and every method without a rule, loads "COMM".
enum class CentFamily : uint8_t {
  kComm,
  kFgm,             // the whole key, e.g. "PIN200010"
  kGm,              // this method's device type and number
  kGmForPinDevice,  // the whole key, when the request's DeviceType is PIN
};

// What smart-counter mode (DevMode 2) makes of the method.
enum class DevModeReroute : uint8_t {
  kNone,
  kSmartCounterLibrary,  // the smart counter's library under the method's own element
  kSmartCounterPrint,    // the smart counter's document or passbook print
};

struct MethodSpec {
  // ---- device methods: the number after the three-letter device type ----
  int number = 0;
  DeviceHandler handler = nullptr;     // a handler written out, or
  const VendorCallRow* row = nullptr;  // a table row
  // The device type of the facts that hold for one whole key only
  // (CENT family, DeviceType as library type, reply exemption).
  const char* type = nullptr;
  const char* openLog = nullptr;   // written before the handler
  const char* closeLog = nullptr;  // written after it (and after a free)
  LibraryLifetime lifetime = LibraryLifetime::kFree;
  bool socialSecurityLibrary = false;  // "<type>_<family>_<brand>_SBK.dll"
  CentFamily cent = CentFamily::kComm;
  bool libraryTypeFromRequest = false;  // DeviceType names the library's device type
  DevModeReroute reroute = DevModeReroute::kNone;

  // ---- service methods: named by the whole InvokeMethod text ----
  const char* code = nullptr;
  MethodRoute::Kind kind = MethodRoute::Kind::kAnswered;
  std::function<void(JsonValue& request)> run = nullptr;

  // The answer goes out without the conversion to UTF-8 (for a device method:
  // only under its whole key).
  bool replyExempt = false;

  MethodSpec Logs(const char* open, const char* close) const;
  MethodSpec CloseLog(const char* close) const { return Logs(nullptr, close); }
  MethodSpec Lifetime(LibraryLifetime value) const;
  MethodSpec SocialSecurityLibrary() const;
  MethodSpec Cent(const char* deviceType, CentFamily family) const;
  MethodSpec LibraryTypeFromRequest(const char* deviceType) const;
  MethodSpec Reroute(DevModeReroute value) const;
  MethodSpec ReplyExempt(const char* deviceType = nullptr) const;

  bool IsService() const { return code != nullptr; }
  // The whole key of the facts above, e.g. "PIN200010"; empty without a type.
  std::string Key() const;
  bool HasKey(std::string_view invokeMethod) const;
};

MethodSpec DeviceMethod(int number, DeviceHandler handler);
MethodSpec DeviceMethod(int number, const VendorCallRow& row);
MethodSpec ServiceMethod(const char* code, std::function<void(JsonValue& request)> run);
// A method the worker answers itself (kind kRegisterPage or kForwardToPage).
MethodSpec PageMethod(const char* code, MethodRoute::Kind kind);
