#pragma once
// Who and what the machine is: host name and address, network adapters,
// processor id, operating system. Read from Linux behind one interface, so
// tests can put a fake machine in its place.
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Adapter types numbered as in the IANA ifType registry, the numbering the
// terminals' adapter lists have always used.
inline constexpr int kIfTypeOther = 1;
inline constexpr int kIfTypeEthernet = 6;
inline constexpr int kIfTypePpp = 23;
inline constexpr int kIfTypeLoopback = 24;
inline constexpr int kIfTypeWireless = 71;

// Bus the adapter's hardware sits on; kNone for adapters made in software
// (bridges, veth pairs, tunnels).
enum class AdapterBus { kNone, kPci, kUsb, kOther };

// Longest hardware address an adapter list reports; longer ones are cut.
inline constexpr size_t kMaxHardwareAddress = 8;

struct NetworkAdapter {
  std::string name;         // interface name, "eth0"
  std::string description;  // driver name, empty for software adapters
  int type = kIfTypeOther;
  AdapterBus bus = AdapterBus::kNone;
  std::vector<uint8_t> hardwareAddress;  // at most kMaxHardwareAddress bytes
  bool isUp = false;
};

// One row of the IPv4 route table; addresses in network byte order.
struct Ipv4Route {
  uint32_t destination = 0;
  uint32_t mask = 0;
  std::string interfaceName;
  int interfaceIndex = 0;
  uint32_t metric = 0;
};

class MachineFacts {
 public:
  virtual ~MachineFacts() = default;

  virtual bool HostName(std::string& out) const = 0;
  // The first IPv4 address the host name resolves to, dotted decimal.
  virtual bool HostAddress(std::string& out) const = 0;
  // Every adapter except loopback, in interface-index order; false when the
  // list cannot be read.
  virtual bool Adapters(std::vector<NetworkAdapter>& out) const = 0;
  // Device instance id of the adapter's hardware: the bus in upper case, a
  // backslash and the device's own name ("PCI\0000:00:1f.6", "USB\1-2:1.0").
  // False for software adapters and unknown names.
  virtual bool AdapterInstanceId(const std::string& adapterName, std::string& out) const = 0;
  // 16 upper-case hex digits; true with an empty text when the processor
  // gives none.
  virtual bool ProcessorId(std::string& out) const = 0;
  // Display name of the operating system; empty when unknown.
  virtual std::string OsName() const = 0;
  // Word width of the running kernel, 64 or 32, whatever this program's own.
  virtual int OsBits() const = 0;
  // The IPv4 route table sorted by destination; false when it cannot be read.
  virtual bool Ipv4Routes(std::vector<Ipv4Route>& out) const {
    out.clear();
    return false;
  }
  // The first IPv4 address of the interface with this index, dotted decimal.
  virtual bool InterfaceIpv4(int interfaceIndex, std::string& out) const {
    (void)interfaceIndex, (void)out;
    return false;
  }
  // Serial number of the physical disk with this number (0: the first).
  // nullopt when there is no such disk; an empty text when it reports none.
  virtual std::optional<std::string> DiskSerial(int drive) const {
    (void)drive;
    return std::nullopt;
  }
};

// The real machine. root prefixes every /sys, /etc and /proc path read, so a
// test can point it at a prepared tree.
class LinuxMachineFacts : public MachineFacts {
 public:
  explicit LinuxMachineFacts(std::string root = "");

  bool HostName(std::string& out) const override;
  bool HostAddress(std::string& out) const override;
  bool Adapters(std::vector<NetworkAdapter>& out) const override;
  bool AdapterInstanceId(const std::string& adapterName, std::string& out) const override;
  bool ProcessorId(std::string& out) const override;
  std::string OsName() const override;
  int OsBits() const override;
  bool Ipv4Routes(std::vector<Ipv4Route>& out) const override;
  bool InterfaceIpv4(int interfaceIndex, std::string& out) const override;
  std::optional<std::string> DiskSerial(int drive) const override;

  // Facts only the system report shows.
  std::string KernelRelease() const;
  std::string MachineType() const;  // "x86_64"
  std::string ProcessorName() const;
  std::optional<uint64_t> TotalMemoryKiB() const;
  std::optional<std::time_t> BootTime() const;

 private:
  std::string root_;
};

// The process's machine.
MachineFacts& SystemMachineFacts();

// Pieces of the readers above, kept apart so they can be checked on their own.
std::string OsReleasePrettyName(std::string_view osReleaseText);
int WordWidthOfMachine(std::string_view unameMachine);
std::string FormatProcessorId(uint32_t edx, uint32_t eax);
bool ResolveFirstIpv4(const std::string& hostName, std::string& out);
// Rows of /proc/net/route text; false when it holds no header line.
bool ParseRouteTable(std::string_view text, std::vector<Ipv4Route>& out);
// IPv4 and IPv6 addresses of each interface by name.
std::map<std::string, std::vector<std::string>> InterfaceAddresses();

}  // namespace platform
