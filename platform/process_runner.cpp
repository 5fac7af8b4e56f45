/*
 * Starts programs through posix_spawn, either supervised to their end or left to run. A supervised
 * run puts the program in its own process group with its output on a pipe, then loops: look for
 * its exit, check deadline and cancel flag, and wait briefly on the pipe. Reading in the same loop
 * keeps the program from stalling on a full pipe. Unsupervised programs are remembered in a static
 * list, so that a later start can reap those that ended.
 */
#include "platform/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>

extern char** environ;

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// How often a running program is checked for having ended while its pipe is quiet.
constexpr std::chrono::milliseconds kTick{20};
constexpr size_t kReadChunk = 65536;
// Reads per turn, so a program that writes without pause still lets the
// deadline be checked.
constexpr int kReadsPerTurn = 16;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    // Reset to -1 so that the destructor does not close the number again after an early Close,
    // when another open may already have been given it.
    fd_ = -1;
  }

 private:
  int fd_;
};

// A program ended by SIGKILL (9) gives 137; a status that is neither an exit nor a signal gives
// -1.
int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Returns the error code itself, as posix_spawn does, rather than setting errno; pid is meaningful
// only when the result is 0.
int Spawn(const std::vector<std::string>& argv, int outputFd, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 do not carry close-on-exec, so the program keeps these two while the
  // pipe's original ends close when it starts.
  posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, outputFd, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group 0 means a new group whose id is the child's own pid; RunProcess relies on this when it
  // kills -pid.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  // A spawned program would otherwise inherit the signals blocked in the calling thread.
  posix_spawnattr_setsigmask(&attr, &none);
  // The service ignores SIGPIPE; a helper must not inherit that.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2})
    sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // The group, mask and default signals set above take effect only through these flags.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const char* file = argv[0].c_str();
  int rc = argv[0].find('/') != std::string::npos
               ? ::posix_spawn(&pid, file, &actions, &attr, args.data(), environ)
               : ::posix_spawnp(&pid, file, &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

}  // namespace

ProcessRun RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessRun run;
  if (argv.empty() || argv[0].empty()) {
    run.startError = EINVAL;
    return run;
  }
  int fds[2];
  // Close-on-exec is set as the pipe is made, so a program spawned by another thread at the same
  // moment does not inherit the write end and hold the output open.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    run.startError = errno;
    return run;
  }
  Fd readEnd(fds[0]);
  Fd writeEnd(fds[1]);
  pid_t pid = -1;
  int rc = Spawn(argv, writeEnd.get(), pid);
  // Only the program may hold the write end, or the end of its output never shows.
  writeEnd.Close();
  if (rc != 0) {
    run.startError = rc;
    return run;
  }
  ::fcntl(readEnd.get(), F_SETFL, ::fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);

  const auto start = Clock::now();
  // Comparing in milliseconds first avoids an overflow: milliseconds::max() does not fit the
  // clock's finer unit, so any time-out that reaches past the clock's range becomes "no deadline".
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - start);
  const auto deadline = options.timeout >= left ? Clock::time_point::max() : start + options.timeout;
  bool pipeOpen = true;
  std::vector<char> buffer(kReadChunk);
  // Reads what is there now; true when it stopped with more possibly waiting.
  auto drain = [&]() {
    // False means the pipe is empty for now or finished; true means the turn's reads ran out, at
    // most 16 * 65536 bytes (1 MiB), and the caller decides whether to go on.
    for (int i = 0; i < kReadsPerTurn && pipeOpen; ++i) {
      ssize_t n = ::read(readEnd.get(), buffer.data(), buffer.size());
      if (n > 0) {
        // With maxOutput 10 and 8 bytes held, a read of 5 leaves room for 2: 2 are kept and 3 are
        // counted as dropped.
        size_t room = options.maxOutput - std::min(options.maxOutput, run.output.size());
        size_t keep = std::min(room, static_cast<size_t>(n));
        run.output.append(buffer.data(), keep);
        run.dropped += static_cast<size_t>(n) - keep;
        continue;
      }
      if (n == 0) {
        pipeOpen = false;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return false;
      } else if (errno != EINTR) {
        run.readFailed = true;
        pipeOpen = false;
      }
    }
    return pipeOpen;
  };

  for (;;) {
    int status = 0;
    // The exit is looked for before the deadline, so a program that has already ended counts as
    // exited even when its time is up as well.
    pid_t waited = ::waitpid(pid, &status, WNOHANG);
    if (waited < 0 && errno == EINTR) continue;
    if (waited == pid || waited < 0) {
      run.outcome = ProcessRun::Outcome::kExited;
      // When waitpid fails there is no status to decode, and exitCode stays -1.
      if (waited == pid) run.exitCode = ExitCodeOf(status);
      // Everything it wrote is in the pipe by now; a child of its own that
      // keeps writing does not hold us past the deadline.
      while (drain() && Clock::now() < deadline) {
      }
      break;
    }
    auto now = Clock::now();
    const bool cancelled = options.cancel && options.cancel->load();
    // The program has not been reaped yet, so its pid cannot have been reused and the group kill
    // reaches the right processes; the blocking wait after it collects the zombie.
    if (now >= deadline || cancelled) {
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      run.outcome = ProcessRun::Outcome::kTimedOut;
      run.cancelled = cancelled;
      run.exitCode = ExitCodeOf(status);
      break;
    }
    auto wait = std::min<Clock::duration>(deadline - now, kTick);
    // Rounded up, because a remainder of 0.4 ms cut down to 0 would make poll return at once and
    // the loop spin until the deadline.
    int waitMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
    // A program may close its output and run on. Polling a pipe at its end returns immediately, so
    // from then on the loop sleeps instead.
    if (pipeOpen) {
      pollfd p{readEnd.get(), POLLIN, 0};
      if (::poll(&p, 1, waitMs) > 0) drain();
    } else {
      std::this_thread::sleep_for(wait);
    }
  }
  return run;
}

int StartProgram(const std::vector<std::string>& argv) {
  static std::mutex lock;
  static std::vector<pid_t> running;
  std::lock_guard<std::mutex> guard(lock);
  // waitpid gives 0 for a program still running, which stays listed; a reaped one, or one that can
  // no longer be waited for, is removed.
  std::erase_if(running, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
  if (argv.empty() || argv[0].empty()) return EINVAL;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  // Spawn actions run in the order they were added, so the standard streams are in place before
  // everything from descriptor 3 up is closed.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // Unlike RunProcess, this does no PATH search: a name without '/' is taken from the current
  // folder.
  int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc == 0) running.push_back(pid);
  return rc;
}

bool IsRunnableProgram(const std::string& path) {
  struct stat st {};
  // The regular-file test is needed because X_OK on a folder means it may be searched, so access
  // alone would accept folders.
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

}  // namespace platform
