// systeminfo: the terminal's system report, one "Name: value" line per fact,
// for the service's terminal-information collection.
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/machine_facts.h"

namespace {

void Line(const char* name, const std::string& value) { std::printf("%s: %s\n", name, value.c_str()); }

const char* TypeName(int type) {
  switch (type) {
    case platform::kIfTypeEthernet:
      return "Ethernet";
    case platform::kIfTypeWireless:
      return "Wireless";
    case platform::kIfTypePpp:
      return "PPP";
    default:
      return "Other";
  }
}

const char* BusName(platform::AdapterBus bus) {
  switch (bus) {
    case platform::AdapterBus::kPci:
      return "PCI";
    case platform::AdapterBus::kUsb:
      return "USB";
    case platform::AdapterBus::kOther:
      return "Other bus";
    default:
      return "Virtual";
  }
}

std::string HexAddress(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char b[4];
    std::snprintf(b, sizeof b, i == 0 ? "%02X" : ":%02X", bytes[i]);
    text += b;
  }
  return text;
}

}  // namespace

int main() {
  platform::LinuxMachineFacts facts;

  std::string host;
  Line("Host Name", facts.HostName(host) ? host : std::string());
  std::string os = facts.OsName();
  Line("OS Name", os.empty() ? std::string("unknown") : os);
  Line("OS Version", facts.KernelRelease());
  Line("System Type", facts.MachineType() + " (" + std::to_string(facts.OsBits()) + "-bit)");
  Line("Processor", facts.ProcessorName());
  std::string processorId;
  facts.ProcessorId(processorId);
  Line("Processor Id", processorId);
  if (auto kib = facts.TotalMemoryKiB()) Line("Total Physical Memory", std::to_string(*kib / 1024) + " MB");
  if (auto boot = facts.BootTime()) {
    std::tm local{};
    char when[32] = {};
    if (localtime_r(&*boot, &local) && std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local)) {
      Line("System Boot Time", when);
    }
  }

  std::vector<platform::NetworkAdapter> adapters;
  facts.Adapters(adapters);
  auto addresses = platform::InterfaceAddresses();
  Line("Network Card(s)", std::to_string(adapters.size()) + " NIC(s) Installed.");
  for (size_t i = 0; i < adapters.size(); ++i) {
    const platform::NetworkAdapter& a = adapters[i];
    std::string value = a.name + ", " + TypeName(a.type) + ", " + BusName(a.bus);
    if (!a.description.empty()) value += ", " + a.description;
    value += a.isUp ? ", up" : ", down";
    if (!a.hardwareAddress.empty()) value += ", MAC " + HexAddress(a.hardwareAddress);
    for (const std::string& ip : addresses[a.name]) value += ", " + ip;
    char name[48];
    std::snprintf(name, sizeof name, "Network Card [%02zu]", i + 1);
    Line(name, value);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
