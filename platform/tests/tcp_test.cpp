#include "platform/net/tcp.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::chrono_literals;
using platform::net::ProbeResult;
using platform::net::TcpConnection;
using platform::net::TcpListener;

namespace {

// Elapsed time of a call.
template <class F>
std::chrono::steady_clock::duration Timed(F&& call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::steady_clock::now() - start;
}

// A port on 127.0.0.1 that nothing listens on.
uint16_t FreedPort() {
  TcpListener listener;
  EXPECT_TRUE(listener.Listen("127.0.0.1", 0));
  return listener.LocalPort();
}

TEST(TcpTest, AcceptedConnectionTalksBothWaysAndOwnsItsDescriptor) {
  TcpListener listener;
  ASSERT_TRUE(listener.Listen("127.0.0.1", 0));
  ASSERT_NE(listener.LocalPort(), 0);
  TcpConnection client = TcpConnection::Connect("127.0.0.1", listener.LocalPort(), 2s);
  ASSERT_TRUE(client.IsOpen());
  TcpConnection served = listener.Accept(2s);
  ASSERT_TRUE(served.IsOpen());
  served.SetTimeouts(2s, 2s);
  client.SetTimeouts(2s, 2s);

  ASSERT_TRUE(client.SendAll("hello"));
  char data[16];
  ASSERT_EQ(served.ReceiveSome(data, sizeof data), 5);
  EXPECT_EQ(std::string(data, 5), "hello");

  // The descriptor moves with the object; the moved-from object holds none.
  TcpConnection moved = std::move(served);
  EXPECT_FALSE(served.IsOpen());
  EXPECT_FALSE(served.SendAll("x"));
  ASSERT_TRUE(moved.SendAll(std::string(3000, 'a')));
  // The object's end closes the connection: the peer reads to its end.
  { TcpConnection gone = std::move(moved); }
  EXPECT_EQ(client.ReceiveUntilEnd(), std::string(3000, 'a'));
  EXPECT_EQ(client.ReceiveSome(data, sizeof data), 0);
  // Writing to a peer that is gone fails without a signal.
  bool sent = true;
  for (int i = 0; i < 50 && sent; ++i) sent = client.SendAll(std::string(4096, 'b'));
  EXPECT_FALSE(sent);
}

TEST(TcpTest, WaitsEndAtTheirTimeOuts) {
  TcpListener listener;
  ASSERT_TRUE(listener.Listen("127.0.0.1", 0));
  // No connection comes.
  TcpConnection none;
  EXPECT_GE(Timed([&] { none = listener.Accept(100ms); }), 90ms);
  EXPECT_FALSE(none.IsOpen());

  // A receive without data ends after the receive time-out, not before.
  auto [mine, theirs] = TcpConnection::LocalPair();
  ASSERT_TRUE(mine.IsOpen() && theirs.IsOpen());
  mine.SetTimeouts(100ms, 100ms);
  EXPECT_EQ(mine.ReceiveTimeout(), 100ms);
  char data[8];
  ptrdiff_t received = 0;
  const auto waited = Timed([&] { received = mine.ReceiveSome(data, sizeof data); });
  EXPECT_EQ(received, -1);
  EXPECT_GE(waited, 90ms);
  EXPECT_LT(waited, 2s);

  // A peer that never reads: the send gives up once the buffers are full.
  bool sent = true;
  const auto sending = Timed([&] { sent = mine.SendAll(std::string(32 << 20, 'x')); });
  EXPECT_FALSE(sent);
  EXPECT_LT(sending, 5s);
}

TEST(TcpTest, RefusedAndUnusableAddresses) {
  const uint16_t closed = FreedPort();
  EXPECT_FALSE(TcpConnection::Connect("127.0.0.1", closed, 2s).IsOpen());
  TcpListener listener;
  ASSERT_TRUE(listener.Listen("127.0.0.1", 0));
  // Names are never resolved.
  EXPECT_FALSE(TcpConnection::Connect("localhost", listener.LocalPort(), 2s).IsOpen());

  TcpListener other;
  EXPECT_FALSE(other.Listen("127.0.0.1", listener.LocalPort()));  // taken
  EXPECT_FALSE(other.Listen("localhost", 0));
  EXPECT_FALSE(other.Listen("127.0.0.256", 0));
  EXPECT_FALSE(other.IsListening());
  EXPECT_EQ(other.LocalPort(), 0);
  EXPECT_FALSE(other.Accept(10ms).IsOpen());

  EXPECT_TRUE(platform::net::IsDottedIPv4("10.0.0.1"));
  for (const char* text : {"", "localhost", "1.2.3", "1.2.3.4.5", "1.2.3.4 ", "::1"})
    EXPECT_FALSE(platform::net::IsDottedIPv4(text)) << text;
}

TEST(TcpTest, ProbeAndPortCheck) {
  TcpListener listener;
  ASSERT_TRUE(listener.Listen("127.0.0.1", 0));
  const uint16_t port = listener.LocalPort();
  // A listener's backlog is all a probe needs: nobody accepts.
  EXPECT_EQ(platform::net::ProbeTcp("127.0.0.1", port, 2s), ProbeResult::kConnected);
  EXPECT_EQ(platform::net::ProbeTcp("localhost", port, 2s), ProbeResult::kNotConnected);
  EXPECT_FALSE(platform::net::IsLoopbackPortFree(port));

  listener.Close();
  EXPECT_TRUE(platform::net::IsLoopbackPortFree(port));
  // A refusal comes at once and is no connection.
  ProbeResult result = ProbeResult::kConnected;
  EXPECT_LT(Timed([&] { result = platform::net::ProbeTcp("127.0.0.1", port, 2s); }), 1s);
  EXPECT_EQ(result, ProbeResult::kNotConnected);
}

}  // namespace
