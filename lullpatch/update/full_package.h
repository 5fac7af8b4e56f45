#pragma once
// A step delivered as a full package: Program.zip, fetched with retries,
// checked by MD5 and unpacked into DownLoadDiff/<step version>/Program.
#include <json/json.h>

#include <functional>
#include <string>

class PassObserver;
struct UpdateService;

inline constexpr int kProgramZipAttempts = 10;
// The pause between two attempts is one of these, drawn once per package.
inline constexpr int kProgramZipPauses[] = {180, 240, 300};

// Waits the given number of seconds between two download attempts.
using RetryPause = std::function<void(int seconds)>;
void SleepSeconds(int seconds);

// Looks for the step's Program.zip entry; false without it (record's
// "find_program_zip" false). With it, true only when the archive is present
// with the entry's MD5 (or downloaded and checked) and unpacked completely
// (progress then told a done count of 1); a failure is told as state 1002.
// The record receives the download statistics of the report.
bool DownloadProgramZip(UpdateService& service, const Json::Value& step, Json::Value& record,
                        PassObserver& progress, const RetryPause& pause = SleepSeconds);

// Unpacks the archive into folder (emptied first). False when the archive
// cannot be opened, and also when an entry would land outside the folder, is
// a link or cannot be written: a package is used whole or not at all.
bool UnzipArchive(const std::string& archive, const std::string& folder);

// The address of the package with the primary servers swapped when only one
// of them answered ("01": server 2 becomes server 1, "02": the reverse).
std::string ProgramZipUrl(const std::string& filePath, const std::string& networkEnv);
