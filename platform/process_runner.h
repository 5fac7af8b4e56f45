#pragma once
// Running a helper program to completion: started without a shell, its output
// read through a pipe while it runs, ended by force when it overstays.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace platform {

struct ProcessOptions {
  // milliseconds::max(): no time-out.
  std::chrono::milliseconds timeout{60000};
  // When set, the run ends the program (as on time-out) soon after this becomes true.
  const std::atomic<bool>* cancel = nullptr;
  // Output beyond this is read and dropped, so the program never stalls on a
  // full pipe.
  size_t maxOutput = static_cast<size_t>(-1);
};

struct ProcessRun {
  enum class Outcome { kNotStarted, kExited, kTimedOut };
  Outcome outcome = Outcome::kNotStarted;
  int startError = 0;  // errno-style code when not started
  int exitCode = -1;   // exit status; 128 + signal when a signal ended it
  std::string output;  // standard output and standard error as they came
  size_t dropped = 0;  // bytes read beyond maxOutput
  bool readFailed = false;
  bool cancelled = false;  // kTimedOut because cancel was set
};

// Runs argv[0] (looked up on PATH when it holds no '/') with the given
// arguments, the process's environment and current folder, standard input
// from /dev/null and standard output and error on one pipe. The program gets
// its own process group, and on time-out or cancel the whole group gets SIGKILL.
ProcessRun RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options);

// Starts argv[0] without a shell and without waiting for it: the process's environment and
// current folder, standard streams on /dev/null, no other descriptors of ours. 0 when it started,
// else the errno-style code. Programs started earlier that have ended are reaped here.
int StartProgram(const std::vector<std::string>& argv);

// True for a file this process may execute.
bool IsRunnableProgram(const std::string& path);

}  // namespace platform
