#include "platform/confined/fork_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>

extern char** environ;

namespace platform::confined {

namespace {

constexpr int kControlFd = 3;

// A descriptor that watches the process (glibc's own wrapper lacks C linkage in some versions).
int OpenPidFd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }
constexpr std::uint32_t kJobKind = 0x21424f4a;  // "JOB!": a request, its bytes following the kind

// In the worker: the job's channel at descriptor 3 and its other descriptors after it, every other
// descriptor of the helper closed (the control channel, other workers' channels).
void KeepOnly(std::vector<int>& keep) {
  for (int& fd : keep) fd = ::fcntl(fd, F_DUPFD, 100);
  for (std::size_t i = 0; i < keep.size(); ++i) {
    ::dup2(keep[i], kControlFd + static_cast<int>(i));
    keep[i] = kControlFd + static_cast<int>(i);
  }
  ::syscall(SYS_close_range, static_cast<unsigned>(kControlFd + keep.size()), ~0u, 0u);
}

struct Worker {
  pid_t pid = -1;
  UniqueFd pidfd;
  Channel channel;  // the helper's copy of the worker's end: for Ended, and to see the caller leave
  bool killed = false;
};

void Reap(Worker& worker) {
  int status = 0;
  rusage usage{};
  pid_t got;
  do got = ::wait4(worker.pid, &status, 0, &usage);
  while (got < 0 && errno == EINTR);
  Ended ended;
  ended.status = status;
  ended.cpuMicros = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL + usage.ru_utime.tv_usec +
                    usage.ru_stime.tv_usec;
  ended.peakKb = usage.ru_maxrss;
  worker.channel.Send(ended);
}

}  // namespace

int ServeForks(Job job, const ServeHooks& hooks) {
  ::signal(SIGPIPE, SIG_IGN);
  int type = 0;
  socklen_t typeSize = sizeof type;
  if (::getsockopt(kControlFd, SOL_SOCKET, SO_TYPE, &type, &typeSize) != 0 || type != SOCK_SEQPACKET) {
    // Started by hand, not by the library that uses it.
    static const char kText[] = "this helper is started by the library beside it, which hands it descriptor 3\n";
    (void)!::write(STDERR_FILENO, kText, sizeof kText - 1);
    return 2;
  }
  const pid_t self = ::getpid();
  Channel control{UniqueFd(kControlFd)};
  std::list<Worker> workers;
  std::vector<std::uint8_t> message;
  std::vector<UniqueFd> fds;
  bool idleDone = hooks.whenIdle == nullptr;
  for (bool serving = true; serving || !workers.empty();) {
    std::vector<pollfd> polls;
    if (serving) polls.push_back({control.fd(), POLLIN, 0});
    for (Worker& w : workers) {
      polls.push_back({w.pidfd.get(), POLLIN, 0});
      polls.push_back({w.killed ? -1 : w.channel.fd(), POLLRDHUP, 0});
    }
    const int ready = ::poll(polls.data(), polls.size(), idleDone || !serving ? -1 : hooks.idleMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {  // quiet: the one moment the server prepares for later jobs
      idleDone = true;
      hooks.whenIdle();
      continue;
    }
    // The workers the poll was set up for first: a job taken below adds one it did not watch.
    std::size_t at = serving ? 1 : 0;
    for (auto it = workers.begin(); it != workers.end(); at += 2) {
      if (polls[at].revents & POLLIN) {
        Reap(*it);
        it = workers.erase(it);
        continue;
      }
      if (polls[at + 1].revents & (POLLRDHUP | POLLHUP | POLLERR)) {  // the caller gave up
        ::kill(it->pid, SIGKILL);
        it->killed = true;
      }
      ++it;
    }
    if (serving) {
      const short ready = polls[0].revents;
      if (ready & POLLIN) {
        fds.clear();
        const Channel::Got got = control.Receive(message, &fds, 0);
        if (got == Channel::Got::kClosed || got == Channel::Got::kFailed) {
          serving = false;
        } else if (got == Channel::Got::kMessage && KindOf(message) == kJobKind && !fds.empty() &&
                   (!hooks.beforeFork ||
                    hooks.beforeFork({message.data() + sizeof kJobKind, message.size() - sizeof kJobKind}))) {
          Worker worker;
          worker.channel = Channel(std::move(fds.front()));
          fds.erase(fds.begin());
          worker.pid = ::fork();
          if (worker.pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != self) ::_exit(1);
            std::vector<int> keep{worker.channel.fd()};
            for (const UniqueFd& fd : fds) keep.push_back(fd.get());
            KeepOnly(keep);
            Channel channel{UniqueFd(keep[0])};
            std::vector<UniqueFd> jobFds;
            for (std::size_t i = 1; i < keep.size(); ++i) jobFds.emplace_back(keep[i]);
            const std::span<const std::uint8_t> request(message.data() + sizeof kJobKind,
                                                        message.size() - sizeof kJobKind);
            ::_exit(job(request, jobFds, channel));
          }
          if (worker.pid > 0) {
            worker.pidfd = UniqueFd(OpenPidFd(worker.pid));
            if (!worker.pidfd) {  // cannot watch it: it must not run unwatched
              ::kill(worker.pid, SIGKILL);
              Reap(worker);
            } else {
              workers.push_back(std::move(worker));
            }
          }
          // A failed fork drops the job: the caller sees its channel close.
          fds.clear();
        }
      } else if (ready & (POLLHUP | POLLERR | POLLNVAL)) {
        serving = false;
      }
    }
    if (!serving)
      for (Worker& w : workers)
        if (!w.killed) ::kill(w.pid, SIGKILL), w.killed = true;
  }
  return 0;
}

