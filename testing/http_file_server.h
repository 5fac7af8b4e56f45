#pragma once
// A small HTTP/1.1 file server on 127.0.0.1 for download tests. It serves the
// bytes a test put under a path (HEAD answers their length), misbehaves as
// the test scripts (stops sending part-way, resets the connection) and counts
// the GET and HEAD requests of each path. One request per connection; it
// stops when destroyed, stalled connections included.
#include <algorithm>
#include <boost/asio.hpp>
#include <cstddef>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class HttpFileServer {
 public:
  enum class Act {
    kServe,  // the whole answer, then the connection is closed
    kStall,  // the head and the first `cut` body bytes (HEAD: nothing), then silence
    kReset,  // the head and the first `cut` body bytes, then a TCP reset
  };
  struct Step {
    Act act = Act::kServe;
    size_t cut = 0;
  };

  HttpFileServer() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    Accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~HttpFileServer() {
    io_.stop();
    thread_.join();
  }
  HttpFileServer(const HttpFileServer&) = delete;
  HttpFileServer& operator=(const HttpFileServer&) = delete;

  int port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  void Put(const std::string& path, const std::string& body) {
    std::lock_guard<std::mutex> lock(lock_);
    files_[path].body = body;
  }
  // Successive GETs (or HEADs) of the path follow the steps; the last step
  // repeats. Without a script every request is served.
  void ScriptGets(const std::string& path, std::vector<Step> steps) {
    std::lock_guard<std::mutex> lock(lock_);
    files_[path].gets.steps = std::move(steps);
  }
  void ScriptHeads(const std::string& path, std::vector<Step> steps) {
    std::lock_guard<std::mutex> lock(lock_);
    files_[path].heads.steps = std::move(steps);
  }

  int Gets(const std::string& path) { return Count(path, &File::gets); }
  int Heads(const std::string& path) { return Count(path, &File::heads); }
  // Requests of any kind for any path.
  int Requests() {
    std::lock_guard<std::mutex> lock(lock_);
    return requests_;
  }

 private:
  using tcp = boost::asio::ip::tcp;
  using error_code = boost::system::error_code;
  static constexpr size_t kMaxRequestHead = 16 * 1024;

  struct Script {
    std::vector<Step> steps;
    int count = 0;
    Step Next() {
      ++count;
      if (steps.empty()) return Step{};
      return steps[std::min(steps.size(), size_t(count)) - 1];
    }
  };
  struct File {
    std::string body;
    Script gets;
    Script heads;
  };
  struct Connection {
    explicit Connection(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    boost::asio::streambuf in{kMaxRequestHead};
    std::string out;
  };
  using ConnectionPtr = std::shared_ptr<Connection>;

  int Count(const std::string& path, Script File::*script) {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = files_.find(path);
    return it == files_.end() ? 0 : (it->second.*script).count;
  }

  void Accept() {
    acceptor_.async_accept([this](error_code ec, tcp::socket socket) {
      if (ec) return;
      auto c = std::make_shared<Connection>(std::move(socket));
      boost::asio::async_read_until(c->socket, c->in, "\r\n\r\n", [this, c](error_code ec, size_t) {
        if (!ec) Answer(c);
      });
      Accept();
    });
  }

  void Answer(const ConnectionPtr& c) {
    std::istream head(&c->in);
    std::string method;
    std::string target;
    head >> method >> target;
    bool isHead = method == "HEAD";

    Step step;
    std::string body;
    std::string status = "200 OK";
    {
      std::lock_guard<std::mutex> lock(lock_);
      ++requests_;
      auto it = files_.find(target);
      if (it == files_.end() || (method != "GET" && !isHead)) {
        status = "404 Not Found";
        body = "not found";
      } else {
        step = isHead ? it->second.heads.Next() : it->second.gets.Next();
        body = it->second.body;
      }
    }

    if (step.act == Act::kStall && isHead) {
      held_.push_back(c);
      return;
    }
    c->out = "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
    if (!isHead) c->out += step.act == Act::kServe ? body : body.substr(0, std::min(step.cut, body.size()));
    boost::asio::async_write(c->socket, boost::asio::buffer(c->out), [this, c, step](error_code ec, size_t) {
      if (ec) return;
      if (step.act == Act::kStall) {
        held_.push_back(c);  // kept open, silent, until the server goes
      } else if (step.act == Act::kReset) {
        c->socket.set_option(tcp::socket::linger(true, 0), ec);
        c->socket.close(ec);
      } else {
        c->socket.shutdown(tcp::socket::shutdown_send, ec);
      }
    });
  }

  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  std::vector<ConnectionPtr> held_;  // only the server's thread touches it
  int port_ = 0;
  std::mutex lock_;
  std::map<std::string, File> files_;
  int requests_ = 0;
  std::thread thread_;
};

}  // namespace testing_support
