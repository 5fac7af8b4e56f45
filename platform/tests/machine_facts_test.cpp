/*
 * Feeds the readers of machine facts known text and compares what they report. The pure parsers
 * get strings directly. For the rest, MachineTree lays out a small tree of files and links in a
 * temporary folder, and LinuxMachineFacts is given that folder as its root, so the expected values
 * are fixed. Two tests use the real host instead, one through a default-built LinuxMachineFacts
 * and one by running the systeminfo program, and they check mostly the shape of the answers.
 */
#include "platform/machine_facts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/process_runner.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using platform::AdapterBus;

TEST(OsReleasePrettyName, ReadsTheValueAsTheShellWould) {
  // Inside double quotes a backslash escapes a quote, a backslash or a dollar sign; inside single
  // quotes it is kept. The key must be the whole word at the start of its line, so the commented
  // line and X_PRETTY_NAME do not match. A missing or empty value falls back to "Linux".
  const std::pair<std::string, std::string> cases[] = {
      {"NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Single quoted \\\" stays'\n", "Single quoted \\\" stays"},
      {"PRETTY_NAME=\"Escaped \\\"quote\\\" and \\\\ and \\$\"\n", "Escaped \"quote\" and \\ and $"},
      {"PRETTY_NAME=Unquoted\n", "Unquoted"},
      {"# PRETTY_NAME=\"comment\"\nX_PRETTY_NAME=\"other\"\n", "Linux"},
      {"PRETTY_NAME=\"\"\n", "Linux"},
      {"", "Linux"},
  };
  for (const auto& [text, name] : cases) EXPECT_EQ(platform::OsReleasePrettyName(text), name) << text;
}

TEST(MachineWords, WordWidthAndProcessorIdText) {
  // Looking for "64" at the end of the name is not enough: ppc64le has it in the middle and s390x
  // lacks it, yet both are 64-bit. The empty name counts as 32.
  const std::pair<const char*, int> widths[] = {
      {"x86_64", 64}, {"aarch64", 64}, {"riscv64", 64}, {"ppc64le", 64},
      {"s390x", 64},  {"i686", 32},    {"armv7l", 32},  {"", 32},
  };
  for (const auto& [machine, bits] : widths)
    EXPECT_EQ(platform::WordWidthOfMachine(machine), bits) << machine;
  // As the terminals' processor ids have always looked: EDX then EAX of leaf 1.
  EXPECT_EQ(platform::FormatProcessorId(0xBFEBFBFF, 0x000906EA), "BFEBFBFF000906EA");
  // Each register is padded to eight hex digits, so 0 and 0xA give 00000000 and 0000000A. Without
  // padding the two halves could not be told apart.
  EXPECT_EQ(platform::FormatProcessorId(0, 0xA), "000000000000000A");
}

// A /sys, /etc and /proc tree laid out as Linux lays them out.
class MachineTree {
 public:
  std::string root() const { return dir_.path(); }
  std::string At(const std::string& rel) const { return dir_ / rel; }

  // An output stream does not create folders, so the parents come first. An existing file is
  // replaced, and the temporary stream closes at the end of the statement, so the text can be read
  // back at once.
  void File(const std::string& rel, const std::string& text) {
    fs::create_directories(fs::path(At(rel)).parent_path());
    std::ofstream(At(rel)) << text;
  }
  // Both paths count from the tree's root, not from the link's own folder. The target is created
  // as a folder first so that the link resolves. A second link at the same place makes
  // create_symlink throw.
  void Link(const std::string& rel, const std::string& targetRel) {
    fs::create_directories(fs::path(At(rel)).parent_path());
    fs::create_directories(At(targetRel));
    fs::create_symlink(At(targetRel), At(rel));
  }
  // The last part of the subsystem link's target names the bus: "pci" links to sys/bus/pci.
  void Device(const std::string& devRel, const std::string& subsystem) {
    fs::create_directories(At(devRel));
    Link(devRel + "/subsystem", "sys/bus/" + subsystem);
  }
  // Writes one interface as the kernel shows it, each value ending in a newline. Bit 0 of the
  // flags means up: 0x1003 is up, 0x1002 is down. An empty deviceRel leaves out the device link,
  // as for an adapter with no hardware behind it.
  void Net(const std::string& name, int ifindex, int arpType, const std::string& address,
           const std::string& flags, const std::string& deviceRel) {
    std::string dir = "sys/class/net/" + name + "/";
    File(dir + "ifindex", std::to_string(ifindex) + "\n");
    File(dir + "type", std::to_string(arpType) + "\n");
    File(dir + "address", address + "\n");
    File(dir + "flags", flags + "\n");
    if (!deviceRel.empty()) Link(dir + "device", deviceRel);
  }

