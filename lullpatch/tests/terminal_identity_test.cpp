// The terminal's address, MAC and browser ID against a made-up machine.
#include "lullpatch/core/terminal_identity.h"

#include <gtest/gtest.h>

#include <map>

#include "lullpatch/core/md5_digest.h"
#include "lullpatch/core/update_service.h"

namespace {

using platform::NetworkAdapter;

// Answers from plain fields that a test fills in before the call, so each case describes its
// machine as data. Left as constructed it has a processor ID and readable but empty routes, with
// no adapters or disk.
class FakeMachine : public platform::MachineFacts {
 public:
  bool HostName(std::string&) const override { return false; }
  bool HostAddress(std::string&) const override { return false; }
  bool Adapters(std::vector<NetworkAdapter>& out) const override {
    out = adapters;
    return true;
  }
  // An adapter without an entry here yields false, which is how Add with a null instanceId makes a
  // software adapter.
  bool AdapterInstanceId(const std::string& name, std::string& out) const override {
    auto it = instanceIds.find(name);
    if (it == instanceIds.end()) return false;
    out = it->second;
    return true;
  }
  bool ProcessorId(std::string& out) const override {
    out = cpu;
    return true;
  }
  std::string OsName() const override { return ""; }
  int OsBits() const override { return 64; }
  bool Ipv4Routes(std::vector<platform::Ipv4Route>& out) const override {
    // The list is handed over even when the call reports failure, so the return value alone tells
    // the two apart.
    out = routes;
    return routesReadable;
  }
  bool InterfaceIpv4(int index, std::string& out) const override {
    auto it = addresses.find(index);
    if (it == addresses.end()) return false;
    out = it->second;
    return true;
  }
  std::optional<std::string> DiskSerial(int drive) const override {
    if (drive != 0 || !disk) return std::nullopt;
    return disk;
  }

  void Add(const char* name, int type, const char* instanceId, std::vector<uint8_t> mac) {
    NetworkAdapter a;
    a.name = name;
    a.type = type;
    a.hardwareAddress = std::move(mac);
    adapters.push_back(a);
    if (instanceId) instanceIds[name] = instanceId;
  }

