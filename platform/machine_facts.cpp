/*
 * Answers questions about the machine by reading small text files of Linux (sysfs, procfs,
 * os-release, udev's records) and by asking the kernel, the resolver and the processor. The file
 * helpers turn a missing file into an empty text or a fallback number, the parsers work on plain
 * text, and the class methods join the two. The only state is root_, set once at construction;
 * nothing is cached, so the methods need no order and each call sees the machine as it is then.
 * root_ moves file paths only: uname, gethostname, getaddrinfo, getifaddrs and CPUID answer for
 * the real machine even when a test supplies its own tree.
 */
#include "platform/machine_facts.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace platform {
namespace {

// ARPHRD numbers of /sys/class/net/<if>/type.
constexpr int kArpEther = 1;
constexpr int kArpPpp = 512;
constexpr int kArpLoopback = 772;

// sysfs device chains are a handful of levels deep; this only stops a loop.
constexpr int kMaxDeviceDepth = 64;

// True means the file opened, even if it is empty. When it does not open, out keeps its old value,
// which lets callers try a second path with the same string.
bool ReadWholeFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

// A missing file and an empty first line look the same to the caller. Without a newline find gives
// npos, and substr then takes the whole text.
std::string FirstLine(const std::string& path) {
  std::string text;
  if (!ReadWholeFile(path, text)) return std::string();
  return text.substr(0, text.find('\n'));
}

std::string Trim(std::string_view s) {
  // The range [b, e) shrinks from both ends and b never passes e, so a text of blanks alone gives
  // an empty string. The casts below matter because isspace is undefined for negative char values.
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The fallback covers a missing file, a blank line and a line that does not start with a number.
// Text after the number is ignored, and base 16 accepts a 0x prefix: "0x1003" gives 4099.
long NumberIn(const std::string& path, int base, long fallback) {
  std::string line = Trim(FirstLine(path));
  if (line.empty()) return fallback;
  char* end = nullptr;
  long v = std::strtol(line.c_str(), &end, base);
  return end == line.c_str() ? fallback : v;
}

// Reads hex bytes parted by colons: "02:00:5e" gives {2, 0, 94}. One bad part within the length
// limit empties the whole result, so a caller never gets half an address. Parts beyond the limit
// are neither read nor checked.
std::vector<uint8_t> ParseHardwareAddress(const std::string& text) {
  std::vector<uint8_t> bytes;
  std::istringstream in(Trim(text));
  std::string part;
  while (bytes.size() < kMaxHardwareAddress && std::getline(in, part, ':')) {
    char* end = nullptr;
    unsigned long v = std::strtoul(part.c_str(), &end, 16);
    // The end pointer must reach the end of the part, otherwise "1g" would pass as 1.
    if (part.empty() || *end != '\0' || v > 0xFF) return {};
    bytes.push_back(static_cast<uint8_t>(v));
  }
  return bytes;
}

// Name of the subsystem a sysfs device belongs to ("pci", "usb", "virtio"), or "".
std::string SubsystemOf(const fs::path& device) {
  std::error_code ec;
  fs::path link = fs::canonical(device / "subsystem", ec);
  return ec ? std::string() : link.filename().string();
}

// bus is kNone exactly when instanceId is empty; AdapterInstanceId relies on this to tell software
// adapters apart.
struct DeviceOrigin {
  AdapterBus bus = AdapterBus::kNone;
  std::string instanceId;
};

// The adapter's hardware as a device instance: the nearest PCI or USB device
// up the chain (a virtio adapter is a PCI function; a USB adapter's host
// controller, further up, is not what it plugs into), else the device itself.
DeviceOrigin OriginOf(const fs::path& netDir) {
  DeviceOrigin origin;
  std::error_code ec;
  fs::path device = fs::canonical(netDir / "device", ec);
  // No device link means no hardware behind the interface, and the same happens for a name that
  // does not exist.
  if (ec) return origin;
  // Kept from before the climb, since the fallback below describes the device itself and not the
  // ancestor where the search ended.
  std::string ownSubsystem = SubsystemOf(device);
  fs::path p = device;
  // The resolved path mirrors the device tree, so each parent directory is one step nearer the
  // root. For .../0000:00:03.0/virtio0 the first step finds "virtio" and goes on, the second finds
  // "pci" and gives "PCI\0000:00:03.0".
  for (int depth = 0; depth < kMaxDeviceDepth && p.has_relative_path(); ++depth, p = p.parent_path()) {
    std::string subsystem = SubsystemOf(p);
    if (subsystem == "pci" || subsystem == "usb") {
      origin.bus = subsystem == "pci" ? AdapterBus::kPci : AdapterBus::kUsb;
      origin.instanceId = Upper(subsystem) + "\\" + p.filename().string();
      return origin;
    }
  }
  if (ownSubsystem.empty()) return origin;
  origin.bus = AdapterBus::kOther;
  origin.instanceId = Upper(ownSubsystem) + "\\" + device.filename().string();
  return origin;
}

int AdapterType(const fs::path& netDir) {
  long arp = NumberIn((netDir / "type").string(), 10, -1);
  std::error_code ec;
  switch (arp) {
    case kArpEther:
      // Wireless interfaces report the Ethernet number as well, so only these sysfs entries tell
      // them apart.
      if (fs::exists(netDir / "wireless", ec) || fs::exists(netDir / "phy80211", ec)) return kIfTypeWireless;
      return kIfTypeEthernet;
    case kArpPpp:
      return kIfTypePpp;
    case kArpLoopback:
      return kIfTypeLoopback;
    default:
      return kIfTypeOther;
  }
}

bool ReadProcessorId(std::string& out) {
  out.clear();
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // Leaf 1 returns the processor signature in eax and the feature bits in edx. When the leaf is
  // not supported the call returns 0 and out stays empty.
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) out = FormatProcessorId(edx, eax);
#endif
  // Processors without CPUID have no id to give; that is an answer, not a failure.
  return true;
}

// Value of "key : value" in /proc/cpuinfo or /proc/meminfo style text.
std::string ColonValue(const std::string& text, std::string_view key) {
  // The first line whose trimmed key matches exactly wins, even if its value is empty. The split
  // is at the first colon, so a value may hold colons of its own. /proc/cpuinfo repeats its keys
  // for each processor, and this gives the first one's.
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (Trim(std::string_view(line).substr(0, colon)) == key)
      return Trim(std::string_view(line).substr(colon + 1));
  }
  return std::string();
}

}  // namespace