 private:
  testing_support::TempDir dir_;
};

TEST(LinuxMachineFacts, AdaptersWithTheirBusTypeAndInstanceId) {
  MachineTree t;
  const std::string pci = "sys/devices/pci0000:00/";
  t.Device(pci + "0000:00:1f.6", "pci");
  // The last part of this link, e1000e, is expected back as the adapter's description. The other
  // devices get no driver link, so their descriptions stay empty.
  t.Link(pci + "0000:00:1f.6/driver", "sys/bus/pci/drivers/e1000e");
  t.Device(pci + "0000:00:03.0", "pci");
  // Nested below its PCI function, so finding the PCI address 0000:00:03.0 means climbing one
  // level from virtio0.
  t.Device(pci + "0000:00:03.0/virtio0", "virtio");
  t.Device(pci + "0000:00:14.0", "pci");
  t.Device(pci + "0000:00:14.0/usb1/1-2", "usb");
  // The path from here to the root passes USB devices before the PCI controller. The nearest bus
  // has to win, or usb0 would be reported as PCI.
  t.Device(pci + "0000:00:14.0/usb1/1-2/1-2:1.0", "usb");
  t.Device(pci + "0000:02:00.0", "pci");
  t.Device("sys/devices/platform/ff540000.ethernet", "platform");

  // The indexes are written out of order, 1, 8, 7 down to 2, then 9, while the expected list runs
  // from 2 to 9. The result must therefore be sorted by index, not by name or by the order in
  // which folders are found.
  t.Net("lo", 1, 772, "00:00:00:00:00:00", "0x9", "");
  t.Net("tun0", 8, 65534, "", "0x1091", "");
  t.Net("docker0", 7, 1, "02:42:ac:11:00:01", "0x1003", "");
  t.Net("eth1", 6, 1, "5c:00:00:00:00:06", "0x1002", "sys/devices/platform/ff540000.ethernet");
  t.Net("wlan0", 5, 1, "5c:00:00:00:00:05", "0x1003", pci + "0000:02:00.0");
  // wlan0 has the same type number, 1, as the Ethernet adapters; the wireless folder is what sets
  // it apart. The empty file is there only to make that folder.
  t.File("sys/class/net/wlan0/wireless/.keep", "");
  t.Net("usb0", 4, 1, "5c:00:00:00:00:04", "0x1003", pci + "0000:00:14.0/usb1/1-2/1-2:1.0");
  t.Net("ens3", 3, 1, "5c:00:00:00:00:03", "0x1003", pci + "0000:00:03.0/virtio0");
  t.Net("eth0", 2, 1, "00:1a:2b:3c:4d:5e", "0x1003", pci + "0000:00:1f.6");
  // This address has 20 bytes, but only the first eight are expected back,
  // 80:00:02:08:fe:80:00:00.
  t.Net("ib0", 9, 32, "80:00:02:08:fe:80:00:00:00:00:00:00:00:02:c9:03:00:0a:bb:cc", "0x1003", "");

  // Listed in index order, because the loop below pairs the rows with the adapters by position. An
  // instance id is the bus name in capitals, a backslash and the device's folder name.
  const struct {
    const char* name;
    int type;
    AdapterBus bus;
    const char* instanceId;  // "" when it has none
    std::vector<uint8_t> address;
    bool up;
    const char* description;
  } expected[] = {
      {"eth0",
       platform::kIfTypeEthernet,
       AdapterBus::kPci,
       "PCI\\0000:00:1f.6",
       {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E},
       true,
       "e1000e"},
      // A virtio adapter is a function of its PCI device.
      {"ens3",
       platform::kIfTypeEthernet,
       AdapterBus::kPci,
       "PCI\\0000:00:03.0",
       {0x5C, 0, 0, 0, 0, 3},
       true,
       ""},
      // A USB adapter is USB although its host controller sits on PCI.
      {"usb0", platform::kIfTypeEthernet, AdapterBus::kUsb, "USB\\1-2:1.0", {0x5C, 0, 0, 0, 0, 4}, true, ""},
      {"wlan0",
       platform::kIfTypeWireless,
       AdapterBus::kPci,
       "PCI\\0000:02:00.0",
       {0x5C, 0, 0, 0, 0, 5},
       true,
       ""},
      {"eth1",
       platform::kIfTypeEthernet,
       AdapterBus::kOther,
       "PLATFORM\\ff540000.ethernet",
       {0x5C, 0, 0, 0, 0, 6},
       false,
       ""},
      {"docker0",
       platform::kIfTypeEthernet,
       AdapterBus::kNone,
       "",
       {0x02, 0x42, 0xAC, 0x11, 0x00, 0x01},
       true,
       ""},
      {"tun0", platform::kIfTypeOther, AdapterBus::kNone, "", {}, true, ""},
      {"ib0",
       platform::kIfTypeOther,
       AdapterBus::kNone,
       "",
       {0x80, 0, 0x02, 0x08, 0xFE, 0x80, 0, 0},
       true,
       ""},
  };

  platform::LinuxMachineFacts facts(t.root());
  std::vector<platform::NetworkAdapter> adapters;
  ASSERT_TRUE(facts.Adapters(adapters));
  // Has to stop the test on a mismatch, since the loop uses the adapter's position to index the
  // expected rows and a longer list would run past their end.
  ASSERT_EQ(adapters.size(), std::size(expected));  // loopback left out
  for (size_t i = 0; i < adapters.size(); ++i) {
    const auto& a = adapters[i];
    const auto& e = expected[i];
    EXPECT_EQ(a.name, e.name);
    EXPECT_EQ(a.type, e.type) << e.name;
    EXPECT_EQ(a.bus, e.bus) << e.name;
    EXPECT_EQ(a.hardwareAddress, e.address) << e.name;
    EXPECT_EQ(a.isUp, e.up) << e.name;
    EXPECT_EQ(a.description, e.description) << e.name;
    std::string id;
    // The return value says whether there is an id at all; the text is compared only when one is
    // expected.
    EXPECT_EQ(facts.AdapterInstanceId(e.name, id), *e.instanceId != '\0') << e.name;
    if (*e.instanceId != '\0') {
      EXPECT_EQ(id, e.instanceId);
    }
  }
  std::string id;
  // The name must not act as a path. Simply appended to sys/class/net, "../net/eth0" would lead
  // back to eth0 and find its device.
  for (const char* name : {"nope", "..", "../net/eth0", ""})
    EXPECT_FALSE(facts.AdapterInstanceId(name, id)) << name;

  // A tree without the network folder is a failure, not a success with an empty list.
  EXPECT_FALSE(platform::LinuxMachineFacts(t.At("missing")).Adapters(adapters));
}