// ---- the caller's side ------------------------------------------------------------------------

bool JobEnd::Signalled() const { return how == How::kEnded && WIFSIGNALED(ended.status); }
int JobEnd::Signal() const { return Signalled() ? WTERMSIG(ended.status) : 0; }

void ForkServer::Forget() {
  control_.Close();
  if (pidfd_ && owner_ == ::getpid()) {
    // Reaped here unless the process reaps its children itself (or ignores SIGCHLD).
    siginfo_t info{};
    ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG);
  }
  pidfd_.Reset();
  owner_ = -1;
}

bool ForkServer::Launch(std::string* error) {
  Forget();
  Channel mine, theirs;
  if (!Channel::Pair(mine, theirs)) {
    if (error) *error = std::string("cannot make a channel: ") + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_adddup2(&actions, theirs.fd(), kControlFd);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, kControlFd + 1);
  // The helper starts with every signal at its default and none blocked, whatever the caller's
  // threads do with theirs.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  char* argv[] = {program_.data(), nullptr};
  // The workers' large allocations in huge pages: their first touch of a page costs far less.
  std::vector<char*> environment;
  std::string tunables = "GLIBC_TUNABLES=glibc.malloc.hugetlb=1";
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "GLIBC_TUNABLES=", 15) == 0) tunables = std::string(*e) + ":glibc.malloc.hugetlb=1";
    else environment.push_back(*e);
  }
  environment.push_back(tunables.data());
  environment.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program_.c_str(), &actions, &attributes, argv, environment.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    if (error) *error = "cannot start " + program_ + ": " + std::strerror(rc);
    return false;
  }
  // The helper waits on its channel until it is closed, so it is still there to be watched.
  pidfd_ = UniqueFd(OpenPidFd(pid));
  control_ = std::move(mine);
  owner_ = ::getpid();
  return true;
}

bool ForkServer::SendJob(const void* request, std::size_t size, const Channel& workerEnd, std::span<const int> fds) {
  std::vector<std::uint8_t> message(sizeof kJobKind + size);
  std::memcpy(message.data(), &kJobKind, sizeof kJobKind);
  if (size) std::memcpy(message.data() + sizeof kJobKind, request, size);
  std::vector<int> all{workerEnd.fd()};
  all.insert(all.end(), fds.begin(), fds.end());
  return control_.Send(message.data(), message.size(), all);
}

Channel ForkServer::Start(const void* request, std::size_t size, std::span<const int> fds, std::string* error) {
  Channel mine, workerEnd;
  if (!Channel::Pair(mine, workerEnd)) {
    if (error) *error = std::string("cannot make a channel: ") + std::strerror(errno);
    return {};
  }
  std::lock_guard<std::mutex> hold(lock_);
  bool sent = false;
  // A helper that died (or one of the process this was forked from) is started again, once.
  for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
    if ((!control_ || owner_ != ::getpid() || attempt > 0) && !Launch(error)) return {};
    sent = SendJob(request, size, workerEnd, fds);
  }
  if (!sent) {
    if (error) *error = program_ + " does not take work";
    return {};
  }
  return mine;
}

}  // namespace platform::confined