// Paths are built as root_ + "/sys/...", so trailing slashes are dropped: "/tree/" becomes
// "/tree", and "/" becomes empty, which is the real tree.
LinuxMachineFacts::LinuxMachineFacts(std::string root) : root_(std::move(root)) {
  while (!root_.empty() && root_.back() == '/') root_.pop_back();
}

bool LinuxMachineFacts::HostName(std::string& out) const {
  char name[256] = {};
  // One byte is held back because gethostname need not terminate a name it cuts; the zeroed buffer
  // then still ends the string.
  if (::gethostname(name, sizeof name - 1) != 0) return false;
  out = name;
  return true;
}

bool LinuxMachineFacts::HostAddress(std::string& out) const {
  std::string name;
  // The answer depends on how the resolver maps the host's own name, so it can be a loopback
  // address from /etc/hosts and need not belong to a listed adapter.
  return HostName(name) && ResolveFirstIpv4(name, out);
}

bool LinuxMachineFacts::Adapters(std::vector<NetworkAdapter>& out) const {
  out.clear();
  std::error_code ec;
  fs::directory_iterator it(root_ + "/sys/class/net", ec);
  if (ec) return false;
  // Adapters are gathered beside their interface index, because a directory is listed in no set
  // order and NetworkAdapter has no field for the index.
  std::vector<std::pair<long, NetworkAdapter>> found;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    fs::path dir = it->path();
    NetworkAdapter a;
    a.type = AdapterType(dir);
    if (a.type == kIfTypeLoopback) continue;
    a.name = dir.filename().string();
    a.bus = OriginOf(dir).bus;
    std::error_code noDriver;
    fs::path driver = fs::canonical(dir / "device/driver", noDriver);
    if (!noDriver) a.description = driver.filename().string();
    a.hardwareAddress = ParseHardwareAddress(FirstLine((dir / "address").string()));
    constexpr long kIffUp = 0x1;
    // The flags file holds hex text: "0x1003" has the lowest bit set, so the adapter is up. An
    // unreadable file counts as 0, which is down.
    a.isUp = (NumberIn((dir / "flags").string(), 16, 0) & kIffUp) != 0;
    found.emplace_back(NumberIn((dir / "ifindex").string(), 10, 0), std::move(a));
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  for (auto& [index, adapter] : found) out.push_back(std::move(adapter));
  return true;
}

