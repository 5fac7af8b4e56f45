#include "platform/net/ws_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "testing/ws_client.h"

using namespace std::chrono_literals;
using platform::net::ConnectionId;
using platform::net::WsServer;

namespace {

// Runs a server on its own network thread; records events; echoes messages
// with the peer address in front.
class WsServerTest : public ::testing::Test {
 protected:
  void Start(platform::net::WsServerOptions options = {}) {
    platform::net::WsServerEvents events;
    events.accepted = [this](ConnectionId id) { Record("accept", id); };
    events.handshakeDone = [this](ConnectionId id) {
      Record("open", id);
      networkThread_ = std::this_thread::get_id();
    };
    events.message = [this](ConnectionId id, std::string_view text) {
      auto frame = std::make_shared<std::string>(server_->PeerAddress(id) + " " + std::string(text));
      server_->SendText(id, frame->data(), frame->size(), [frame] {});
    };
    events.closed = [this](ConnectionId id) { Record("close", id); };
    server_ = std::make_unique<WsServer>(events, options);
    ASSERT_TRUE(server_->Listen("127.0.0.1:0"));
    thread_ = std::thread([this] { server_->Run(stop_, 20ms); });
  }

  void TearDown() override {
    stop_ = 1;
    if (thread_.joinable()) thread_.join();
  }

  void Record(const char* what, ConnectionId id) {
    std::lock_guard<std::mutex> lock(lock_);
    events_.push_back(std::string(what) + " " + std::to_string(id));
  }

  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(lock_);
    return events_;
  }

  std::unique_ptr<WsServer> server_;
  std::atomic<int> stop_{0};
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::string> events_;
  std::thread::id networkThread_;
};