TEST(LinuxMachineFacts, SystemFactsFromTheirFiles) {
  MachineTree t;
  // One object serves the whole test while files appear under it, so an earlier answer must not be
  // kept: OsName gives three different values in turn.
  platform::LinuxMachineFacts facts(t.root());
  // With no os-release file the name is empty; the "Linux" fallback belongs to the parser, for
  // text that lacks a name.
  EXPECT_EQ(facts.OsName(), "");
  EXPECT_FALSE(facts.TotalMemoryKiB());
  EXPECT_FALSE(facts.BootTime());

  t.File("usr/lib/os-release", "PRETTY_NAME=\"Vendor Default\"\n");
  EXPECT_EQ(facts.OsName(), "Vendor Default");
  // The file under usr/lib is still there, so this shows that the one under etc takes precedence.
  t.File("etc/os-release", "NAME=Kwep\nPRETTY_NAME=\"Kwep Linux 1 (test)\"\n");
  EXPECT_EQ(facts.OsName(), "Kwep Linux 1 (test)");
  t.File("proc/cpuinfo", "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Test CPU @ 2.00GHz\n");
  EXPECT_EQ(facts.ProcessorName(), "Test CPU @ 2.00GHz");
  // The figure is already in KiB and is returned unscaled; the MemFree line must not be picked up.
  t.File("proc/meminfo", "MemTotal:       16336256 kB\nMemFree:         1000 kB\n");
  EXPECT_EQ(facts.TotalMemoryKiB(), 16336256u);
  t.File("proc/stat", "cpu  1 2 3\nintr 5\nbtime 1714557600\nprocesses 9\n");
  EXPECT_EQ(facts.BootTime(), std::time_t{1714557600});
}

TEST(LinuxMachineFacts, TheRealMachineGivesSaneAnswers) {
  platform::LinuxMachineFacts facts;
  // The starting text has five characters, so on x86 an id that was never filled in fails the
  // length check. Elsewhere only success is required.
  std::string id = "unset";
  ASSERT_TRUE(facts.ProcessorId(id));
#if defined(__x86_64__) || defined(__i386__)
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << id;
#endif
  EXPECT_TRUE(facts.OsBits() == 32 || facts.OsBits() == 64);
  std::vector<platform::NetworkAdapter> adapters;
  EXPECT_TRUE(facts.Adapters(adapters));
  for (const auto& a : adapters) EXPECT_NE(a.type, platform::kIfTypeLoopback) << a.name;
  std::string host;
  EXPECT_TRUE(facts.HostName(host));
  EXPECT_FALSE(host.empty());

  std::string ip;
  ASSERT_TRUE(platform::ResolveFirstIpv4("localhost", ip));
  EXPECT_EQ(ip, "127.0.0.1");
  EXPECT_FALSE(platform::ResolveFirstIpv4("", ip));
  EXPECT_NE(platform::InterfaceAddresses()["lo"].size(), 0u);
}