bool LinuxMachineFacts::AdapterInstanceId(const std::string& adapterName, std::string& out) const {
  // The name becomes one component of a path, so it must not be able to point at the class
  // directory itself or anywhere outside it.
  if (adapterName.empty() || adapterName.find('/') != std::string::npos || adapterName == "." ||
      adapterName == "..") {
    return false;
  }
  DeviceOrigin origin = OriginOf(fs::path(root_ + "/sys/class/net") / adapterName);
  if (origin.instanceId.empty()) return false;
  out = origin.instanceId;
  return true;
}

bool LinuxMachineFacts::ProcessorId(std::string& out) const { return ReadProcessorId(out); }

std::string LinuxMachineFacts::OsName() const {
  std::string text;
  // The first file that opens decides, even if it has no PRETTY_NAME; the second is read only when
  // the first cannot be opened.
  if (!ReadWholeFile(root_ + "/etc/os-release", text) &&
      !ReadWholeFile(root_ + "/usr/lib/os-release", text)) {
    return std::string();
  }
  return OsReleasePrettyName(text);
}

int LinuxMachineFacts::OsBits() const { return WordWidthOfMachine(MachineType()); }

bool LinuxMachineFacts::Ipv4Routes(std::vector<Ipv4Route>& out) const {
  std::string text;
  if (!ReadWholeFile(root_ + "/proc/net/route", text) || !ParseRouteTable(text, out)) return false;
  // The route table names interfaces but gives no index, so it is looked up here. An interface
  // that has gone in the meantime gets 0.
  for (Ipv4Route& r : out)
    r.interfaceIndex =
        static_cast<int>(NumberIn(root_ + "/sys/class/net/" + r.interfaceName + "/ifindex", 10, 0));
  std::stable_sort(out.begin(), out.end(), [](const Ipv4Route& a, const Ipv4Route& b) {
    return ntohl(a.destination) < ntohl(b.destination);
  });
  return true;
}

bool LinuxMachineFacts::InterfaceIpv4(int interfaceIndex, std::string& out) const {
  // Zero must be refused here, since an entry without a readable ifindex also reads as 0 below and
  // would match.
  if (interfaceIndex <= 0) return false;
  std::error_code ec;
  fs::directory_iterator it(root_ + "/sys/class/net", ec);
  if (ec) return false;
  std::string name;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    if (NumberIn((it->path() / "ifindex").string(), 10, 0) == interfaceIndex) {
      name = it->path().filename().string();
      break;
    }
  }
  if (name.empty()) return false;
  // The index was turned into a name through root_, but the addresses come from the running
  // system, so the two must describe the same machine for a match.
  const auto addresses = InterfaceAddresses();
  auto found = addresses.find(name);
  if (found == addresses.end()) return false;
  for (const std::string& a : found->second) {
    // Both address families share one list; a colon appears only in the IPv6 texts.
    if (a.find(':') == std::string::npos) {
      out = a;
      return true;
    }
  }
  return false;
}

namespace {

// Whole disks in name order: no partitions, no loop, RAM, optical, mapper or
// RAID devices.
std::vector<std::string> PhysicalDisks(const std::string& root) {
  std::vector<std::string> disks;
  std::error_code ec;
  fs::directory_iterator it(root + "/sys/block", ec);
  if (ec) return disks;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    bool skip = false;
    for (const char* prefix : {"loop", "ram", "sr", "dm-", "md", "zram", "nbd", "fd"})
      skip = skip || name.rfind(prefix, 0) == 0;
    if (!skip) disks.push_back(name);
  }
  // The sort is what gives drive numbers their meaning: with nvme0n1 and sda present, drive 0 is
  // nvme0n1. The order is by text, so sdaa comes before sdb.
  std::sort(disks.begin(), disks.end());
  return disks;
}

}  // namespace