TEST_F(WsServerTest, IdsCountUpAndAreNeverReused) {
  Start();
  for (int round = 1; round <= 3; ++round) {
    testing_support::WsClient client;
    ASSERT_TRUE(client.Connect(server_->LocalPort()));
    ASSERT_TRUE(client.Send("ping"));
    EXPECT_EQ(client.Read(), client.LocalAddress() + " ping");
    client.Close();
  }
  for (int i = 0; i < 100 && Events().size() < 9; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(Events(), (std::vector<std::string>{"accept 1", "open 1", "close 1", "accept 2", "open 2",
                                                "close 2", "accept 3", "open 3", "close 3"}));
}

TEST_F(WsServerTest, PostedWorkRunsOnTheNetworkThread) {
  Start();
  testing_support::WsClient client;
  ASSERT_TRUE(client.Connect(server_->LocalPort()));
  ASSERT_TRUE(client.Send("x"));
  ASSERT_TRUE(client.Read());
  std::atomic<bool> ran{false};
  std::thread::id where;
  std::thread poster([&] {
    server_->Post([&] {
      where = std::this_thread::get_id();
      ran = true;
    });
  });
  poster.join();
  for (int i = 0; i < 100 && !ran; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(ran);
  EXPECT_EQ(where, networkThread_);
}

// A message over the limit gets the close frame "message too big" (1009) before the connection
// ends, also when the peer is still sending it: the rest is read and dropped, never reset.
TEST_F(WsServerTest, OversizedMessageEndsTheConnectionWithCloseCode1009) {
  platform::net::WsServerOptions options;
  options.maxMessageBytes = 1024;
  Start(options);
  ConnectionId id = 0;
  for (const size_t size : {size_t{1025}, size_t{32} * 1024 * 1024}) {
    SCOPED_TRACE(size);
    testing_support::WsClient client;
    ASSERT_TRUE(client.Connect(server_->LocalPort()));
    ++id;
    ASSERT_TRUE(client.Send(std::string(1024, 'a')));
    EXPECT_EQ(client.Read(), client.LocalAddress() + " " + std::string(1024, 'a'));
    client.Send(std::string(size, 'b'));
    EXPECT_EQ(client.Read(), std::nullopt);
    EXPECT_EQ(client.CloseCode(), 1009);
    const std::string closed = "close " + std::to_string(id);
    for (int i = 0; i < 100 && Events().back() != closed; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(Events().back(), closed);
  }
}

// The default limit is 4 MiB, the service's request buffer.
TEST_F(WsServerTest, DefaultLimitIsFourMebibytes) {
  Start();
  const std::string fits(4 * 1024 * 1024 - 64, 'a');
  testing_support::WsClient client;
  ASSERT_TRUE(client.Connect(server_->LocalPort()));
  ASSERT_TRUE(client.Send(fits));
  EXPECT_EQ(client.Read(), client.LocalAddress() + " " + fits);
  client.Send(std::string(4 * 1024 * 1024 + 1, 'b'));
  EXPECT_EQ(client.Read(), std::nullopt);
  EXPECT_EQ(client.CloseCode(), 1009);
}

TEST_F(WsServerTest, PeerThatDoesNotReadIsDroppedAtTheQueueLimit) {
  platform::net::WsServerOptions options;
  options.maxQueuedBytes = 1024 * 1024;
  Start(options);
  testing_support::WsClient client;  // never reads after the handshake
  ASSERT_TRUE(client.Connect(server_->LocalPort()));
  for (int i = 0; i < 100 && Events().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  server_->Post([this] {
    for (int i = 0; i < 8; ++i) server_->SendText(1, std::string(256 * 1024, 'x'));
  });
  for (int i = 0; i < 200 && Events().back() != "close 1"; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(Events().back(), "close 1");
}

TEST_F(WsServerTest, UpgradeBeyondTheConnectionCapIsRefused) {
  platform::net::WsServerOptions options;
  options.maxConnections = 2;
  Start(options);
  testing_support::WsClient a, b, c;
  ASSERT_TRUE(a.Connect(server_->LocalPort()));
  ASSERT_TRUE(b.Connect(server_->LocalPort()));
  EXPECT_FALSE(c.Connect(server_->LocalPort()));
  for (auto* open : {&a, &b}) {
    ASSERT_TRUE(open->Send("still here"));
    EXPECT_EQ(open->Read(), open->LocalAddress() + " still here");
  }
  // A closed connection frees its place.
  a.Close();
  std::unique_ptr<testing_support::WsClient> d;
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(10ms);
    d = std::make_unique<testing_support::WsClient>();
    if (d->Connect(server_->LocalPort())) break;
    d.reset();
  }
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->Send("new"));
  EXPECT_EQ(d->Read(), d->LocalAddress() + " new");
}

TEST(ListenAddress, RefusalsSayWhy) {
  WsServer holder({});
  ASSERT_TRUE(holder.Listen("127.0.0.1:0"));
  const std::string taken = "127.0.0.1:" + std::to_string(holder.LocalPort());
  const std::pair<std::string, std::string> cases[] = {
      {taken, "Address already in use"},
      {"abc", platform::net::kNoListenAddressText},
      {"127.0.0.300:80", platform::net::kNoListenAddressText},
  };
  for (const auto& [address, why] : cases) {
    SCOPED_TRACE(address);
    WsServer server({});
    std::string reason;
    EXPECT_FALSE(server.Listen(address, &reason));
    EXPECT_EQ(reason, why);
  }
}

TEST(ListenAddress, Forms) {
  std::string ip;
  uint16_t port = 0;
  EXPECT_TRUE(platform::net::ParseListenAddress("8090", ip, port));
  EXPECT_EQ(ip, "0.0.0.0");
  EXPECT_EQ(port, 8090);
  EXPECT_TRUE(platform::net::ParseListenAddress("127.0.0.1:9001", ip, port));
  EXPECT_EQ(ip, "127.0.0.1");
  EXPECT_EQ(port, 9001);
  for (const char* bad : {"", "abc", "70000", ":80", "1.2.3.4:", "80x"}) {
    EXPECT_FALSE(platform::net::ParseListenAddress(bad, ip, port)) << bad;
  }
}

}  // namespace
