#pragma once
// One call of a bench in a child process of its own, so that its time, processor time and peak
// memory are its own; the figures the call reports come back through a pipe.
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace bench_support {

struct ChildRun {
  std::vector<double> values;  // what the call reported; empty when the child did not end well
  long peakKb = 0;             // the child's peak resident size
  double cpuMs = 0;            // its processor time, user and system (a loaded machine stretches time)
  double ms = 0;               // from the fork to the child's end, as the parent saw it
  bool ended = false;          // false: killed at a limit, or a crash
  int signal = 0;              // what ended the child when a signal did (SIGALRM: the time limit)
};

// Runs call (which reports exactly count values) in a child killed after secondsLimit; gbLimit > 0
// caps its address space, which keeps the machine whole where a call would take all it has.
inline ChildRun RunInChild(const std::function<std::vector<double>()>& call, std::size_t count, int secondsLimit,
                           int gbLimit) {
  int channel[2];
  if (pipe(channel) != 0) std::exit(2);
  std::fflush(stdout);  // the child must not print the parent's lines again
  const auto forked = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    if (gbLimit > 0) {
      const rlim_t bytes = static_cast<rlim_t>(gbLimit) << 30;
      const rlimit memory{bytes, bytes};
      setrlimit(RLIMIT_AS, &memory);
    }
    alarm(static_cast<unsigned>(secondsLimit));
    std::vector<double> values = call();
    values.resize(count);
    const ssize_t size = static_cast<ssize_t>(count * sizeof(double));
    if (write(channel[1], values.data(), static_cast<std::size_t>(size)) != size) _exit(3);
    _exit(0);
  }
  close(channel[1]);
  ChildRun run;
  std::vector<double> values(count);
  const ssize_t size = static_cast<ssize_t>(count * sizeof(double));
  const bool got = read(channel[0], values.data(), static_cast<std::size_t>(size)) == size;
  close(channel[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  run.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - forked).count();
  run.peakKb = usage.ru_maxrss;
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
              (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  run.ended = got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (run.ended) run.values = std::move(values);
  return run;
}

}  // namespace bench_support