std::optional<std::string> LinuxMachineFacts::DiskSerial(int drive) const {
  const auto disks = PhysicalDisks(root_);
  if (drive < 0 || static_cast<size_t>(drive) >= disks.size()) return std::nullopt;
  const std::string dir = root_ + "/sys/block/" + disks[static_cast<size_t>(drive)];
  std::string serial;
  // Tried in order until one gives a non-empty first line; which of them exists depends on the
  // disk's driver.
  for (const char* file : {"/device/serial", "/serial", "/device/vpd_pg80"}) {
    serial = FirstLine(dir + file);
    if (!serial.empty()) break;
  }
  if (serial.empty()) {
    // SATA and SCSI disks: the serial that udev recorded for the device number.
    const std::string dev = Trim(FirstLine(dir + "/dev"));
    std::string record;
    // dev holds the major and minor numbers, such as "8:0", and udev names its record for that
    // block device b8:0.
    if (!dev.empty() && ReadWholeFile(root_ + "/run/udev/data/b" + dev, record)) {
      std::istringstream lines(record);
      for (std::string line; std::getline(lines, line);) {
        // 18 is the length of the prefix, so the rest of the line is the serial.
        if (line.rfind("E:ID_SERIAL_SHORT=", 0) == 0) serial = line.substr(18);
      }
    }
  }
  // Blanks and control bytes are dropped wherever they stand, so a padded serial compares equal to
  // a plain one. If nothing is left the result is an empty text, not nullopt, because the disk
  // does exist.
  std::string kept;
  for (char c : serial) {
    if (static_cast<unsigned char>(c) >= 0x20 && !std::isspace(static_cast<unsigned char>(c))) kept += c;
  }
  return kept;
}

std::string LinuxMachineFacts::KernelRelease() const {
  struct utsname u {};
  return ::uname(&u) == 0 ? std::string(u.release) : std::string();
}

std::string LinuxMachineFacts::MachineType() const {
  struct utsname u {};
  return ::uname(&u) == 0 ? std::string(u.machine) : std::string();
}

std::string LinuxMachineFacts::ProcessorName() const {
  std::string text;
  // The result can be ignored: on failure text stays empty, no key matches, and the machine type
  // is returned instead.
  ReadWholeFile(root_ + "/proc/cpuinfo", text);
  // The key differs between processor families, so the order here is the order of preference.
  for (const char* key : {"model name", "Processor", "cpu model", "uarch"}) {
    std::string v = ColonValue(text, key);
    if (!v.empty()) return v;
  }
  return MachineType();
}

std::optional<uint64_t> LinuxMachineFacts::TotalMemoryKiB() const {
  std::string text;
  if (!ReadWholeFile(root_ + "/proc/meminfo", text)) return std::nullopt;
  std::string v = ColonValue(text, "MemTotal");
  if (v.empty()) return std::nullopt;
  // The value looks like "16384256 kB"; the conversion stops at the blank, which leaves the number
  // of KiB.
  return std::strtoull(v.c_str(), nullptr, 10);
}

std::optional<std::time_t> LinuxMachineFacts::BootTime() const {
  std::string text;
  if (!ReadWholeFile(root_ + "/proc/stat", text)) return std::nullopt;
  std::istringstream in(text);
  std::string key;
  long long value = 0;
  std::string line;
  while (std::getline(in, line)) {
    // A fresh stream for each line keeps a line that fails to parse from spoiling the next. Only
    // the "btime" line counts, and it holds seconds since the epoch.
    std::istringstream fields(line);
    if (fields >> key >> value && key == "btime") return static_cast<std::time_t>(value);
  }
  return std::nullopt;
}

MachineFacts& SystemMachineFacts() {
  // Built on first use, once even with several threads, and never deleted, so the reference stays
  // valid for code that runs during program exit.
  static LinuxMachineFacts* facts = new LinuxMachineFacts();
  return *facts;
}

