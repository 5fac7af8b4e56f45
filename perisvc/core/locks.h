#pragma once
// Process-wide locks and the small shared routines of the service.
#include <cstdint>
#include <string>

#include "platform/file_system.h"
#include "platform/owned_mutex.h"

class IMyLock {
 public:
  virtual ~IMyLock() = default;
  // 0 when the lock is now held, -1 otherwise.
  virtual int Lock(bool noWait) = 0;
  virtual int LockInfinite() = 0;
  // Nonzero on success.
  virtual int Unlock() = 0;
};

// Re-entrant: the holding thread may take it again and releases it once per take.
class Mutex : public IMyLock {
 public:
  explicit Mutex(uint32_t timeoutMs) : timeoutMs_(timeoutMs) {}
  int Lock(bool noWait) override;
  int LockInfinite() override;
  int Unlock() override;
  uint32_t timeoutMs() const { return timeoutMs_; }

 private:
  platform::OwnedMutex handle_;
  uint32_t timeoutMs_;  // kept as configured; every user waits without limit
};

// Waits up to a time-out for a mutex; releases it at destruction only when taken.
class MutexLock : public platform::OwnedMutexLock {
 public:
  explicit MutexLock(platform::OwnedMutex& handle, uint32_t timeoutMs = 10000)
      : OwnedMutexLock(handle, timeoutMs) {}
  bool locked() const { return IsLocked(); }
};

// device.ini reads and writes, and the configuration-writing method.
Mutex& ConfigLock();
// Building the vendor library's path, switching folder and loading it.
Mutex& DeviceLibraryLock();
// Calls into the counter-terminal and PIN-pad vendor libraries.
Mutex& MpnLock();

// 32 upper-case hexadecimal digits of a new GUID.
void NewGuidText(std::string& out);
using platform::CreateDirectoryTree;
// Folder of the running program without a trailing separator.
std::string GetModuleDir();
void GetModuleDirectory(std::string& out);

// File names beside the program.
inline constexpr const char* kDeviceIniName = "device.ini";
inline constexpr const char* kBrowserDeviceConfigPath = "../Program/deviceconfig.xml";
inline constexpr const char* kIpListName = "iplist.json";
