#pragma once
// The updater's local HTTP service as perisvc sees it, on 127.0.0.1: answers
// /download and /checkdriver with what the test scripts and records every
// query it received.
#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class FakeUpdater {
 public:
  FakeUpdater() {
    server_.set_tcp_nodelay(true);
    server_.set_payload_max_length(64 * 1024);
    for (const char* path : {"/download", "/checkdriver"}) {
      server_.Get(path, [this, path](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(lock_);
        std::string query;
        for (const auto& [k, v] : req.params) query += (query.empty() ? "" : "&") + k + "=" + v;
        received_.push_back(std::string(path) + "?" + query);
        std::string key = std::string(path) + ":" + req.get_param_value("brand");
        auto it = replies_.find(key);
        if (it == replies_.end()) it = replies_.find(path);
        res.set_content(it == replies_.end() ? std::string("{}") : it->second, "application/json");
      });
    }
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~FakeUpdater() {
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  // Body for a route ("/download") or for one brand of it ("/checkdriver:YHUA").
  void Reply(const std::string& key, const std::string& body) {
    std::lock_guard<std::mutex> lock(lock_);
    replies_[key] = body;
  }
  // "path?brand=...&version=..." with decoded values, in arrival order.
  std::vector<std::string> Received() {
    std::lock_guard<std::mutex> lock(lock_);
    return received_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex lock_;
  std::map<std::string, std::string> replies_;
  std::vector<std::string> received_;
};

}  // namespace testing_support
