#include "platform/net/ws_server.h"

#include <deque>
#include <map>
#include <optional>

#include "platform/net/beast.h"

namespace platform::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

class Session;

}  // namespace

class WsServer::Impl {
 public:
  Impl(WsServerEvents events, WsServerOptions options)
      : events_(std::move(events)), options_(std::move(options)), acceptor_(ioc_) {}

  ~Impl() {
    beast::error_code ec;
    acceptor_.close(ec);
    sessions_.clear();
  }

  bool Listen(const std::string& text);
  void Accept();
  void Opened(ConnectionId id) {
    if (events_.handshakeDone) events_.handshakeDone(id);
  }
  void Received(ConnectionId id, std::string_view data) {
    if (events_.message) events_.message(id, data);
  }
  void Closed(ConnectionId id);
  bool OriginAllowed(std::string_view origin) const {
    if (options_.allowedOrigins.empty()) return true;
    for (const auto& o : options_.allowedOrigins) {
      if (o == origin) return true;
    }
    return false;
  }

  asio::io_context ioc_;
  WsServerEvents events_;
  WsServerOptions options_;
  tcp::acceptor acceptor_;
  ConnectionId lastId_ = 0;
  std::map<ConnectionId, std::shared_ptr<Session>> sessions_;
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(WsServer::Impl& server, tcp::socket socket, ConnectionId id)
      : server_(server), ws_(std::move(socket)), id_(id) {
    beast::error_code ec;
    auto ep = ws_.next_layer().socket().remote_endpoint(ec);
    if (!ec) peer_ = ep.address().to_string() + ":" + std::to_string(ep.port());
  }

  ~Session() { DropQueue(); }

  const std::string& peer() const { return peer_; }
  bool open() const { return open_; }

  void Start() {
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(server_.options_.maxHandshakeBytes));
    parser_->body_limit(server_.options_.maxHandshakeBytes);
    ws_.next_layer().expires_after(server_.options_.handshakeTimeout);
    http::async_read(ws_.next_layer(), buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRequest(ec); });
  }

  void Send(const char* data, size_t size, SendDone done) {
    queue_.push_back({data, size, std::move(done)});
    queuedBytes_ += size;
    if (queuedBytes_ > server_.options_.maxQueuedBytes) return Fail();
    if (queue_.size() == 1) WriteNext();
  }

  // Ends the connection without telling the server (it is being torn down).
  void Abandon() {
    reported_ = true;
    beast::error_code ec;
    ws_.next_layer().socket().close(ec);
  }

 private:
  struct Outgoing {
    const char* data;
    size_t size;
    SendDone done;
  };

  void OnRequest(beast::error_code ec) {
    if (ec) return Fail();
    auto request = parser_->release();
    parser_.reset();
    // Anything but a WebSocket upgrade gets no answer.
    if (!websocket::is_upgrade(request)) return Fail();
    auto origin = request[http::field::origin];
    if (!server_.OriginAllowed(std::string_view(origin.data(), origin.size()))) return Fail();
    ws_.next_layer().expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = server_.options_.handshakeTimeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    ws_.read_message_max(server_.options_.maxMessageBytes);
    ws_.auto_fragment(false);
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) { self->OnAccepted(ec); });
  }

  void OnAccepted(beast::error_code ec) {
    if (ec) return Fail();
    open_ = true;
    ws_.text(true);
    server_.Opened(id_);
    Read();
  }

  void Read() {
    buffer_.clear();
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (ec) return Fail();
    auto data = buffer_.cdata();
    server_.Received(id_, std::string_view(static_cast<const char*>(data.data()), data.size()));
    if (reported_) return;
    Read();
  }

  void WriteNext() {
    if (queue_.empty() || !open_) return;
    const Outgoing& out = queue_.front();
    writing_ = true;
    ws_.async_write(asio::buffer(out.data, out.size),
                    [self = shared_from_this()](beast::error_code ec, size_t) { self->OnWritten(ec); });
  }

  void OnWritten(beast::error_code ec) {
    writing_ = false;
    if (!queue_.empty()) {
      SendDone done = std::move(queue_.front().done);
      queuedBytes_ -= queue_.front().size;
      queue_.pop_front();
      if (done) done();
    }
    if (ec) return Fail();
    WriteNext();
  }

  void DropQueue() {
    while (!queue_.empty()) {
      SendDone done = std::move(queue_.front().done);
      queuedBytes_ -= queue_.front().size;
      queue_.pop_front();
      if (done) done();
    }
  }

  void Fail() {
    open_ = false;
    beast::error_code ignored;
    ws_.next_layer().socket().shutdown(tcp::socket::shutdown_both, ignored);
    ws_.next_layer().socket().close(ignored);
    // A write in flight still uses its frame: the queue goes when it completes.
    if (!writing_) DropQueue();
    if (reported_) return;
    reported_ = true;
    server_.Closed(id_);
  }

  WsServer::Impl& server_;
  websocket::stream<beast::tcp_stream> ws_;
  ConnectionId id_;
  std::string peer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::deque<Outgoing> queue_;
  size_t queuedBytes_ = 0;
  bool open_ = false;
  bool writing_ = false;
  bool reported_ = false;
};

}  // namespace

bool WsServer::Impl::Listen(const std::string& text) {
  std::string ip;
  uint16_t port = 0;
  if (!ParseListenAddress(text, ip, port)) return false;
  beast::error_code ec;
  auto address = asio::ip::make_address_v4(ip, ec);
  if (ec) return false;
  tcp::endpoint endpoint(address, port);
  acceptor_.open(endpoint.protocol(), ec);
  if (ec) return false;
  acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  acceptor_.bind(endpoint, ec);
  if (ec) return false;
  acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return false;
  Accept();
  return true;
}

void WsServer::Impl::Accept() {
  acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (!ec) {
      ConnectionId id = ++lastId_;
      // Answers go out at once; without this a second frame waits for the
      // peer's delayed acknowledgement.
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      auto session = std::make_shared<Session>(*this, std::move(socket), id);
      sessions_[id] = session;
      if (events_.accepted) events_.accepted(id);
      session->Start();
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

bool WsServer::Listen(const std::string& address) { return impl_->Listen(address); }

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
