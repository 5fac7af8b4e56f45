/*
 * Starts real programs and checks how they end, what they print and how long they may run. RunWith
 * covers the common case of RunProcess, with a time-out and an output cap. Where a script leaves a
 * child behind, it prints the child's process id, which the test reads from the captured output to
 * watch or kill it. StartProgram, which does not wait, is checked through a file that the started
 * program writes.
 */
#include "platform/process_runner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

using Outcome = platform::ProcessRun::Outcome;
using namespace std::chrono_literals;

// The default cap is the largest size_t, so in practice nothing is dropped. The 20 seconds only
// keep a stuck program from hanging the tests.
platform::ProcessRun RunWith(std::vector<std::string> argv, std::chrono::milliseconds timeout = 20s,
                             size_t maxOutput = static_cast<size_t>(-1)) {
  platform::ProcessOptions options;
  options.timeout = timeout;
  options.maxOutput = maxOutput;
  return platform::RunProcess(argv, options);
}

// Gone, or a zombie nobody has reaped yet: either way no longer running.
bool Ended(pid_t pid) {
  // stdio, not a file stream: a read of a process that ends meanwhile fails (ESRCH), and a stream
  // would throw.
  FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!stat) return true;
  char text[512];
  // One read of 512 bytes is enough, as the state stands near the front, right after the short
  // program name.
  const std::string line(text, std::fread(text, 1, sizeof text, stat));
  std::fclose(stat);
  const std::size_t close = line.rfind(')');  // the name may hold spaces and parentheses
  // In "123 (sh) S 1" the last parenthesis is at 7 and the state at 9. An empty or cut-off line,
  // as after a failed read, counts as ended.
  if (close == std::string::npos || close + 2 >= line.size()) return true;
  const char state = line[close + 2];
  return state == 'Z' || state == 'X';
}

TEST(RunProcess, PassesArgumentsAsTheyAreAndCapturesBothStreams) {
  // After a "-c" script the next argument becomes $0, so "a b" is $0 and "$HOME;x" is $1. Both
  // streams land in one output in the order written. A death by signal is reported as 128 plus the
  // signal number.
  const struct {
    std::vector<std::string> argv;
    std::string output;
    int exitCode;
  } cases[] = {
      // A shell between us and the program would split "a b" and expand $HOME.
      {{"/bin/sh", "-c", "printf '%s|' \"$0\" \"$1\"; echo err >&2; exit 3", "a b", "$HOME;x"},
       "a b|$HOME;x|err\n",
       3},
      {{"sh", "-c", "echo found on PATH"}, "found on PATH\n", 0},
      // Standard input is empty, so a reader ends at once.
      {{"/bin/cat"}, "", 0},
      {{"/bin/sh", "-c", "kill -TERM $$"}, "", 128 + SIGTERM},
  };
  for (const auto& c : cases) {
    platform::ProcessRun run = RunWith(c.argv);
    EXPECT_EQ(run.outcome, Outcome::kExited) << c.argv.back();
    EXPECT_EQ(run.output, c.output) << c.argv.back();
    EXPECT_EQ(run.exitCode, c.exitCode) << c.argv.back();
    EXPECT_FALSE(run.readFailed);
  }
}

TEST(RunProcess, OutputLargerThanThePipeNeverStallsTheProgram) {
  // Far more than a Linux pipe holds by default, so the program would block on writing unless its
  // output were drained while it runs.
  const std::vector<std::string> argv = {"/bin/sh", "-c", "yes 0123456789 | head -c 300000"};
  platform::ProcessRun all = RunWith(argv);
  EXPECT_EQ(all.outcome, Outcome::kExited);
  EXPECT_EQ(all.output.size(), 300000u);
  EXPECT_EQ(all.dropped, 0u);

  // Reading must go on past the cap, or the program would stall: the first 102399 bytes are kept
  // and the other 197601 only counted.
  platform::ProcessRun capped = RunWith(argv, 20s, 102399);
  EXPECT_EQ(capped.outcome, Outcome::kExited);
  EXPECT_EQ(capped.output.size(), 102399u);
  EXPECT_EQ(capped.dropped, 300000u - 102399u);
  EXPECT_EQ(capped.output.substr(0, 22), "0123456789\n0123456789\n");
}