TEST(SysteminfoProgram, PrintsOneNameValueLinePerFact) {
  platform::ProcessOptions options;
  options.timeout = std::chrono::seconds(20);
  platform::ProcessRun run = platform::RunProcess({SYSTEMINFO_BINARY}, options);
  ASSERT_EQ(run.outcome, platform::ProcessRun::Outcome::kExited);
  EXPECT_EQ(run.exitCode, 0);
  std::istringstream lines(run.output);
  std::string line;
  std::vector<std::string> names;
  while (std::getline(lines, line)) {
    size_t colon = line.find(": ");
    // The name ends at the first ": ", so a value may contain colons itself. A line without the
    // separator stops the test.
    ASSERT_NE(colon, std::string::npos) << line;
    names.push_back(line.substr(0, colon));
  }
  // Values differ between hosts, so only the names are checked. Their order is free and further
  // lines are allowed.
  for (const char* name :
       {"Host Name", "OS Name", "OS Version", "System Type", "Processor", "Network Card(s)"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name << "\n" << run.output;
  }
}

}  // namespace

namespace {

TEST(RouteTable, ParsesTheKernelsTable) {
  const char* text =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
      "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n";
  std::vector<platform::Ipv4Route> routes;
  ASSERT_TRUE(platform::ParseRouteTable(text, routes));
  ASSERT_EQ(routes.size(), 2u);
  EXPECT_EQ(routes[0].interfaceName, "eth0");
  EXPECT_EQ(routes[0].destination, 0u);
  EXPECT_EQ(routes[0].mask, 0u);
  EXPECT_EQ(routes[0].metric, 100u);
  EXPECT_EQ(routes[1].destination, 0x0002A8C0u);
  EXPECT_FALSE(platform::ParseRouteTable("", routes));
}

}  // namespace

namespace {

TEST(LinuxMachineFacts, DiskSerialsRoutesAndInterfaceAddresses) {
  MachineTree t;
  platform::LinuxMachineFacts facts(t.root());
  EXPECT_FALSE(facts.DiskSerial(0).has_value());
  t.File("sys/block/loop0/dev", "7:0\n");
  t.File("sys/block/sdb/dev", "8:16\n");
  // The file name comes from the disk's dev number: 8:16 leads to b8:16. Blanks inside the serial
  // are removed as well, so " S2 Y3" becomes S2Y3.
  t.File("run/udev/data/b8:16", "S:disk/by-id/x\nE:ID_SERIAL_SHORT= S2 Y3\nE:ID_TYPE=disk\n");
  t.File("sys/block/nvme0n1/device/serial", "  PHBT 1234  \n");
  t.File("sys/block/sda/dev", "8:0\n");
  // Name order, loop devices left out: nvme0n1, sda, sdb.
  EXPECT_EQ(facts.DiskSerial(0), "PHBT1234");
  // sda has neither a serial file nor a udev record. An empty string means the disk exists without
  // a known serial, while no value means there is no disk at that position.
  EXPECT_EQ(facts.DiskSerial(1), "");
  EXPECT_EQ(facts.DiskSerial(2), "S2Y3");
  EXPECT_FALSE(facts.DiskSerial(3).has_value());

  std::vector<platform::Ipv4Route> routes;
  EXPECT_FALSE(facts.Ipv4Routes(routes));
  // The eth1 route is first in the file and has the lower metric, yet eth0 must lead, so neither
  // file order nor metric decides here.
  t.File("proc/net/route",
         "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n"
         "eth1\t0002A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\n"
         "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\n");
  // Gives eth0 an index to be looked up by name; eth1 gets none, so its route must come back with
  // index 0.
  t.Net("eth0", 2, 1, "aa:bb:cc:dd:ee:ff", "0x1003", "");
  ASSERT_TRUE(facts.Ipv4Routes(routes));
  ASSERT_EQ(routes.size(), 2u);
  EXPECT_EQ(routes[0].interfaceName, "eth0");  // the default route sorts first
  EXPECT_EQ(routes[0].interfaceIndex, 2);
  EXPECT_EQ(routes[1].interfaceIndex, 0);  // no such interface here
}

}  // namespace
