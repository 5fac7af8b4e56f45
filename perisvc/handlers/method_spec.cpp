/*
 * Builds method specs step by step. A factory function starts a spec with its number or code, and
 * each chained function returns a changed copy, leaving the spec it was called on as it was. Facts
 * tied to one whole key go through SetType, which keeps them on a single device type.
 */
#include "perisvc/handlers/method_spec.h"

#include <cstring>
#include <stdexcept>

namespace {

// The keyed facts of one spec all belong to one device type.
void SetType(MethodSpec& spec, const char* deviceType) {
  // ReplyExempt passes null by default; the type set earlier, if there is one, then stays.
  if (deviceType == nullptr) return;
  if (spec.type != nullptr && std::strcmp(spec.type, deviceType) != 0)
    throw std::invalid_argument("method " + std::to_string(spec.number) + " keyed under two device types");
  spec.type = deviceType;
}

}  // namespace

// Both lines are replaced together, so CloseLog after Logs clears the opening line.
MethodSpec MethodSpec::Logs(const char* open, const char* close) const {
  MethodSpec s = *this;
  s.openLog = open;
  s.closeLog = close;
  return s;
}

MethodSpec MethodSpec::Lifetime(LibraryLifetime value) const {
  MethodSpec s = *this;
  s.lifetime = value;
  return s;
}

MethodSpec MethodSpec::SocialSecurityLibrary() const {
  MethodSpec s = *this;
  s.socialSecurityLibrary = true;
  return s;
}

MethodSpec MethodSpec::Cent(const char* deviceType, CentFamily family) const {
  MethodSpec s = *this;
  SetType(s, deviceType);
  s.cent = family;
  return s;
}

MethodSpec MethodSpec::LibraryTypeFromRequest(const char* deviceType) const {
  MethodSpec s = *this;
  SetType(s, deviceType);
  s.libraryTypeFromRequest = true;
  return s;
}

MethodSpec MethodSpec::Reroute(DevModeReroute value) const {
  MethodSpec s = *this;
  s.reroute = value;
  return s;
}

MethodSpec MethodSpec::ReplyExempt(const char* deviceType) const {
  MethodSpec s = *this;
  SetType(s, deviceType);
  s.replyExempt = true;
  return s;
}

// A service code wins; otherwise type "PIN" and number 200010 give "PIN200010".
std::string MethodSpec::Key() const {
  if (code != nullptr) return code;
  if (type == nullptr) return std::string();
  return type + std::to_string(number);
}

// The type test keeps an empty invokeMethod from matching the empty key of an untyped spec.
bool MethodSpec::HasKey(std::string_view invokeMethod) const {
  return type != nullptr && invokeMethod == Key();
}

MethodSpec DeviceMethod(int number, DeviceHandler handler) {
  MethodSpec s;
  s.number = number;
  s.handler = handler;
  return s;
}

// Only the address is kept, so the row must outlive the spec.
MethodSpec DeviceMethod(int number, const VendorCallRow& row) {
  MethodSpec s;
  s.number = number;
  s.row = &row;
  return s;
}

MethodSpec ServiceMethod(const char* code, std::function<void(JsonValue& request)> run) {
  MethodSpec s;
  s.code = code;
  s.run = std::move(run);
  return s;
}

MethodSpec PageMethod(const char* code, MethodRoute::Kind kind) {
  MethodSpec s;
  s.code = code;
  s.kind = kind;
  return s;
}
