#pragma once
// One call in a child process of its own, so that its time, processor time and peak memory are its
// own, those of the decoding workers it starts included: once the call returns, the child ends the
// helper programs it started (its own children, the workers' servers) and takes their figures.
#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

struct ChildRun {
  std::vector<double> values;  // what the call reported; empty when the child did not end well
  long growthKb = 0;           // the call's process: its peak resident size above where it started
  long workersPeakKb = 0;      // the largest peak resident size of any process it started (its workers)
  // The two together, what the call held at its peak (when the child was killed: its own peak and
  // that of what it had reaped, as the system counts them).
  long peakKb = 0;
  double cpuMs = 0;            // processor time, user and system, of the call's process and all it started
  double ms = 0;               // from the fork to the child's end, as the parent saw it
  bool ended = false;          // false: killed at a limit, or a crash
  int signal = 0;              // what ended the child when a signal did (SIGALRM: the time limit)
};

// A figure of /proc/self/status in kB ("VmRSS:", "VmHWM:"), -1 when it is not there.
inline long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

namespace call_in_child_detail {

// Ends this process's children and reaps them (their own children's figures come with theirs).
inline void EndChildren() {
  const pid_t self = getpid();
  std::vector<pid_t> children;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (pid <= 0) continue;
      // Read with stdio: a process that ends between the listing and the read fails the read
      // (ESRCH), which a file stream would throw.
      std::string text;
      if (FILE* stat = std::fopen(("/proc/" + std::string(entry->d_name) + "/stat").c_str(), "r")) {
        char buffer[512];
        text.assign(buffer, std::fread(buffer, 1, sizeof buffer, stat));
        std::fclose(stat);
      }
      const std::size_t close = text.rfind(')');
      int parent = 0;
      char state = 0;
      if (close != std::string::npos && std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
          parent == self)
        children.push_back(pid);
    }
    closedir(proc);
  }
  for (pid_t child : children) kill(child, SIGKILL);
  for (pid_t child : children) waitpid(child, nullptr, 0);
}

}  // namespace call_in_child_detail

// Runs call (which reports exactly count values) in a child killed after secondsLimit; gbLimit > 0
// caps its address space, which keeps the machine whole where a call would take all it has (not
// under AddressSanitizer, whose shadow memory alone is terabytes of address space). Without
// measureMemory the child does nothing but the call (the peak figures stay 0), so that the
// processor time it spends from the fork on is the call's alone.
inline ChildRun RunInChild(const std::function<std::vector<double>()>& call, std::size_t count, int secondsLimit,
                           int gbLimit, bool measureMemory = true) {
  int channel[2];
  if (pipe(channel) != 0) std::exit(2);
  std::fflush(stdout);  // the child must not print the parent's lines again
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
#if !defined(__SANITIZE_ADDRESS__)
    if (gbLimit > 0) {
      const rlim_t bytes = static_cast<rlim_t>(gbLimit) << 30;
      const rlimit memory{bytes, bytes};
      setrlimit(RLIMIT_AS, &memory);
    }
#else
    (void)gbLimit;
#endif
    alarm(static_cast<unsigned>(secondsLimit));
    long before = 0;
    if (measureMemory) {
      malloc_trim(0);                                 // what earlier work freed is given back
      std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts here, not at the parent's
      before = StatusKb("VmRSS:");
    }
    std::vector<double> values = call();
    values.resize(count);
    values.push_back(measureMemory ? static_cast<double>(StatusKb("VmHWM:") - before) : 0);
    rusage workers{};
    if (measureMemory) {
      call_in_child_detail::EndChildren();
      getrusage(RUSAGE_CHILDREN, &workers);
    }
    values.push_back(static_cast<double>(workers.ru_maxrss));
    const ssize_t size = static_cast<ssize_t>(values.size() * sizeof(double));
    if (write(channel[1], values.data(), static_cast<std::size_t>(size)) != size) _exit(3);
    _exit(0);
  }
  close(channel[1]);
  const auto forked = std::chrono::steady_clock::now();
  ChildRun run;
  std::vector<double> values(count + 2);
  const ssize_t size = static_cast<ssize_t>(values.size() * sizeof(double));
  const bool got = read(channel[0], values.data(), static_cast<std::size_t>(size)) == size;
  close(channel[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);  // the child's figures with those of the processes it reaped
  run.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - forked).count();
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.peakKb = usage.ru_maxrss;
  run.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
              (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  run.ended = got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (run.ended) {
    run.workersPeakKb = static_cast<long>(values[count + 1]);
    run.growthKb = static_cast<long>(values[count]);
    run.peakKb = run.growthKb + run.workersPeakKb;
    values.resize(count);
    run.values = std::move(values);
  }
  return run;
}

}  // namespace testing_support
