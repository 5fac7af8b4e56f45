// The stopper's attempts against a scripted process table: which processes it
// ends, how often it tries, and when it gives up.
#include "tools/lullstop/updater_stopper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

namespace {

using lullstop::StopUpdater;

// A process list held in memory. Tests set running, listable, unkillable and self, then read
// killed and pauses to see what the stopper did.
class FakeTable : public lullstop::ProcessTable {
 public:
  bool List(std::vector<platform::ProcessEntry>& out) override {
    if (!listable) return false;
    out = running;
    return true;
  }
  bool Kill(int pid) override {
    // Noted before the refusal check, so killed counts attempts and not successes.
    killed.push_back(pid);
    if (unkillable.count(pid)) return false;
    // Erasing here does not disturb the stopper's loop, which walks the copy that List gave it.
    std::erase_if(running, [pid](const auto& p) { return p.pid == pid; });
    return true;
  }
  int Self() override { return self; }
  void Pause(std::chrono::milliseconds delay) override {
    EXPECT_EQ(delay, lullstop::kStopRetryDelay);
    ++pauses;
    // Runs after a round of kills and before the check that follows, which lets a test change the
    // processes in between. The count passed starts at 1.
    if (onPause) onPause(pauses);
  }

  std::vector<int> Running() const {
    std::vector<int> pids;
    for (const auto& p : running) pids.push_back(p.pid);
    return pids;
  }

  std::vector<platform::ProcessEntry> running;
  bool listable = true;
  std::set<int> unkillable;
  int self = 1;
  std::vector<int> killed;
  int pauses = 0;
  std::function<void(int)> onPause;
};

TEST(UpdaterStopper, NothingToStopEndsWithoutAttempts) {
  FakeTable table;
  table.running = {{1, "lullstop"}, {7, "perisvc"}};
  EXPECT_TRUE(StopUpdater(table));
  // A process list that cannot be read counts as no updater.
  FakeTable unreadable;
  unreadable.listable = false;
  EXPECT_TRUE(StopUpdater(unreadable));
  // Both end at the first check, before any kill or pause.
  for (auto* t : {&table, &unreadable}) {
    EXPECT_TRUE(t->killed.empty());
    EXPECT_EQ(t->pauses, 0);
  }
}

TEST(UpdaterStopper, EndsEveryCopyInOneAttemptWhateverTheCase) {
  FakeTable table;
  table.self = 1;
  table.running = {{1, "lullpatch"},  // the stopper itself under that name
                   {2, "lullpatch"},  {3, "LULLPATCH"}, {4, "LullPatch"},
                   {5, "lullpatch2"}, {6, "lullpatc"},  {7, "lullstop"}};
  EXPECT_TRUE(StopUpdater(table));
  EXPECT_EQ(table.killed, (std::vector<int>{2, 3, 4}));
  // One pause even though all copies went at once, because the stopper pauses before it looks
  // again.
  EXPECT_EQ(table.pauses, 1);
  EXPECT_EQ(table.Running(), (std::vector<int>{1, 5, 6, 7}));
}

TEST(UpdaterStopper, ACopyStartedDuringTheAttemptsIsEndedInTheNext) {
  FakeTable table;
  table.running = {{2, "lullpatch"}};
  // Process 9 appears in the first pause, after 2 was ended. The check then finds it, the second
  // attempt ends it, and the second pause adds nothing, which makes two pauses.
  table.onPause = [&table](int pause) {
    if (pause == 1) table.running.push_back({9, "lullpatch"});
  };
  EXPECT_TRUE(StopUpdater(table));
  EXPECT_EQ(table.killed, (std::vector<int>{2, 9}));
  EXPECT_EQ(table.pauses, 2);
}

// Process 3 refuses each time, so all 100 attempts are used. The fake pause returns at once, so
// the test does not wait the real second.
TEST(UpdaterStopper, ACopyThatCannotBeEndedGivesUpAfterTheLastAttempt) {
  FakeTable table;
  table.running = {{2, "lullpatch"}, {3, "lullpatch"}};
  table.unkillable = {3};
  EXPECT_FALSE(StopUpdater(table));
  EXPECT_EQ(table.pauses, lullstop::kStopAttempts);
  // Each attempt tried it again; the other copy went in the first one.
  EXPECT_EQ(std::count(table.killed.begin(), table.killed.end(), 3), lullstop::kStopAttempts);
  // Process 2 left the list in the first attempt, so later ones did not see it.
  EXPECT_EQ(std::count(table.killed.begin(), table.killed.end(), 2), 1);
}

}  // namespace