std::string OsReleasePrettyName(std::string_view osReleaseText) {
  std::istringstream in{std::string(osReleaseText)};
  std::string line;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    constexpr std::string_view kKey = "PRETTY_NAME=";
    if (t.compare(0, kKey.size(), kKey) != 0) continue;
    std::string_view v = std::string_view(t).substr(kKey.size());
    std::string value;
    if (!v.empty() && (v.front() == '"' || v.front() == '\'')) {
      char quote = v.front();
      // Stops at the matching quote or, if there is none, at the end of the line. Inside double
      // quotes A \"B\" becomes A "B", while a backslash before any other character is kept.
      for (size_t i = 1; i < v.size() && v[i] != quote; ++i) {
        // Shell-style escapes exist only inside double quotes.
        if (quote == '"' && v[i] == '\\' && i + 1 < v.size() &&
            std::string_view("\"\\$`").find(v[i + 1]) != std::string_view::npos) {
          ++i;
        }
        value.push_back(v[i]);
      }
    } else {
      value = std::string(v);
    }
    // An empty value does not end the search; a later PRETTY_NAME line may still supply one.
    if (!value.empty()) return value;
  }
  return "Linux";  // what os-release(5) says to assume without PRETTY_NAME
}

int WordWidthOfMachine(std::string_view m) {
  // "x86_64" and "aarch64" carry the width in their names, s390x does not and is listed by hand.
  // Everything else counts as 32, including the empty text left by a failed uname.
  return (m.find("64") != std::string_view::npos || m == "s390x") ? 64 : 32;
}

bool ParseRouteTable(std::string_view text, std::vector<Ipv4Route>& out) {
  out.clear();
  std::istringstream lines{std::string(text)};
  std::string line;
  // The header line tells a readable table with no routes, which is true with no rows, from text
  // that is not a route table.
  if (!std::getline(lines, line) || line.find("Destination") == std::string::npos) return false;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string iface, dest, gateway, flags, refCnt, use, metric, mask;
    // Columns are taken by position, so the unused ones must be read to reach metric and mask. A
    // row with fewer than eight fields is skipped.
    if (!(fields >> iface >> dest >> gateway >> flags >> refCnt >> use >> metric >> mask)) continue;
    Ipv4Route r;
    r.interfaceName = iface;
    // The kernel prints the addresses as the hex of their in-memory words.
    r.destination = static_cast<uint32_t>(std::strtoul(dest.c_str(), nullptr, 16));
    r.mask = static_cast<uint32_t>(std::strtoul(mask.c_str(), nullptr, 16));
    r.metric = static_cast<uint32_t>(std::strtoul(metric.c_str(), nullptr, 10));
    out.push_back(std::move(r));
  }
  return true;
}

std::string FormatProcessorId(uint32_t edx, uint32_t eax) {
  // Sixteen digits and the terminator. Zero padding keeps the width fixed: edx 0x1 and eax 0xAB
  // give "00000001000000AB".
  char text[17];
  std::snprintf(text, sizeof text, "%08X%08X", static_cast<unsigned>(edx), static_cast<unsigned>(eax));
  return text;
}

bool ResolveFirstIpv4(const std::string& hostName, std::string& out) {
  if (hostName.empty()) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type getaddrinfo would list each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (::getaddrinfo(hostName.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return false;
  char text[INET_ADDRSTRLEN] = {};
  bool ok = false;
  for (addrinfo* a = result; a != nullptr && !ok; a = a->ai_next) {
    if (a->ai_family != AF_INET) continue;
    auto* in = reinterpret_cast<sockaddr_in*>(a->ai_addr);
    ok = ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr;
  }
  ::freeaddrinfo(result);
  // out is written only on success, so a failed lookup leaves the caller's value alone.
  if (ok) out = text;
  return ok;
}

std::map<std::string, std::vector<std::string>> InterfaceAddresses() {
  std::map<std::string, std::vector<std::string>> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // Interfaces without an address are listed with a null ifa_addr, which must be skipped before
    // its family is read.
    if (a->ifa_addr == nullptr || a->ifa_name == nullptr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    if (a->ifa_addr->sa_family == AF_INET) {
      raw = &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr;
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      raw = &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr;
    } else {
      continue;
    }
    // Addresses are appended in the order getifaddrs lists them, and that order decides which one
    // InterfaceIpv4 calls the first.
    if (::inet_ntop(a->ifa_addr->sa_family, raw, text, sizeof text)) out[a->ifa_name].push_back(text);
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace platform
