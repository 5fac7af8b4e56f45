#pragma once
// Driver packages fetched for local programs: /download records a task and
// starts its download thread, /device reports how far it has come. The
// thread asks the management server which package belongs to the brand and
// version, downloads it (checked by MD5, three tries) and unpacks a zip into
// a time-stamped folder under DownloadTmp and into Device.
#include <httplib.h>

#include <optional>
#include <string>
#include <vector>

#include "lullpatch/core/update_layout.h"
#include "platform/owned_mutex.h"

struct DriverDownloadTask {
  std::string brand;
  std::string status;  // "downloading", "success" or "failed"
  std::string requestId;
  std::string version;
  std::string fileName;  // the package file in DownloadTmp, once known
  std::string unzipPath;
};

struct DownloadJob {
  std::string requestId;
  std::string brand;
  std::string version;
};

// A new request id: 32 upper-case hex digits.
std::string NewGuidText();
// "%.1fKB" below 1 MiB, else "%.1fMB".
std::string ProgressText(long long bytes);
// The last component of a server's file name; empty when that is "", "." or "..".
std::string PackageFileName(const std::string& serverName);
// The relative path an archive entry is written at: drive prefix, leading
// separators and "." and ".." parts dropped; nullopt when nothing is left.
std::optional<std::string> EntryPathBelow(const std::string& entryName);

// The management server's driver-package query for a brand and version.
std::string DriverCheckAddress(const std::string& brand, const std::string& version);
// Tasks downloading at once at most; beyond it /download answers the
// failure of a task that could not be started.
inline constexpr size_t kMaxRunningDriverDownloads = 8;
// Tasks remembered at most: a new task makes room by forgetting the oldest
// finished one, so /device knows recent tasks and the table cannot grow
// without end.
inline constexpr size_t kMaxDriverDownloadTasks = 256;

// Longest query address.
inline constexpr size_t kMaxRequestAddress = 512;

void HandleDownload(const httplib::Request& request, httplib::Response& response);
// The version the management server offers for a brand, and its result code.
void HandleCheckDriver(const httplib::Request& request, httplib::Response& response);
void HandleDevice(const httplib::Request& request, httplib::Response& response);
bool SetDownloadTaskStatus(const std::string& requestId, const std::string& status);
bool SetDownloadTaskUnzipPath(const std::string& requestId, const std::string& path);
bool SetDownloadTaskFileName(const std::string& requestId, const std::string& fileName);
// A copy of the task table, for tests.
std::vector<DriverDownloadTask> DriverDownloadTasksSnapshot();

// Runs one task to its end; 0 after success, -1 after failure.
int DriverDownloadThread(DownloadJob job);
