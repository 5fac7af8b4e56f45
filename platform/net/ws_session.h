#pragma once
// The server's inside, shared by ws_server.cpp and in-process drivers (the
// fuzz target), which hand it connections over an in-memory stream instead
// of accepted sockets. Include only there.
#include <deque>
#include <map>
#include <memory>
#include <optional>

#include "platform/net/beast.h"
#include "platform/net/ws_server.h"

namespace platform::net {

namespace detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

// What a session needs of its transport beyond reading and writing. The
// in-memory stream of a driver specialises it.
template <class NextLayer>
struct TransportOps;

template <>
struct TransportOps<beast::tcp_stream> {
  static std::string Peer(beast::tcp_stream& s) {
    beast::error_code ec;
    auto ep = s.socket().remote_endpoint(ec);
    return ec ? std::string() : ep.address().to_string() + ":" + std::to_string(ep.port());
  }
  static void Deadline(beast::tcp_stream& s, std::chrono::milliseconds t) { s.expires_after(t); }
  static void NoDeadline(beast::tcp_stream& s) { s.expires_never(); }
  static void Shutdown(beast::tcp_stream& s) {
    beast::error_code ignored;
    s.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    s.socket().close(ignored);
  }
  static void Close(beast::tcp_stream& s) {
    beast::error_code ignored;
    s.socket().close(ignored);
  }
};

class SessionBase {
 public:
  virtual ~SessionBase() = default;
  virtual const std::string& peer() const = 0;
  virtual bool open() const = 0;
  virtual void Start() = 0;
  virtual void Send(const char* data, size_t size, SendDone done) = 0;
  // Ends the connection without telling the server (it is being torn down).
  virtual void Abandon() = 0;
};

}  // namespace detail

class WsServer::Impl {
 public:
  Impl(WsServerEvents events, WsServerOptions options)
      : events_(std::move(events)), options_(std::move(options)), acceptor_(ioc_) {}

  ~Impl() {
    detail::beast::error_code ec;
    acceptor_.close(ec);
    sessions_.clear();
  }

  bool Listen(const std::string& text, std::string* reason);
  void Accept();
  // Takes a connected transport as a new connection: reports it accepted and
  // starts reading its upgrade request.
  template <class NextLayer>
  ConnectionId Adopt(NextLayer transport);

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

  detail::asio::io_context ioc_;
  WsServerEvents events_;
  WsServerOptions options_;
  detail::asio::ip::tcp::acceptor acceptor_;
  ConnectionId lastId_ = 0;
  size_t admitted_ = 0;  // connections past the upgrade request, not yet failed
  std::map<ConnectionId, std::shared_ptr<detail::SessionBase>> sessions_;
};

namespace detail {

template <class NextLayer>
class Session : public SessionBase, public std::enable_shared_from_this<Session<NextLayer>> {
  using Ops = TransportOps<NextLayer>;

 public:
  Session(WsServer::Impl& server, NextLayer transport, ConnectionId id)
      : server_(server), ws_(std::move(transport)), id_(id) {
    peer_ = Ops::Peer(ws_.next_layer());
  }

  ~Session() override { DropQueue(); }

  const std::string& peer() const override { return peer_; }
  bool open() const override { return open_; }

  void Start() override {
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(server_.options_.maxHandshakeBytes));
    parser_->body_limit(server_.options_.maxHandshakeBytes);
    Ops::Deadline(ws_.next_layer(), server_.options_.handshakeTimeout);
    http::async_read(ws_.next_layer(), buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnRequest(ec); });
  }

  void Send(const char* data, size_t size, SendDone done) override {
    queue_.push_back({data, size, std::move(done)});
    queuedBytes_ += size;
    if (queuedBytes_ > server_.options_.maxQueuedBytes) return Fail();
    if (queue_.size() == 1) WriteNext();
  }

  void Abandon() override {
    reported_ = true;
    Ops::Close(ws_.next_layer());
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
    if (server_.admitted_ >= server_.options_.maxConnections) return Fail();
    ++server_.admitted_;
    admitted_ = true;
    Ops::NoDeadline(ws_.next_layer());
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = server_.options_.handshakeTimeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    // The limit is kept by Read below: Beast's own refusal of a long message tears the connection
    // down with unread data left, which resets it before the peer has read the close frame.
    ws_.read_message_max(0);
    ws_.auto_fragment(false);
    ws_.async_accept(request,
                     [self = this->shared_from_this()](beast::error_code ec) { self->OnAccepted(ec); });
  }

  // A completion that was already queued when the connection failed still
  // runs: once closed has been reported, nothing more is.
  void OnAccepted(beast::error_code ec) {
    if (ec || reported_) return Fail();
    open_ = true;
    ws_.text(true);
    server_.Opened(id_);
    Read();
  }

  void Read() {
    buffer_.clear();
    ReadMore();
  }

  // Reads at most one byte beyond the message limit, so a longer message is known without being held.
  void ReadMore() {
    const size_t room = server_.options_.maxMessageBytes - buffer_.size() + 1;
    ws_.async_read_some(buffer_, room,
                        [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (ec || reported_) return Fail();
    if (buffer_.size() > server_.options_.maxMessageBytes) return RefuseTooBig();
    if (!ws_.is_message_done()) return ReadMore();
    auto data = buffer_.cdata();
    server_.Received(id_, std::string_view(static_cast<const char*>(data.data()), data.size()));
    if (reported_) return;
    Read();
  }

  // Ends the connection with the close code "message too big" (1009); Beast reads and drops the
  // rest of the message while it waits for the peer's close frame, within the handshake time-out.
  void RefuseTooBig() {
    open_ = false;
    buffer_.clear();
    ws_.async_close(websocket::close_code::too_big,
                    [self = this->shared_from_this()](beast::error_code) { self->Fail(); });
  }

  void WriteNext() {
    if (queue_.empty() || !open_) return;
    const Outgoing& out = queue_.front();
    writing_ = true;
    ws_.async_write(asio::buffer(out.data, out.size),
                    [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnWritten(ec); });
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
    if (admitted_) {
      admitted_ = false;
      --server_.admitted_;
    }
    Ops::Shutdown(ws_.next_layer());
    // A write in flight still uses its frame: the queue goes when it completes.
    if (!writing_) DropQueue();
    if (reported_) return;
    reported_ = true;
    server_.Closed(id_);
  }

  WsServer::Impl& server_;
  websocket::stream<NextLayer> ws_;
  ConnectionId id_;
  std::string peer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::deque<Outgoing> queue_;
  size_t queuedBytes_ = 0;
  bool open_ = false;
  bool writing_ = false;
  bool reported_ = false;
  bool admitted_ = false;  // counted against maxConnections
};

}  // namespace detail

template <class NextLayer>
ConnectionId WsServer::Impl::Adopt(NextLayer transport) {
  ConnectionId id = ++lastId_;
  auto session = std::make_shared<detail::Session<NextLayer>>(*this, std::move(transport), id);
  sessions_[id] = session;
  if (events_.accepted) events_.accepted(id);
  session->Start();
  return id;
}

}  // namespace platform::net
