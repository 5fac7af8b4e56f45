#pragma once
// The updater's application object, shared by every long-running thread, and
// the locks of its passes.
#include <json/json.h>

#include <mutex>
#include <string>

#include "platform/owned_mutex.h"

struct UpdateService {
  int stopFlag = 0;       // the scheduler runs while it is 0
  std::string exeDir;     // the program's folder, no trailing separator
  std::string cpuIdText;  // 16 upper-case hex digits
  std::string timeList;   // the client settings' "timeList"
  int cycleIntervalSeconds = 7200;
  // Version texts, read and written by several threads under versionLock.
  mutable std::mutex versionLock;
  std::string serverVersion;  // newest browser version the server reported
  std::string cachedVersion;  // version already downloaded and staged
  std::string localVersion;   // installed browser version
  std::string regionName;
  std::string brhName;
  Json::Value idleUpdateBlackList;  // version pairs automatic passes skip

  // The settings members above are read and written back by
  // LoadClientConfig, SaveClientConfig and ProbeRegionServers (config/).
  // True when the update step from oldVersion to newVersion was rolled back.
  bool IsIdleUpdateBlackListed(const std::string& oldVersion, const std::string& newVersion) const;
  // Reads the installed browser version from the file _version.
  void GetLocalVersion();
  // Reads the staged version from _fileupdate.json, then the installed one.
  void GetCachedVersion();
  std::string LocalVersion() const;
  std::string CachedVersion() const;
  std::string ServerVersion() const;
  void SetServerVersion(const std::string& version);
  void SetCachedVersion(const std::string& version);
  // A file in the program's folder.
  std::string ProgramFile(const char* name) const;
};

// One update, check or rollback pass at a time.
platform::OwnedMutex& UpdateMutex();
// Guards the command connections that wait for a version answer.
platform::OwnedMutex& WaitingSocketsMutex();
