#pragma once
// Reachability of the management servers: a plain TCP connect test, and the
// choice of the regional servers that the terminal can reach.
#include <cstdint>
#include <string>
#include <vector>

struct UpdateService;

// Asks the management service for its regional servers and keeps the
// reachable ones in the service and the settings file, unless some are kept
// already.
void ProbeRegionServers(UpdateService& service);

// Path of the region-server list under the base address.
inline constexpr const char* kRegionListPath = "/client/browser/getBrowserIpRegionInfo";

// True when a TCP connection to host (a dotted IPv4 address; names are never
// resolved) and port is made within 2 seconds. A refused port is unreachable.
bool ProbeTcpConnect(const std::string& host, uint16_t port);

// The items of a text split as a Windows command line: blanks separate, double
// quotes group.
std::vector<std::string> SplitCommandLine(const std::string& text);
