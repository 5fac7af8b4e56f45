#pragma once
// Who the terminal is to the management server: the address of the interface
// with the default route, the network adapter's MAC, and the browser ID made
// from the processor id, that MAC and the first disk's serial.
#include <string>
#include <vector>

#include "platform/machine_facts.h"

struct UpdateService;

// 1 with ip set, -1 (ip unchanged) when there is no default route or its
// interface has no IPv4 address.
int GetLocalIpAddress(std::string& ip, const platform::MachineFacts& facts = platform::SystemMachineFacts());
// The chosen adapter's MAC as "AA:BB:..."; empty when none qualifies.
std::string GetLocalMacAddress(const platform::MachineFacts& facts = platform::SystemMachineFacts());
// True when the adapter's device instance id begins with prefix (case counts).
bool AdapterHasPnpPrefix(const std::string& adapterName, const std::string& prefix,
                         const platform::MachineFacts& facts);
// Among the Ethernet adapters with the prefix, the MAC text that sorts last.
bool FindMacByPnpPrefix(const std::vector<platform::NetworkAdapter>& adapters, const std::string& prefix,
                        std::string& mac, const platform::MachineFacts& facts);
// The disk's serial without white space; empty when unknown.
std::string GetPhysicalDriverSerial(int drive,
                                    const platform::MachineFacts& facts = platform::SystemMachineFacts());
// Sets the service's cpuIdText and the process's BrowserId, and logs the ID.
void ComputeBrowserId(UpdateService& service,
                      const platform::MachineFacts& facts = platform::SystemMachineFacts());

// The browser ID of this terminal: 32 lower-case hex digits once computed.
extern std::string& BrowserId;
