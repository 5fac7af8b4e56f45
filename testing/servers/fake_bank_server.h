#pragma once
// A stand-in for the bank's browser-management server on 127.0.0.1: answers
// scripted per path, files to download in several behaviours, and a record of
// every request. Stops when it goes out of scope.
#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class FakeBankServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    int delayMs = 0;
    // The body sent again and again in chunks, until the client leaves (or kEndlessBytes).
    bool endless = false;
  };
  // What a reply "without end" sends at most, so that the server stops by itself.
  static constexpr size_t kEndlessBytes = size_t{64} << 20;
  enum class FileMode {
    kRight,      // the bytes as given
    kWrong,      // other bytes of the same length
    kReset,      // half the bytes, then the connection is dropped
    kDelay,      // the bytes after delayMs
    kTrickle,    // the bytes in small pieces, delayMs apart
    kWrongOnce,  // other bytes the first time, the right ones afterwards
  };
  struct Request {
    std::string method, path, query, body, peer;
    std::string target;  // the request line's target as sent
    std::multimap<std::string, std::string> headers;
    std::map<std::string, std::string> fields;  // multipart form fields
    std::string fileName, fileContent;          // the multipart "file" part
  };

  static constexpr const char* kBasePath = "/tessalyapi/browser-manager/";

  FakeBankServer() {
    server_.set_tcp_nodelay(true);
    server_.set_payload_max_length(64 * 1024 * 1024);
    server_.set_read_timeout(10, 0);
    server_.set_write_timeout(10, 0);
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the accept loop runs would be lost.
    for (int i = 0; i < 5000 && !server_.is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeBankServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  FakeBankServer(const FakeBankServer&) = delete;
  FakeBankServer& operator=(const FakeBankServer&) = delete;

  int port() const { return port_; }
  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string BaseUrl() const { return Origin() + kBasePath; }

  // The answer to every request whose path, with repeated '/' read as one,
  // ends with suffix. Unscripted paths get 404.
  void Script(const std::string& suffix, Answer answer) {
    std::lock_guard<std::mutex> hold(lock_);
    answers_[Collapse(suffix)] = std::move(answer);
  }
  void AddFile(const std::string& path, std::string bytes, FileMode mode = FileMode::kRight,
               int delayMs = 0) {
    std::lock_guard<std::mutex> hold(lock_);
    files_[Collapse(path)] = File{std::move(bytes), mode, delayMs};
  }
  std::vector<Request> Requests() const {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
  }
  size_t CountRequests(const std::string& suffix) const {
    size_t n = 0;
    for (const auto& r : Requests())
      if (EndsWith(Collapse(r.path), Collapse(suffix))) ++n;
    return n;
  }

 private:
  struct File {
    std::string bytes;
    FileMode mode;
    int delayMs;
  };

  static std::string Collapse(const std::string& path) {
    std::string out;
    for (char c : path)
      if (!(c == '/' && !out.empty() && out.back() == '/')) out += c;
    return out;
  }
  static bool EndsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
  }

  void Handle(const httplib::Request& req, httplib::Response& res) {
    Request r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    r.body = req.body;
    r.peer = req.remote_addr;
    for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
    std::string query;
    for (const auto& [k, v] : req.params) query += (query.empty() ? "" : "&") + k + "=" + v;
    r.query = query;
    for (const auto& [name, part] : req.files) {
      if (name == "file") {
        r.fileName = part.filename;
        r.fileContent = part.content;
      } else {
        r.fields[name] = part.content;
      }
    }
    const std::string path = Collapse(req.path);
    Answer answer{404, "", "text/plain", 0};
    bool isFile = false;
    File file;
    {
      std::lock_guard<std::mutex> hold(lock_);
      requests_.push_back(r);
      if (auto f = files_.find(path); f != files_.end()) {
        isFile = true;
        file = f->second;
        if (file.mode == FileMode::kWrongOnce)
          f->second.mode = FileMode::kRight, file.mode = FileMode::kWrong;
      } else {
        for (const auto& [suffix, a] : answers_)
          if (EndsWith(path, suffix)) answer = a;
      }
    }
    if (isFile) return ServeFile(file, res);
    if (answer.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(answer.delayMs));
    res.status = answer.status;
    if (answer.endless) return ServeEndless(answer, res);
    res.set_content(answer.body, answer.contentType.c_str());
  }

  static void ServeEndless(const Answer& answer, httplib::Response& res) {
    std::string block;
    while (block.size() < 64 * 1024) block += answer.body.empty() ? std::string(1, 'x') : answer.body;
    res.set_chunked_content_provider(answer.contentType.c_str(),
                                     [block](size_t offset, httplib::DataSink& sink) {
                                       if (offset >= kEndlessBytes) {
                                         sink.done();
                                         return true;
                                       }
                                       // A write fails once the client has gone.
                                       return sink.write(block.data(), block.size());
                                     });
  }

  static void ServeFile(const File& file, httplib::Response& res) {
    std::string bytes = file.bytes;
    if (file.mode == FileMode::kWrong)
      for (char& c : bytes) c = static_cast<char>(c ^ 0x5A);
    if (file.mode == FileMode::kDelay) std::this_thread::sleep_for(std::chrono::milliseconds(file.delayMs));
    const FileMode mode = file.mode;
    const int delayMs = file.delayMs;
    res.set_content_provider(bytes.size(), "application/octet-stream",
                             [bytes, mode, delayMs](size_t offset, size_t length, httplib::DataSink& sink) {
                               if (mode == FileMode::kReset && offset >= bytes.size() / 2) return false;
                               size_t n = std::min(length, bytes.size() - offset);
                               if (mode == FileMode::kReset) n = std::min(n, bytes.size() / 2 - offset);
                               if (mode == FileMode::kTrickle) {
                                 n = std::min<size_t>(n, 16);
                                 std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                               }
                               sink.write(bytes.data() + offset, n);
                               return true;
                             });
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex lock_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, File> files_;
  std::vector<Request> requests_;
};

}  // namespace testing_support
