/*
 * Runs the caller's side of one job, handing messages to the callback until an end report, a lost
 * channel, a refusal or the time limit stops it, and closes the channel in every case.
 */
#pragma once
// RunJob's body (a template: each caller has its own messages).
#include <chrono>

namespace platform::confined {

template <typename OnMessage>
JobEnd RunJob(Channel& channel, int wallMs, OnMessage&& onMessage) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::milliseconds(wallMs);
  JobEnd result;
  std::vector<std::uint8_t> message;
  std::vector<UniqueFd> fds;
  for (;;) {
    // All messages draw on one budget: with wallMs 1000, a message handled by 400 leaves 600 for
    // the rest.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) {
      result.how = JobEnd::How::kTimedOut;
      break;
    }
    fds.clear();
    const Channel::Got got = channel.Receive(message, &fds, static_cast<int>(left));
    if (got == Channel::Got::kTimedOut) {
      result.how = JobEnd::How::kTimedOut;
      break;
    }
    if (got != Channel::Got::kMessage) break;  // lost: the helper is gone
    if (KindOf(message) == kEndedKind) {
      if (ReadMessage(message, result.ended)) result.how = JobEnd::How::kEnded;
      break;
    }
    if (!onMessage(message, fds)) break;
  }
  channel.Close();
  return result;
}

}  // namespace platform::confined