TEST(RunProcess, TimeOutEndsTheProgramAndWhatItStarted) {
  // The background sleep is in the program's process group.
  platform::ProcessRun run = RunWith({"/bin/sh", "-c", "sleep 30 & echo $!; wait"}, 500ms);
  EXPECT_EQ(run.outcome, Outcome::kTimedOut);
  EXPECT_EQ(run.exitCode, 128 + SIGKILL);
  pid_t sleeper = std::atoi(run.output.c_str());
  ASSERT_GT(sleeper, 0) << run.output;  // read while the program still ran
  bool ended = false;
  // The kill takes effect a little later, so the sleeper gets about two seconds to go, far less
  // than its own 30.
  for (int i = 0; i < 100 && !ended; ++i) {
    ended = Ended(sleeper);
    if (!ended) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(ended);
}

TEST(RunProcess, CancelEndsAProgramThatHasNoTimeOut) {
  std::atomic<bool> cancel{false};
  platform::ProcessOptions options;
  // A deadline worked out as now plus this value would overflow and could seem already past.
  options.timeout = std::chrono::milliseconds::max();
  options.cancel = &cancel;
  std::thread later([&] {
    std::this_thread::sleep_for(200ms);
    cancel = true;
  });
  auto start = std::chrono::steady_clock::now();
  platform::ProcessRun run = platform::RunProcess({"/bin/sleep", "30"}, options);
  // The thread uses the local cancel flag and must be joined before that flag goes away.
  later.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // A cancel shares the time-out's outcome; only the cancelled flag tells them apart.
  EXPECT_EQ(run.outcome, Outcome::kTimedOut);
  EXPECT_TRUE(run.cancelled);
  EXPECT_EQ(run.exitCode, 128 + SIGKILL);
  // Without a cancel, the longest time-out still lets a quick program finish.
  options.cancel = nullptr;
  run = platform::RunProcess({"/bin/sh", "-c", "exit 3"}, options);
  EXPECT_EQ(run.outcome, Outcome::kExited);
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_FALSE(run.cancelled);
}

TEST(RunProcess, EndsWithTheProgramEvenWhenItsChildKeepsThePipeOpen) {
  // The background sleep inherits the pipe, so end of output would come only after 30 seconds.
  // Waiting for it would hit the 20-second limit and give kTimedOut.
  platform::ProcessRun run = RunWith({"/bin/sh", "-c", "sleep 30 & echo $!"}, 20s);
  EXPECT_EQ(run.outcome, Outcome::kExited);
  EXPECT_EQ(run.exitCode, 0);
  pid_t sleeper = std::atoi(run.output.c_str());
  // Must stop the test: a kill aimed at process 0 would hit the test's own process group.
  ASSERT_GT(sleeper, 0) << run.output;
  ::kill(sleeper, SIGKILL);
}

TEST(RunProcess, ProgramsThatCannotStartAreReported) {
  // A missing path, a name not found on PATH and an empty name each fail to start and leave an
  // error code.
  for (const char* program : {"/nonexistent/program", "kwep-no-such-program", ""}) {
    platform::ProcessRun run = RunWith({program});
    EXPECT_EQ(run.outcome, Outcome::kNotStarted) << program;
    EXPECT_NE(run.startError, 0) << program;
  }
  EXPECT_EQ(RunWith({"/nonexistent/program"}).startError, ENOENT);
  EXPECT_EQ(RunWith({}).outcome, Outcome::kNotStarted);
}

TEST(IsRunnableProgram, OnlyExecutableFiles) {
  EXPECT_TRUE(platform::IsRunnableProgram("/bin/sh"));
  // Folders carry execute permission too, so a permission check alone would accept this one.
  EXPECT_FALSE(platform::IsRunnableProgram("/bin"));
  EXPECT_FALSE(platform::IsRunnableProgram("/etc/passwd"));
  EXPECT_FALSE(platform::IsRunnableProgram("/nonexistent/program"));
  EXPECT_FALSE(platform::IsRunnableProgram(""));
}

}  // namespace

namespace {

TEST(StartProgram, StartsWithoutWaitingAndWithoutOurStreams) {
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char folder[] = "/tmp/kwep-start-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string marker = std::string(folder) + "/ran";
  // Writes what it can see: its arguments and whether its standard input has anything.
  ASSERT_EQ(platform::StartProgram({"/bin/sh", "-c", "sleep 0.2; cat; echo \"$0\" > '" + marker + "'", "a b"}), 0);
  // The script sleeps 0.2 seconds before it writes, so a marker already present would mean the
  // call had waited.
  EXPECT_FALSE(std::ifstream(marker).good());  // not waited for
  std::string text;
  // The shell creates the marker before echo fills it, so an empty read is tried again, for about
  // five seconds in all.
  for (int i = 0; i < 500 && text.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    std::ifstream in(marker);
    std::getline(in, text);
  }
  EXPECT_EQ(text, "a b");
  EXPECT_EQ(platform::StartProgram({std::string(folder) + "/missing"}), ENOENT);
  EXPECT_EQ(platform::StartProgram({}), EINVAL);
  std::filesystem::remove_all(folder);
}

}  // namespace
