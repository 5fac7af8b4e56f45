#pragma once
// Work on outside input done in a process of its own under hard limits. A library starts a small
// helper program of ours once (ForkServer, found beside the library) and keeps it; the helper
// (ServeForks in its main) forks a worker for each job, so a job costs a fork, not a program
// start. The worker caps its own memory and processor time (worker_limits.h) before it touches
// the input; whatever the input does, only the worker pays, and the caller learns how it ended.
//
//   caller                                  helper (ServeForks)           worker (job)
//   server.Start(request, {input}) ──────▶  fork ──────────────────────▶  job(request, fds, channel)
//   channel.Receive(...)           ◀────────────────────────────────────  channel.Send(result, {pixels})
//   ... kEndedKind                 ◀──────  reaps it, sends Ended
//
// The helper reaps its own workers, so a caller's handling of SIGCHLD never meets them, and it
// kills a worker whose caller closed the channel. It ends when the library's process does.
#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/confined/channel.h"

namespace platform::confined {

// The last message on a job's channel, from the helper once the worker has ended.
inline constexpr std::uint32_t kEndedKind = 0x21444e45;  // "END!"
struct Ended {
  std::uint32_t kind = kEndedKind;
  std::int32_t status = 0;     // as waitpid gives it
  std::int64_t cpuMicros = 0;  // the worker's processor time, user and system
  std::int64_t peakKb = 0;     // its peak resident size
};

// A worker's work: the job's request, the descriptors that came with it, and the channel to the
// caller. Its result is the worker's exit status.
using Job = int (*)(std::span<const std::uint8_t> request, std::vector<UniqueFd>& fds, const Channel& channel);

// What a helper may do in its server, between workers: prepare what a job's worker will need
// (loaded once, then shared by every worker forked after), and use a quiet moment to prepare what
// later jobs may need. Both run in the server, which must stay one thread.
struct ServeHooks {
  bool (*beforeFork)(std::span<const std::uint8_t> request) = nullptr;  // false drops the job
  void (*whenIdle)() = nullptr;  // once, after idleMs without a job
  int idleMs = 200;
};

// The main loop of a helper program, which its starter hands the control channel as descriptor 3.
// Returns when that channel closes (the starter's process ended), after killing its workers.
int ServeForks(Job job, const ServeHooks& hooks = {});

// The caller's side: one helper program, started on first use and again if it died (or in a
// forked child of the process that started it).
class ForkServer {
 public:
  explicit ForkServer(std::string program) : program_(std::move(program)) {}
  ~ForkServer() = default;
  ForkServer(const ForkServer&) = delete;
  ForkServer& operator=(const ForkServer&) = delete;

  const std::string& program() const { return program_; }

  // Starts a job; the channel to its worker, or a closed channel (and *error).
  Channel Start(const void* request, std::size_t size, std::span<const int> fds, std::string* error);

 private:
  bool Launch(std::string* error);
  bool SendJob(const void* request, std::size_t size, const Channel& workerEnd, std::span<const int> fds);
  void Forget();

  std::mutex lock_;
  std::string program_;
  Channel control_;
  UniqueFd pidfd_;
  pid_t owner_ = -1;  // the process that started the helper
};

// How a job ended, as the caller saw it.
struct JobEnd {
  enum class How { kEnded, kTimedOut, kLost } how = How::kLost;
  Ended ended;  // with kEnded
  // True when a signal ended the worker: SIGKILL or SIGXCPU at its processor-time limit, others
  // when it failed.
  bool Signalled() const;
  int Signal() const;
};

// Reads the worker's messages, handing each to onMessage (which may answer on the channel; false
// ends the job: the channel is closed and the helper kills the worker), until the helper reports
// the worker's end or wallMs pass (the channel is closed then too).
template <typename OnMessage>
JobEnd RunJob(Channel& channel, int wallMs, OnMessage&& onMessage);

}  // namespace platform::confined

#include "platform/confined/fork_server_impl.h"
