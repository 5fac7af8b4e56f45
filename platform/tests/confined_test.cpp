// Workers under hard limits (fork_server.h, worker_limits.h) through a helper program of their own
// kind: what a job hands back, the limits the system enforces on it, and hosts of every sort (threads
// running, SIGCHLD ignored or handled, a forked child of the host).
#include "platform/confined/fork_server.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/confined/shared_block.h"
#include "platform/confined/transfer.h"
#include "platform/confined/worker_limits.h"
#include "testing/failing_call.h"
#include "testing/temp_dir.h"

namespace {

namespace confined = platform::confined;

struct Outcome {
  confined::JobEnd end;
  std::vector<std::string> said;   // the worker's messages
  std::string blockText;           // what the block that came back holds
};

// One job of the probe, read to its end (or wallMs).
Outcome RunJobOf(confined::ForkServer& server, const std::string& what, int input = -1, int wallMs = 20000) {
  Outcome o;
  std::string error;
  const int fds[1] = {input};
  confined::Channel channel =
      server.Start(what.data(), what.size(), std::span<const int>(fds, input >= 0 ? 1 : 0), &error);
  EXPECT_TRUE(channel) << error;
  if (!channel) return o;
  o.end = confined::RunJob(channel, wallMs, [&](const std::vector<std::uint8_t>& message, std::vector<confined::UniqueFd>& got) {
    o.said.emplace_back(message.begin(), message.end());
    if (!got.empty()) {
      void* block = confined::AdoptSharedBlock(std::move(got.front()), 4096);
      if (block) o.blockText = static_cast<const char*>(block);
      confined::ReleaseSharedBlock(block);
    }
    return true;
  });
  return o;
}

confined::UniqueFd InputFile(const std::string& text) {
  confined::UniqueFd fd(::memfd_create("input", MFD_CLOEXEC));
  EXPECT_EQ(::write(fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  return fd;
}

bool Alive(pid_t pid) { return ::kill(pid, 0) == 0; }

pid_t PidSaid(const Outcome& o) {
  for (const std::string& s : o.said)
    if (s.rfind("pid ", 0) == 0 || s.rfind("echo ", 0) == 0) return std::atoi(s.c_str() + s.find(' ') + 1);
  return -1;
}

TEST(ConfinedWorkers, AJobHandsBackItsAnswerAndABlockAndEnds) {
  confined::ForkServer server(CONFINED_PROBE);
  const confined::UniqueFd input = InputFile("the picture's bytes");
  for (int round = 0; round < 3; ++round) {  // one helper serves every job
    const Outcome o = RunJobOf(server, "echo", input.get());
    ASSERT_EQ(o.end.how, confined::JobEnd::How::kEnded);
    EXPECT_FALSE(o.end.Signalled());
    EXPECT_TRUE(WIFEXITED(o.end.ended.status) && WEXITSTATUS(o.end.ended.status) == 0);
    ASSERT_EQ(o.said.size(), 1u);
    EXPECT_EQ(o.blockText, "the picture's bytes");
    EXPECT_GT(o.end.ended.peakKb, 0);
  }
}

// A large result goes over a piece at a time, copied by the system out of the worker's memory, or,
// where the system does not let the caller read another process's memory, through a shared block.
TEST(ConfinedWorkers, LargeResultsArriveWholeEitherWay) {
  for (bool readable : {true, false}) {
    SCOPED_TRACE(readable ? "read from the worker" : "through a shared block");
    const pid_t child = ::fork();
    if (child == 0) {
      if (!readable && !testing_support::FailSystemCall(SYS_process_vm_readv, EPERM)) ::_exit(2);
      confined::ForkServer server(CONFINED_PROBE);
      const std::size_t size = std::size_t{100} << 20;
      confined::Channel channel = server.Start("offer", 5, {}, nullptr);
      void* into = confined::AllocatePicture(size);
      if (!channel || !into) ::_exit(3);
      bool took = false;
      const confined::JobEnd end = confined::RunJob(
          channel, 30000, [&](const std::vector<std::uint8_t>& message, std::vector<confined::UniqueFd>&) {
            took = confined::KindOf(message) == confined::kOfferKind && confined::TakeOffer(channel, message, into, size);
            return took;
          });
      if (!took || end.how != confined::JobEnd::How::kEnded || end.Signalled()) ::_exit(4);
      const auto* bytes = static_cast<const unsigned char*>(into);
      for (std::size_t i = 0; i < size; ++i)
        if (bytes[i] != static_cast<unsigned char>(i * 31 + (i >> 20))) ::_exit(5);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

// Callers on many threads share one helper; each job's answer is its own.
TEST(ConfinedWorkers, JobsFromManyThreadsAtOnceEachGetTheirOwnAnswer) {
  confined::ForkServer server(CONFINED_PROBE);
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 6; ++t)
    callers.emplace_back([&, t] {
      for (int round = 0; round < 4; ++round) {
        const std::string text = "caller " + std::to_string(t) + " round " + std::to_string(round);
        const confined::UniqueFd input = InputFile(text);
        const Outcome o = RunJobOf(server, round == 2 ? "spin" : "echo", input.get());
        const bool right = round == 2 ? o.end.Signal() == SIGKILL
                                      : o.end.how == confined::JobEnd::How::kEnded && o.blockText == text;
        if (!right) ++wrong;
      }
    });
  for (auto& c : callers) c.join();
  EXPECT_EQ(wrong, 0);
}

// What the system enforces on a worker, and the next job after each.
TEST(ConfinedWorkers, LimitsAreEnforcedAndTheNextJobRuns) {
  confined::ForkServer server(CONFINED_PROBE);
  {
    const Outcome o = RunJobOf(server, "spin");
    ASSERT_EQ(o.end.how, confined::JobEnd::How::kEnded);
    EXPECT_EQ(o.end.Signal(), SIGKILL);
    const double cpu = o.end.ended.cpuMicros / 1e6;
    EXPECT_GE(cpu, 0.19);
    EXPECT_LT(cpu, confined::InstrumentedBuild() ? 5.0 : 1.0);
  }
  if (!confined::InstrumentedBuild()) {  // the sanitizers reserve terabytes of address space
    const Outcome o = RunJobOf(server, "hog");
    ASSERT_EQ(o.end.how, confined::JobEnd::How::kEnded);
    ASSERT_EQ(o.said.size(), 2u);
    EXPECT_EQ(o.said[1], "refused");
    EXPECT_LT(o.end.ended.peakKb, 200 * 1024);
  }
  {
    const Outcome o = RunJobOf(server, "crash");
    ASSERT_EQ(o.end.how, confined::JobEnd::How::kEnded);
    // AddressSanitizer reports the fault and aborts.
    EXPECT_EQ(o.end.Signal(), confined::InstrumentedBuild() ? SIGABRT : SIGSEGV);
  }
  const confined::UniqueFd input = InputFile("still here");
  EXPECT_EQ(RunJobOf(server, "echo", input.get()).blockText, "still here");
}

// A caller that gives up closes the channel, and the helper kills the worker.
TEST(ConfinedWorkers, AStalledWorkerIsKilledWhenItsCallerGivesUp) {
  confined::ForkServer server(CONFINED_PROBE);
  const Outcome o = RunJobOf(server, "stall", -1, 500);
  EXPECT_EQ(o.end.how, confined::JobEnd::How::kTimedOut);
  const pid_t worker = PidSaid(o);
  ASSERT_GT(worker, 0);
  for (int i = 0; i < 200 && Alive(worker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(Alive(worker));
}

// A helper that died is started again; one that cannot be found is a clear error.
TEST(ConfinedWorkers, AHelperThatDiedIsStartedAgainAndAMissingOneIsAnError) {
  confined::ForkServer server(CONFINED_PROBE);
  const Outcome stalled = RunJobOf(server, "stall", -1, 300);
  ASSERT_FALSE(stalled.said.empty());
  pid_t worker = -1, helper = -1;
  ASSERT_EQ(std::sscanf(stalled.said[0].c_str(), "pid %d %d", &worker, &helper), 2);
  ::kill(helper, SIGKILL);
  for (int i = 0; i < 200 && ::waitpid(helper, nullptr, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const confined::UniqueFd input = InputFile("again");
  EXPECT_EQ(RunJobOf(server, "echo", input.get()).blockText, "again");

  confined::ForkServer missing("/nonexistent/kitdecode");
  std::string error;
  const std::string what = "echo";
  EXPECT_FALSE(missing.Start(what.data(), what.size(), {}, &error));
  EXPECT_NE(error.find("/nonexistent/kitdecode"), std::string::npos) << error;

  // Run by hand, without its control channel: it says so and ends.
  const pid_t byHand = ::fork();
  if (byHand == 0) {
    ::close(3);
    ::execl(CONFINED_PROBE, CONFINED_PROBE, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  for (int i = 0; i < 500 && ::waitpid(byHand, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (::waitpid(byHand, nullptr, WNOHANG) == 0) ::kill(byHand, SIGKILL), ::waitpid(byHand, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "status " << status;
}

// Hosts of every sort, each in a child process of the test's (their signal handling is their own):
// the job runs, the worker is reaped by the helper, and the host's own children are left to it.
TEST(ConfinedWorkers, WorkersRunInEveryKindOfHost) {
  enum class Host { kThreadsRunning, kSigchldIgnored, kSigchldReapsEverything, kForkedAfterUse };
  for (Host host : {Host::kThreadsRunning, Host::kSigchldIgnored, Host::kSigchldReapsEverything, Host::kForkedAfterUse}) {
    SCOPED_TRACE(static_cast<int>(host));
    const pid_t child = ::fork();
    if (child == 0) {
      confined::ForkServer server(CONFINED_PROBE);
      std::atomic<bool> stop{false};
      std::vector<std::thread> threads;
      if (host == Host::kThreadsRunning)
        for (int i = 0; i < 4; ++i)
          threads.emplace_back([&stop] {
            while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          });
      if (host == Host::kSigchldIgnored) ::signal(SIGCHLD, SIG_IGN);
      if (host == Host::kSigchldReapsEverything)
        ::signal(SIGCHLD, [](int) {
          while (::waitpid(-1, nullptr, WNOHANG) > 0) {
          }
        });
      int failures = 0;
      auto echo = [&](const char* text) {
        confined::UniqueFd fd(::memfd_create("input", MFD_CLOEXEC));
        if (::write(fd.get(), text, std::strlen(text)) < 0) ++failures;
        const Outcome o = RunJobOf(server, "echo", fd.get());
        if (o.end.how != confined::JobEnd::How::kEnded || o.blockText != text) ++failures;
      };
      echo("before");
      if (host == Host::kForkedAfterUse) {
        // A child of a host that used the helper starts its own.
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
          int inner = 0;
          confined::UniqueFd fd(::memfd_create("input", MFD_CLOEXEC));
          if (::write(fd.get(), "inner", 5) != 5) ++inner;
          const Outcome o = RunJobOf(server, "echo", fd.get());
          ::_exit(o.blockText == "inner" ? inner : 1);
        }
        int status = 0;
        ::waitpid(grandchild, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
      }
      // A spinning worker is still ended at its limit with the host's handling as it is.
      const Outcome spin = RunJobOf(server, "spin");
      if (spin.end.how != confined::JobEnd::How::kEnded || spin.end.Signal() != SIGKILL) ++failures;
      echo("after");
      stop = true;
      for (auto& t : threads) t.join();
      ::_exit(failures == 0 ? 0 : 10 + failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace
