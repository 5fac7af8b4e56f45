#include "platform/net/ws_server.h"

#include "platform/net/ws_session.h"

namespace platform::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

bool WsServer::Impl::Listen(const std::string& text, std::string* reason) {
  auto fail = [reason](const std::string& why) {
    if (reason) *reason = why;
    return false;
  };
  std::string ip;
  uint16_t port = 0;
  if (!ParseListenAddress(text, ip, port)) return fail(kNoListenAddressText);
  beast::error_code ec;
  auto address = asio::ip::make_address_v4(ip, ec);
  if (ec) return fail(kNoListenAddressText);
  tcp::endpoint endpoint(address, port);
  acceptor_.open(endpoint.protocol(), ec);
  if (ec) return fail(ec.message());
  acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  acceptor_.bind(endpoint, ec);
  if (ec) return fail(ec.message());
  acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(ec.message());
  Accept();
  return true;
}

void WsServer::Impl::Accept() {
  acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (!ec) {
      // Answers go out at once; without this a second frame waits for the
      // peer's delayed acknowledgement.
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      Adopt(beast::tcp_stream(std::move(socket)));
    }
    Accept();
  });
}

void WsServer::Impl::Closed(ConnectionId id) {
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  auto keep = it->second;  // the session finishes its current handler
  sessions_.erase(it);
  if (events_.closed) events_.closed(id);
}

WsServer::WsServer(WsServerEvents events, WsServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(events), std::move(options))) {}

WsServer::~WsServer() {
  for (auto& [id, session] : impl_->sessions_) session->Abandon();
}

bool WsServer::Listen(const std::string& address, std::string* reason) {
  return impl_->Listen(address, reason);
}

uint16_t WsServer::LocalPort() const {
  beast::error_code ec;
  auto ep = impl_->acceptor_.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

void WsServer::Run(const std::atomic<int>& stop, std::chrono::milliseconds poll) {
  while (stop.load() == 0) RunFor(poll);
}

void WsServer::RunFor(std::chrono::milliseconds time) {
  if (impl_->ioc_.stopped()) impl_->ioc_.restart();
  // Keeps run_for from returning early when nothing is pending.
  auto guard = asio::make_work_guard(impl_->ioc_);
  impl_->ioc_.run_for(time);
}

void WsServer::Post(std::function<void()> task) { asio::post(impl_->ioc_, std::move(task)); }

bool WsServer::SendText(ConnectionId id, const char* data, size_t size, SendDone done) {
  auto it = impl_->sessions_.find(id);
  if (it == impl_->sessions_.end() || !it->second->open()) {
    if (done) done();
    return false;
  }
  it->second->Send(data, size, std::move(done));
  return true;
}

bool WsServer::SendText(ConnectionId id, std::string frame) {
  auto owned = std::make_shared<std::string>(std::move(frame));
  return SendText(id, owned->data(), owned->size(), [owned] {});
}

std::string WsServer::PeerAddress(ConnectionId id) const {
  auto it = impl_->sessions_.find(id);
  return it == impl_->sessions_.end() ? std::string() : it->second->peer();
}

bool WsServer::IsOpen(ConnectionId id) const {
  auto it = impl_->sessions_.find(id);
  return it != impl_->sessions_.end() && it->second->open();
}

size_t WsServer::ConnectionCount() const { return impl_->sessions_.size(); }

bool ParseListenAddress(const std::string& text, std::string& ip, uint16_t& port) {
  std::string portText = text;
  ip = "0.0.0.0";
  auto colon = text.rfind(':');
  if (colon != std::string::npos) {
    ip = text.substr(0, colon);
    portText = text.substr(colon + 1);
  }
  if (portText.empty() || portText.size() > 5) return false;
  unsigned value = 0;
  for (char c : portText) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return !ip.empty();
}

}  // namespace platform::net
