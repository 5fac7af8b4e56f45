/*
 * Gathers the machine facts that identify the terminal and turns them into one ID. The facts come
 * through the MachineFacts argument, so a caller can supply its own source. ComputeBrowserId joins
 * processor id, MAC and disk serial and hashes them; the IP address is looked up separately and
 * plays no part in the ID.
 */
#include "lullpatch/core/terminal_identity.h"

#include <cctype>
#include <cstdio>

#include "lullpatch/core/md5_digest.h"
#include "lullpatch/core/update_log.h"
#include "lullpatch/core/update_service.h"

// Never destroyed: detached threads may still report it while the process ends.
std::string& BrowserId = *new std::string;

int GetLocalIpAddress(std::string& ip, const platform::MachineFacts& facts) {
  std::vector<platform::Ipv4Route> routes;
  if (!facts.Ipv4Routes(routes)) return -1;
  const platform::Ipv4Route* best = nullptr;
  for (const auto& r : routes) {
    // Destination 0 with mask 0 is the default route; among several the lowest metric wins, and
    // the first listed wins a tie.
    if (r.destination != 0 || r.mask != 0) continue;
    if (!best || r.metric < best->metric) best = &r;
  }
  if (!best || best->interfaceIndex == 0) return -1;
  // Read into a local first, so that ip stays unchanged when the lookup fails.
  std::string address;
  if (!facts.InterfaceIpv4(best->interfaceIndex, address)) return -1;
  ip = address;
  return 1;
}

bool AdapterHasPnpPrefix(const std::string& adapterName, const std::string& prefix,
                         const platform::MachineFacts& facts) {
  std::string id;
  if (!facts.AdapterInstanceId(adapterName, id)) return false;
  return id.compare(0, prefix.size(), prefix) == 0 && id.size() >= prefix.size();
}

namespace {

std::string MacText(const std::vector<uint8_t>& bytes) {
  std::string text;
  // Room for ':', two hex digits and the closing NUL.
  char part[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(part, sizeof part, i ? ":%02X" : "%02X", bytes[i]);
    text += part;
  }
  return text;
}

}  // namespace

bool FindMacByPnpPrefix(const std::vector<platform::NetworkAdapter>& adapters, const std::string& prefix,
                        std::string& mac, const platform::MachineFacts& facts) {
  bool found = false;
  std::string best;
  for (const auto& a : adapters) {
    if (a.type != platform::kIfTypeEthernet || !AdapterHasPnpPrefix(a.name, prefix, facts)) continue;
    const std::string text = MacText(a.hardwareAddress);
    // Taking the greatest text makes the choice independent of the order in which adapters are
    // listed: of "3C:..." and "A0:..." the second is kept either way.
    if (!found || text > best) best = text;
    found = true;
  }
  if (found) mac = best;
  return found;
}

std::string GetLocalMacAddress(const platform::MachineFacts& facts) {
  std::vector<platform::NetworkAdapter> adapters;
  std::string mac;
  if (facts.Adapters(adapters) && !adapters.empty()) {
    // The order is a ranking: a USB adapter is considered only when no Ethernet adapter with a PCI
    // id was found.
    for (const char* prefix : {"PCI", "USB", "WLAN"}) {
      if (FindMacByPnpPrefix(adapters, prefix, mac, facts)) return mac;
    }
  }
  WriteLogLine("INFO", "Get Local MAC failed.");
  return std::string();
}

std::string GetPhysicalDriverSerial(int drive, const platform::MachineFacts& facts) {
  const auto serial = facts.DiskSerial(drive);
  if (!serial) return std::string();
  std::string kept;
  for (char c : *serial)
    if (!std::isspace(static_cast<unsigned char>(c))) kept += c;
  return kept;
}

void ComputeBrowserId(UpdateService& service, const platform::MachineFacts& facts) {
  std::string cpu;
  facts.ProcessorId(cpu);
  service.cpuIdText = cpu;
  const std::string mac = GetLocalMacAddress(facts);
  const std::string serial = GetPhysicalDriverSerial(0, facts);
  // The order of the parts is part of the ID: changing it, or the format of any part, gives every
  // terminal a new one. A MAC or serial that cannot be had joins as empty text, so an ID still
  // results.
  BrowserId = Md5OfString(service.cpuIdText + mac + serial);
  WriteLogLine("INFO", "浏览器ID:[%s]", BrowserId.c_str());
}
