// The one board on which the command ports' connections wait: the notifier's
// kinds and the plain version answer side by side.
#include "lullpatch/update/waiting_board.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "lullpatch/core/update_service.h"
#include "lullpatch/tests/command_port_client.h"
#include "lullpatch/update/command_notifier.h"
#include "lullpatch/update/command_server.h"

namespace {

using lullpatch_testing::Peer;

TEST(WaitingBoardTest, EachListIsAnsweredOnItsOwn) {
  WaitingBoard board;
  Peer version, first, second, gone;
  board.Add(kVersionAnswerList, version.server());
  board.Add(kStartUpdate, first.server());
  board.Add(kStartUpdate, gone.server());
  board.Add(kStartUpdate, second.server());
  board.Add(kStartUpdate, platform::net::TcpConnection());
  EXPECT_EQ(board.Count(kStartUpdate), 3u);
  EXPECT_EQ(board.Count(kGetUpdatePercent), 0u);

  // A peer that went away is skipped; the others still get their block.
  gone.client_.Close();
  board.Answer(kStartUpdate, "done");
  EXPECT_EQ(first.Answer(), "done");
  EXPECT_EQ(second.Answer(), "done");
  EXPECT_EQ(board.Count(kStartUpdate), 0u);
  EXPECT_EQ(board.Count(kVersionAnswerList), 1u);

  board.Answer(kVersionAnswerList, "");
  EXPECT_EQ(version.Received(), std::string(kCommandBlockSize, '\0'));
  // Nobody waits any more: nothing is sent, nothing fails.
  board.Answer(kVersionAnswerList, "late");
  board.Answer(kRollBack, "never queued");
}

// "GetServerVersion" clients wait on the process's board beside the
// notifier's kinds; the answer needs WaitingSocketsMutex at once.
TEST(WaitingBoardTest, VersionAnswerWaitsForItsMutexAndLeavesTheKinds) {
  CommandNotifier& notifier = CommandNotifier::Instance();
  const size_t versionWaiting = CommandWaitingBoard().Count(kVersionAnswerList);
  const size_t kindWaiting = notifier.WaitingCount(kGetRemoteVersion);
  Peer version, kind;
  AddWaitingSocket(version.server());
  notifier.AddSocket(kGetRemoteVersion, kind.server());
  {
    // Held by another thread: the answer is left for a later one.
    std::promise<void> held, release;
    std::thread holder([&] {
      WaitingSocketsMutex().Acquire(platform::OwnedMutex::kInfinite);
      held.set_value();
      release.get_future().wait();
      WaitingSocketsMutex().Release();
    });
    held.get_future().wait();
    EXPECT_FALSE(AnswerWaitingSockets([] { return std::string("1.0"); }));
    release.set_value();
    holder.join();
  }
  EXPECT_EQ(CommandWaitingBoard().Count(kVersionAnswerList), versionWaiting + 1);
  EXPECT_TRUE(AnswerWaitingSockets([] { return std::string("2.0"); }));
  EXPECT_EQ(version.Answer(), "2.0");
  EXPECT_EQ(CommandWaitingBoard().Count(kVersionAnswerList), 0u);
  EXPECT_EQ(notifier.WaitingCount(kGetRemoteVersion), kindWaiting + 1);
  notifier.Reply(kGetRemoteVersion, 0, "2.0");
  EXPECT_EQ(kind.Answer(), lullpatch_testing::AnswerText(0, "2.0"));
}

}  // namespace
