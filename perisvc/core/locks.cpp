/*
 * Gives the service its named locks, each a function-local static built on first call, plus thin
 * wrappers for GUID text and the program's folder.
 */
#include "perisvc/core/locks.h"

#include "platform/file_system.h"
#include "platform/guid.h"
#include "platform/program_dir.h"

// noWait turns the wait into a zero time-out; otherwise it is unlimited, and timeoutMs_ plays no
// part.
int Mutex::Lock(bool noWait) {
  return handle_.Acquire(noWait ? 0 : platform::OwnedMutex::kInfinite) ? 0 : -1;
}

int Mutex::LockInfinite() { return handle_.Acquire(platform::OwnedMutex::kInfinite) ? 0 : -1; }

// The result runs opposite to Lock: 1 is success here, 0 is failure.
int Mutex::Unlock() { return handle_.Release() ? 1 : 0; }

Mutex& ConfigLock() {
  static Mutex lock(1000);
  return lock;
}

Mutex& DeviceLibraryLock() {
  static Mutex lock(5000);
  return lock;
}

Mutex& MpnLock() {
  static Mutex lock(1000);
  return lock;
}

void NewGuidText(std::string& out) { out = platform::GuidCompactText(platform::NewGuid()); }

std::string GetModuleDir() { return platform::ProgramDirectory(); }

void GetModuleDirectory(std::string& out) { out = platform::ProgramDirectory(); }
