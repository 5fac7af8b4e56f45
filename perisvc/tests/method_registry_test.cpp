/*
 * Checks how a method text from a request becomes a route, and what the registry accepts as a
 * specification. The first two tests read the registry of a fully assembled service, so they cover
 * the real method table. The last builds a small registry by hand to provoke refusals. Device
 * methods are keyed by number and service methods by their whole code, which lets the two share
 * digits.
 */
#include "perisvc/dispatch/method_registry.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "perisvc/service_assembly.h"

namespace {

using Kind = MethodRoute::Kind;

// Serves as a handler with the right signature where just the registration matters.
void Nothing(ModuleHandle, JsonValue&, CDeviceConfig&, const std::string&) {}

TEST(MethodRegistry, RoutesOfTheAssembledService) {
  ServiceAssembly service;
  const MethodRegistry& registry = service.registry();
  const struct {
    const char* method;
    bool exempt;
    Kind kind;
  } cases[] = {
      // Exempt methods are compared as whole texts.
      {"IDD500010", true, Kind::kAnswered},      {"IDD500020", true, Kind::kAnswered},
      {"FNG600010", true, Kind::kAnswered},      {"FNG600020", true, Kind::kAnswered},
      {"MSG400010", true, Kind::kAnswered},      {"MSG400020", true, Kind::kAnswered},
      {"ICC100010", true, Kind::kAnswered},      {"INI900010", true, Kind::kAnswered},
      {"INI900020", true, Kind::kAnswered},      {"TER900030", true, Kind::kAnswered},
      {"TER900040", true, Kind::kAnswered},      {"MPN300210", true, Kind::kAnswered},
      {"MPN300220", true, Kind::kAnswered},      {"ICC500010", false, Kind::kAnswered},
      {"IDD100010", false, Kind::kAnswered},     {"ICC100010 ", false, Kind::kAnswered},
      {"XYZ900030", false, Kind::kAnswered},     {"INI900030", false, Kind::kAnswered},
      {"XYZ", false, Kind::kAnswered},           {"null", false, Kind::kAnswered},
      {"MFG110010", false, Kind::kRegisterPage}, {"MFG110020", false, Kind::kForwardToPage},
      {"MFG110030", false, Kind::kAnswered},
  };
  // Near misses count as ordinary methods: "ICC100010 " with a trailing blank and "XYZ900030" with
  // another prefix both lose the exemption. Even unknown texts such as "XYZ" must get a route that
  // can run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    const MethodRoute& route = registry.Route(c.method);
    EXPECT_EQ(route.replyExempt, c.exempt);
    EXPECT_EQ(route.kind, c.kind);
    EXPECT_TRUE(route.run);
  }
}

// Every spec can run: a device method has a handler or a row, an answered
// service method its function, and keyed facts name their device type.
TEST(MethodRegistry, EveryAssembledSpecIsComplete) {
  ServiceAssembly service;
  size_t devices = 0;
  for (const MethodSpec& s : service.registry().specs()) {
    SCOPED_TRACE(s.IsService() ? std::string(s.code) : std::to_string(s.number));
    if (s.IsService()) {
      // Page registration and forwarding carry no function of their own, so run must be empty for
      // them.
      EXPECT_EQ(s.kind == Kind::kAnswered, static_cast<bool>(s.run));
      continue;
    }
    ++devices;
    // Comparing the two null tests demands exactly one of handler and row; both or neither fails.
    EXPECT_NE(s.handler == nullptr, s.row == nullptr);
    // Comparing addresses also shows that no other specification hides this one under the same
    // number.
    EXPECT_EQ(service.registry().FindDevice(s.number), &s);
    if (s.replyExempt || s.cent != CentFamily::kComm || s.libraryTypeFromRequest) {
      EXPECT_NE(s.type, nullptr);
    }
  }
  // Keeps the loop from passing without having checked a device method.
  EXPECT_GT(devices, 0u);
}

TEST(MethodRegistry, RefusesASecondSpecForOneMethod) {
  MethodRegistry registry;
  registry.Add(DeviceMethod(100010, &Nothing));
  registry.Add(ServiceMethod("INI900010", [](JsonValue&) {}));
  EXPECT_THROW(registry.Add(DeviceMethod(100010, &Nothing)), std::invalid_argument);
  EXPECT_THROW(registry.Add(ServiceMethod("INI900010", [](JsonValue&) {})), std::invalid_argument);
  // The chain itself throws, before a registry is involved, because it names two different device
  // types.
  EXPECT_THROW(DeviceMethod(200010, &Nothing).ReplyExempt("PIN").Cent("DEV", CentFamily::kFgm),
               std::invalid_argument);
  // An exempt device method has to name its type, and this one gives none.
  EXPECT_THROW(registry.Add(DeviceMethod(300010, &Nothing).ReplyExempt()), std::invalid_argument);
  // The service method and the device method of one number stay apart.
  registry.Add(DeviceMethod(900010, &Nothing));
  EXPECT_EQ(registry.FindService("INI900010")->code, std::string("INI900010"));
  EXPECT_EQ(registry.FindDevice(900010)->number, 900010);
  EXPECT_EQ(registry.FindDevice(900020), nullptr);
}

}  // namespace
