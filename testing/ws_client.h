#pragma once
// A blocking WebSocket client for tests: every read gives up after a time-out,
// after which the connection is no longer usable.
#include <chrono>
#include <optional>
#include <string>

#include "platform/net/beast.h"

namespace testing_support {

class WsClient {
 public:
  WsClient() : ws_(ioc_) {}

  // Connects to 127.0.0.1:port and completes the handshake.
  bool Connect(uint16_t port, const std::string& origin = "",
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    namespace ws = boost::beast::websocket;
    boost::system::error_code ec;
    boost::asio::ip::tcp::endpoint ep(boost::asio::ip::make_address("127.0.0.1"), port);
    ws_.next_layer().connect(ep, ec);
    if (ec) return false;
    timeout_ = timeout;
    if (!origin.empty()) {
      ws_.set_option(ws::stream_base::decorator(
          [origin](ws::request_type& req) { req.set(boost::beast::http::field::origin, origin); }));
    }
    bool done = false;
    ws_.async_handshake("127.0.0.1:" + std::to_string(port), "/",
                        [&](boost::system::error_code e) { ec = e, done = true; });
    if (!Finish(done) || ec) return false;
    ws_.read_message_max(64 * 1024 * 1024);
    ws_.text(true);
    return true;
  }

  bool Send(const std::string& text) {
    boost::system::error_code ec;
    ws_.write(boost::asio::buffer(text), ec);
    return !ec;
  }

  // The next message, or nothing after the time-out or when the connection ended.
  std::optional<std::string> Read() {
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    bool done = false;
    ws_.async_read(buffer, [&](boost::system::error_code e, size_t) { ec = e, done = true; });
    if (!Finish(done) || ec) {
      if (done && ec == boost::beast::websocket::error::closed) closeCode_ = ws_.reason().code;
      return std::nullopt;
    }
    return boost::beast::buffers_to_string(buffer.data());
  }

  void SetTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

  // The code of the server's close frame once a read ended on it; 0 when none came.
  int CloseCode() const { return closeCode_; }

  // "127.0.0.1:port" as the server sees this client.
  std::string LocalAddress() const {
    auto ep = ws_.next_layer().local_endpoint();
    return ep.address().to_string() + ":" + std::to_string(ep.port());
  }

  void Close() {
    boost::system::error_code ec;
    ws_.next_layer().close(ec);
  }

 private:
  // Runs the operation until it completes or the time-out passes (then it is
  // cancelled); true when it completed in time.
  bool Finish(bool& done) {
    ioc_.restart();
    ioc_.run_for(timeout_);
    if (done) return true;
    boost::system::error_code ec;
    ws_.next_layer().cancel(ec);
    ioc_.restart();
    ioc_.run();
    return false;
  }

  std::chrono::milliseconds timeout_{5000};
  int closeCode_ = 0;
  boost::asio::io_context ioc_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
};

// A port that was free a moment ago on 127.0.0.1.
inline uint16_t FreeLoopbackPort() {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

}  // namespace testing_support
