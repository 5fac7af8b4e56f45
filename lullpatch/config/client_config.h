#pragma once
// The client settings file UserData/client.json (relative to the program's
// folder, the working folder), and the server choice made at every load:
// the management service's base address and the network-environment code.
#include <json/json.h>

#include <functional>
#include <string>

inline constexpr const char* kClientConfigPath = "UserData/client.json";
inline constexpr const char* kDefaultTimeList = "00:00-07:30|12:30-13:30|17:30-23:30";
inline constexpr const char* kOldDefaultTimeList = "12:30-13:30|17:30-18:30";
// Marker beside the program that selects built-in server 4 in place of 3.
inline constexpr const char* kAlternateServerFlag = "tovaren.flag";
inline constexpr int kManagementPort = 8090;
// The base address is built in a 100-byte area.
inline constexpr size_t kMaxUpdateUrl = 99;

struct UpdateService;

// Reads the settings file into the service and the values below (created with
// defaults when missing or empty), then chooses the server.
void LoadClientConfig(UpdateService& service);
// Writes back the values the program itself changes.
void SaveClientConfig(UpdateService& service);

// The values the settings file provides to every part of the program. Other
// threads take a consistent copy with ClientValues().
struct ClientValueSet {
  std::string updateUrl;   // base address, ends in "/tessalyapi/browser-manager/"; may be empty
  std::string networkEnv;  // "01", "02", "01,02" or "03"
  std::string brhCode;
  std::string provinceIp;     // reachable region servers joined by "|"
  std::string provinceIpVer;  // installed version at the last reset of provinceIp
  std::string testNetworkDetectUrl;
  Json::Value clientConfig;  // the parsed file as of the last load or save
};

ClientValueSet ClientValues();
void ChangeClientValues(const std::function<void(ClientValueSet&)>& change);

// Built-in server n (1 to 4): [SERVER] Address<n> of the program's INI file;
// empty (never probed) unless set.
std::string BuiltInServerAddress(int n);

// The base address for a "TestNetworkDetectUrl" of 9 characters or more:
// "<url>/tessalyapi/browser-manager/", with "http://" put in front when it
// names no scheme. Empty when it would not fit kMaxUpdateUrl.
std::string BaseUrlFromTestAddress(const std::string& url);

// True when the list holds an object with both versions equal to the entry's.
bool BlackListHasEntry(const Json::Value& list, const Json::Value& entry);
// Records a rolled-back update step in the settings file, once; nothing when
// the file is missing or empty.
void AddIdleUpdateBlackListEntry(const std::string& oldVersion, const std::string& newVersion);
