#pragma once
// The updater's application object, shared by every long-running thread, and
// the start of the service.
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
  Json::Value stagedFileList;       // prepared files to verify before staging
  Json::Value idleUpdateBlackList;  // version pairs automatic passes skip

  // Works out the browser ID, fixes the working folder, starts the service's
  // threads and waits for the scheduler; 0 when it ends.
  int RunService();

  // The client settings file: read (created with defaults when missing),
  // with the server choice; written back with the values the program keeps.
  void LoadClientConfig();
  void SaveClientConfig();
  // Asks the management service for its regional servers and keeps the
  // reachable ones, unless some are kept already.
  void ProbeRegionServers();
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

  // An update pass on the installed version (automatic from the scheduler).
  void CheckAndDownload(bool automatic, bool* upToDate);
  // The version-only check; runKind is not used.
  void CheckVersion(int runKind, bool* upToDate);
};

// One update, check or rollback pass at a time.
platform::OwnedMutex& UpdateMutex();
// Guards the command connections that wait for a version answer.
platform::OwnedMutex& WaitingSocketsMutex();

// The long-running threads, each given the service.
void RouteTableThread(UpdateService* service);
void CommandServerThread(UpdateService* service);
void WorkThreadProc(UpdateService* service);
void RollbackServerThread(UpdateService* service);

// The scheduler's first wait: a whole number of seconds from 1 to 7200, in ms.
int FirstUpdateWaitMs();
// One automatic cycle; false (and nothing done) when another pass holds
// UpdateMutex.
bool RunAutomaticCycle(UpdateService& service);
// Prepares a staged update for the browser's next start.
void ApplyStagedUpdate(UpdateService& service);
