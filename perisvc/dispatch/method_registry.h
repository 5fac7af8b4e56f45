#pragma once
// The service's methods: every family's specs and the service's own, gathered
// once at start-up. The request router sees them as routes; the device call
// looks up a number's spec.
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "perisvc/core/method_routes.h"
#include "perisvc/handlers/method_spec.h"

class MethodRegistry : public MethodRoutes {
 public:
  MethodRegistry();
  MethodRegistry(const MethodRegistry&) = delete;
  MethodRegistry& operator=(const MethodRegistry&) = delete;

  // A second spec for a number or a code is a wiring fault: invalid_argument.
  void Add(MethodSpec spec);
  void Add(const std::vector<MethodSpec>& specs);

  // The method spec of a device method number, or nullptr.
  const MethodSpec* FindDevice(int number) const;
  // The method spec of a service method's whole text, or nullptr.
  const MethodSpec* FindService(std::string_view code) const;
  const std::deque<MethodSpec>& specs() const { return specs_; }

  // Service methods by their whole text, then device methods by the number
  // after the device type; any other text is a device call without a spec.
  const MethodRoute& Route(std::string_view invokeMethod) const override;

 private:
  MethodRoute DeviceRoute(const MethodSpec* spec, bool replyExempt) const;

  std::deque<MethodSpec> specs_;  // addresses stay put as specs are added
  std::unordered_map<int, const MethodSpec*> devices_;
  std::map<std::string, const MethodSpec*, std::less<>> services_;
  // Routes of whole texts: service methods and keyed reply exemptions.
  std::map<std::string, MethodRoute, std::less<>> keyed_;
  std::unordered_map<int, MethodRoute> numbered_;
  MethodRoute unknown_;
};

// The number after the three-letter device type (decimal prefix; none: 0).
int MethodNumber(std::string_view invokeMethod);
