/*
 * Collects method specs and turns them into routes that the router can run. Add stores a spec once
 * and indexes it by code or number; Route then looks for the whole text, next for the number, and
 * last falls back to a device call without a spec. Device routes capture the registry's address.
 */
#include "perisvc/dispatch/method_registry.h"

#include <stdexcept>

#include "perisvc/config/device_config.h"
#include "perisvc/dispatch/device_call.h"

MethodRegistry::MethodRegistry() : unknown_(DeviceRoute(nullptr, false)) {}

MethodRoute MethodRegistry::DeviceRoute(const MethodSpec* spec, bool replyExempt) const {
  MethodRoute route;
  route.replyExempt = replyExempt;
  route.run = [this, spec](JsonValue& request) { CallDeviceFunction(request, spec, *this); };
  return route;
}

void MethodRegistry::Add(MethodSpec added) {
  // Both checks come before the first insertion, so a rejected spec leaves the registry unchanged.
  if (added.IsService() ? services_.count(added.code) != 0 : devices_.count(added.number) != 0)
    throw std::invalid_argument("method " +
                                (added.IsService() ? std::string(added.code) : std::to_string(added.number)) +
                                " given twice");
  if (!added.IsService() && added.replyExempt && added.type == nullptr)
    throw std::invalid_argument("reply exemption of method " + std::to_string(added.number) +
                                " without device type");
  const MethodSpec& spec = specs_.emplace_back(std::move(added));
  if (spec.IsService()) {
    services_.emplace(spec.code, &spec);
    MethodRoute route;
    route.kind = spec.kind;
    route.replyExempt = spec.replyExempt;
    if (spec.kind == MethodRoute::Kind::kAnswered) {
      route.run = spec.run;
    } else {
      // The worker answers these; a request that reaches the router anyway
      // is a device call like any other text.
      route.run = [this, number = MethodNumber(spec.code)](JsonValue& request) {
        CallDeviceFunction(request, FindDevice(number), *this);
      };
    }
    // Assignment replaces a keyed exemption of the same text, while the emplace for exemptions
    // keeps an existing entry, so the service method wins in either order of adding.
    keyed_[spec.code] = std::move(route);
    return;
  }
  devices_.emplace(spec.number, &spec);
  numbered_.emplace(spec.number, DeviceRoute(&spec, false));
  if (spec.replyExempt) keyed_.emplace(spec.Key(), DeviceRoute(&spec, true));
}

void MethodRegistry::Add(const std::vector<MethodSpec>& specs) {
  for (const auto& s : specs) Add(s);
}

const MethodSpec* MethodRegistry::FindDevice(int number) const {
  auto it = devices_.find(number);
  return it != devices_.end() ? it->second : nullptr;
}

const MethodSpec* MethodRegistry::FindService(std::string_view code) const {
  auto it = services_.find(code);
  return it != services_.end() ? it->second : nullptr;
}

const MethodRoute& MethodRegistry::Route(std::string_view invokeMethod) const {
  if (auto it = keyed_.find(invokeMethod); it != keyed_.end()) return it->second;
  if (auto it = numbered_.find(MethodNumber(invokeMethod)); it != numbered_.end()) return it->second;
  return unknown_;
}

int MethodNumber(std::string_view invokeMethod) {
  // "ABC900010" gives 900010. The length test also keeps substr from throwing on texts shorter
  // than three characters.
  return invokeMethod.size() > 3 ? DecimalPrefix(std::string(invokeMethod.substr(3))) : 0;
}
