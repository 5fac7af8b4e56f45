#pragma once
// The merge of a difference file into the prepared new file through the
// outside patch tool hpatchz, which lies beside the updater.
#include <chrono>
#include <string>
#include <vector>

struct UpdateService;

inline constexpr const char* kPatchToolName = "hpatchz";
// [SET] PatchTimeoutSeconds: how long one run of the patch tool may take
// (the update mutex is held meanwhile).
inline constexpr int kDefaultPatchTimeoutSeconds = 300;
inline constexpr int kMergeTries = 3;

// Builds newFile for "M" (from the newest copy an earlier step of this pass
// prepared, else the installed file) or "A" (from nothing). On failure
// neither the new file nor the difference file is left behind.
bool MergeStagedFile(UpdateService& service, const std::string& operation, const std::string& installedFile,
                     const std::string& diffFile, const std::string& newFile, const std::string& expectedMd5,
                     const std::string& exeDir, const std::string& cliSubPath,
                     const std::string& targetFileName, const std::vector<std::string>& stepVersions);
// Up to three runs of the patch tool; only the new file's MD5 decides.
bool MergeDiffFile(UpdateService& service, const std::string& oldFile, const std::string& diffFile,
                   const std::string& newFile, const std::string& expectedMd5);

// Runs "<exeDir>/hpatchz old diff new" without a shell; 0 when it ran (or
// was ended at the time limit), -1 when it could not be started.
int RunPatchTool(const std::string& exeDir, const std::string& oldFile, const std::string& diffFile,
                 const std::string& newFile, std::chrono::milliseconds timeout);
// The patch tool's time limit from the program's INI file.
std::chrono::milliseconds PatchTimeout();