  std::vector<NetworkAdapter> adapters;
  std::map<std::string, std::string> instanceIds;
  std::string cpu = "BFEBFBFF000906EA";
  std::vector<platform::Ipv4Route> routes;
  bool routesReadable = true;
  std::map<int, std::string> addresses;
  std::optional<std::string> disk;
};

constexpr int kEthernet = platform::kIfTypeEthernet;

// The instance ID decides the bus, and its case matters: PCI adapters come first, and USB ones
// count when no PCI one is there. Among several PCI addresses the one that sorts highest wins, so
// F0 beats 9C and 0A though it stands in the middle of the list.
TEST(TerminalIdentity, MacChoiceByBusAndOrder) {
  struct Adapter {
    const char* name;
    int type;
    const char* id;
    std::vector<uint8_t> mac;
  };
  const struct {
    const char* what;
    std::vector<Adapter> adapters;
    const char* mac;
  } cases[] = {
      {"the PCI MAC that sorts last",
       {{"a", kEthernet, "PCI\\1", {0x9C, 1, 2, 3, 4, 5}},
        {"b", kEthernet, "PCI\\2", {0xF0, 1, 2, 3, 4, 5}},
        {"c", kEthernet, "PCI\\3", {0x0A, 1, 2, 3, 4, 5}}},
       "F0:01:02:03:04:05"},
      {"PCI before USB",
       {{"u", kEthernet, "USB\\1", {0xFF, 0, 0, 0, 0, 0}}, {"p", kEthernet, "PCI\\1", {0x01, 0, 0, 0, 0, 0}}},
       "01:00:00:00:00:00"},
      {"only USB", {{"u", kEthernet, "USB\\1-2", {0xAB, 0xCD, 0, 0, 0, 1}}}, "AB:CD:00:00:00:01"},
      {"lower-case pci does not count", {{"p", kEthernet, "pci\\1", {1, 2, 3, 4, 5, 6}}}, ""},
      {"a wireless type does not count",
       {{"w", platform::kIfTypeWireless, "PCI\\1", {1, 2, 3, 4, 5, 6}}},
       ""},
      {"software adapters do not count", {{"br0", kEthernet, nullptr, {1, 2, 3, 4, 5, 6}}}, ""},
      {"no adapters", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeMachine m;
    for (const auto& a : c.adapters) m.Add(a.name, a.type, a.id, a.mac);
    EXPECT_EQ(GetLocalMacAddress(m), c.mac);
  }
}

TEST(TerminalIdentity, AddressOfTheDefaultRouteWithTheLowestMetric) {
  auto route = [](uint32_t dest, uint32_t mask, int index, uint32_t metric) {
    platform::Ipv4Route r;
    r.destination = dest, r.mask = mask, r.interfaceIndex = index, r.metric = metric;
    return r;
  };
  // The 0x0A route has metric 0, lower than both default routes, and must still lose: destination
  // and mask 0 are what make a route count. Between metrics 25 and 10 interface 3 wins, giving
  // 10.0.0.3.
  const struct {
    const char* what;
    std::vector<platform::Ipv4Route> routes;
    int result;
    const char* ip;
  } cases[] = {
      {"lower metric wins", {route(0, 0, 2, 25), route(0, 0, 3, 10), route(0x0A, 0xFF, 4, 0)}, 1, "10.0.0.3"},
      {"equal metrics: the first", {route(0, 0, 3, 5), route(0, 0, 2, 5)}, 1, "10.0.0.3"},
      {"no default route", {route(0x0A, 0xFF, 2, 0)}, -1, "unchanged"},
      {"interface without IPv4", {route(0, 0, 9, 0)}, -1, "unchanged"},
      {"interface index 0", {route(0, 0, 0, 0)}, -1, "unchanged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeMachine m;
    m.routes = c.routes;
    m.addresses = {{2, "10.0.0.2"}, {3, "10.0.0.3"}};
    // A text no lookup returns, so the -1 cases also show that the output is left untouched on
    // failure.
    std::string ip = "unchanged";
    EXPECT_EQ(GetLocalIpAddress(ip, m), c.result);
    EXPECT_EQ(ip, c.ip);
  }
  FakeMachine unreadable;
  unreadable.routesReadable = false;
  std::string ip;
  EXPECT_EQ(GetLocalIpAddress(ip, unreadable), -1);
}

TEST(TerminalIdentity, BrowserIdFromProcessorMacAndDisk) {
  FakeMachine m;
  m.Add("eth0", kEthernet, "PCI\\0000:00:1f.6", {0xF0, 0xDE, 0xF1, 0x12, 0x34, 0x56});
  // Inner and outer blanks go, the tab included, so the serial becomes WD-WX12A3.
  m.disk = "  WD-WX1 2A3\t";
  EXPECT_EQ(GetPhysicalDriverSerial(0, m), "WD-WX12A3");
  EXPECT_EQ(GetPhysicalDriverSerial(1, m), "");
  UpdateService service;
  ComputeBrowserId(service, m);
  EXPECT_EQ(service.cpuIdText, "BFEBFBFF000906EA");
  // The digest is over processor ID, MAC with colons and disk serial, joined in that order with
  // nothing between them.
  EXPECT_EQ(BrowserId, Md5OfString("BFEBFBFF000906EAF0:DE:F1:12:34:56WD-WX12A3"));
  const std::string first = BrowserId;
  // A second run on the same machine must replace the global, not add to it.
  ComputeBrowserId(service, m);
  EXPECT_EQ(BrowserId, first);

  // With no processor ID, adapter or disk the three parts are empty, and an ID is still made.
  FakeMachine bare;
  bare.cpu = "";
  ComputeBrowserId(service, bare);
  EXPECT_EQ(BrowserId, Md5OfString(""));
}

}  // namespace
