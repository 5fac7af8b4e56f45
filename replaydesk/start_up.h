#pragma once
// What happens before the replay dialog plays: the command line, configured paths, the
// recorded archive's unpacking and the system settings that name the record folder.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace replaydesk {

// Splits a command line into arguments with the terminals' rules for blanks, quotes and
// backslashes. No text gives no result.
std::optional<std::vector<std::string>> SplitCommandLine(const char* text, bool stripQuotes);

struct StartParameters {
  std::string recordFolder;  // the archive path in archive mode, until the dialog starts
  int ringSize = 5;
  bool startedWithArguments = false;
};

// Reads -p/-t (or /p, /t, any case) from the split arguments, the program path first.
StartParameters ParseStartOptions(const std::vector<std::string>& arguments);

// Expands %NAME% references and anchors a relative path at programDir. Registry-style
// texts are returned unchanged. At most 259 bytes.
std::string ResolvePath(const std::string& path, const std::string& programDir);

// Runs the archiver as "<archiver> x <archive> -o<out> *.* -y" (one argument each, no shell)
// and waits for it. The runner returns false when the program cannot be started. Returns the
// resolved archive path, empty when the archiver could not be started.
using ArchiverRunner = std::function<bool(const std::vector<std::string>& argv)>;
std::string UnpackArchive(const std::string& outputFolder, const std::string& archive,
                          const std::string& archiver, const std::string& programDir,
                          const ArchiverRunner& run,
                          const std::function<void(int ms)>& sleep);

// The runner used by the program: platform::RunProcess with no practical time limit.
ArchiverRunner SystemArchiverRunner();

struct SystemSettings {
  int ringSize = 0;
  std::string recordFolder;
  std::string archiver;
};
// The record root when ZeltSystem.ini names none: "replaydesk" in the user's data folder
// ($XDG_DATA_HOME when it is absolute, else $HOME/.local/share); "temp" below the program's
// folder when neither is known.
std::string DefaultRecordRoot();
// ZeltSystem.ini in programDir.
SystemSettings LoadSystemSettings(const std::string& programDir,
                                  const std::string& defaultRoot = DefaultRecordRoot());

// The archive path less its last four bytes (its ".7z"-style extension); empty when shorter.
std::string ArchiveOutputFolder(const std::string& archive);

}  // namespace replaydesk
