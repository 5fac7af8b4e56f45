#pragma once
// Shared by the lullpatch benchmarks: lullpatch installed in a temporary
// folder and run as a child that dies with the benchmark, a management server
// on 127.0.0.1 that offers one package per brand, and a client for
// lullpatch's /download and /device.
#include <fcntl.h>
#include <httplib.h>
#include <json/json.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lullpatch/core/md5_digest.h"

namespace lullbench {

namespace fs = std::filesystem;

// Bytes that no transfer layer could shrink and no patch could describe
// more briefly than by themselves.
inline std::string NoiseBytes(size_t n, uint64_t seed) {
  std::string out(n, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(out.data() + i, &x, std::min<size_t>(8, n - i));
  }
  return out;
}

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Nearest-rank percentile of sorted values.
inline double Percentile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0;
  size_t rank = static_cast<size_t>(std::ceil(q * sorted.size()));
  return sorted[std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1)];
}

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// What a benchmark leaves behind if it is ended early: its children and its
// temporary folders.
struct Leftovers {
  std::mutex lock;
  std::vector<pid_t> children;
  std::vector<fs::path> folders;
};
inline Leftovers& TheLeftovers() {
  static Leftovers leftovers;
  return leftovers;
}
template <class T>
void Forget(std::vector<T>& list, const T& item) {
  std::lock_guard<std::mutex> hold(TheLeftovers().lock);
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}
template <class T>
void Remember(std::vector<T>& list, const T& item) {
  std::lock_guard<std::mutex> hold(TheLeftovers().lock);
  list.push_back(item);
}

// Call first in main, before any thread starts. SIGINT, SIGTERM and the run
// time limit (SIGALRM) then end the benchmark through one thread that kills
// its children and removes its temporary folders first. The children also
// die with the benchmark should it end any other way (PR_SET_PDEATHSIG).
inline void LimitRunTime(unsigned seconds) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGALRM}) sigaddset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    std::lock_guard<std::mutex> hold(TheLeftovers().lock);
    for (pid_t pid : TheLeftovers().children) ::kill(pid, SIGKILL);
    std::error_code ec;
    for (const fs::path& folder : TheLeftovers().folders) fs::remove_all(folder, ec);
    std::fprintf(stderr, "%s\n", sig == SIGALRM ? "run time limit reached" : "ended by a signal");
    ::_exit(sig == SIGALRM ? 3 : 1);
  }).detach();
  alarm(seconds);
}

// libcurl (here, in lullpatch and in the curl program) honours proxy
// variables; every transfer of a benchmark stays on loopback.
inline void BypassProxies() {
  setenv("no_proxy", "*", 1);
  setenv("NO_PROXY", "*", 1);
}

inline std::string ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A program run by a benchmark. It gets SIGKILL when the benchmark ends in
// any way (PR_SET_PDEATHSIG), and at the latest when this object goes.
class ChildProgram {
 public:
  ChildProgram() = default;
  ~ChildProgram() { Kill(); }
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  // Runs program in cwd, standard output and error going to outputPath.
  bool Start(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
             const std::string& outputPath) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return false;
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      sigset_t none;
      sigemptyset(&none);
      ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      ::dup2(out, 1);
      ::dup2(out, 2);
      if (::chdir(cwd.c_str()) != 0) ::_exit(127);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out);
    if (pid_ < 0) return false;
    Remember(TheLeftovers().children, pid_);
    status_.reset();
    return true;
  }

  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    Forget(TheLeftovers().children, pid_);
    pid_ = -1;
    status_ = status;
    return false;
  }

  // True once it has ended within the limit.
  bool Wait(Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (Running()) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  bool ExitedZero() const { return status_ && WIFEXITED(*status_) && WEXITSTATUS(*status_) == 0; }

  // "exit 3", "signal 9" or "running".
  std::string Ending() {
    if (Running()) return "running";
    if (!status_) return "not started";
    if (WIFEXITED(*status_)) return "exit " + std::to_string(WEXITSTATUS(*status_));
    if (WIFSIGNALED(*status_)) return "signal " + std::to_string(WTERMSIG(*status_));
    return "ended";
  }

  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    Forget(TheLeftovers().children, pid_);
    pid_ = -1;
    status_ = status;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The management server's side of a driver download. The package query
// answers, for the brand in patchType, a file named <brand>_<version>.<ext>
// (a new name for every version, so that no run finds an earlier run's file),
// served from memory without copies. The region-list query, which lullpatch
// sends right after it has chosen its server, is counted: once it arrives,
// lullpatch is ready for /download.
class PackageServer {
 public:
  PackageServer() {
    server_.set_tcp_nodelay(true);
    server_.set_payload_max_length(64 * 1024);
    server_.set_read_timeout(10, 0);
    server_.set_write_timeout(10, 0);
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the accept loop runs would be lost.
    for (int i = 0; i < 5000 && !server_.is_running(); ++i) std::this_thread::sleep_for(1ms);
  }
  ~PackageServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  PackageServer(const PackageServer&) = delete;
  PackageServer& operator=(const PackageServer&) = delete;

  int port() const { return port_; }
  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void Offer(const std::string& brand, const std::string& extension,
             std::shared_ptr<const std::string> bytes) {
    Package p{extension, std::move(bytes), ""};
    p.md5 = Md5OfString(*p.bytes);
    std::lock_guard<std::mutex> hold(lock_);
    packages_[brand] = std::move(p);
  }
  static std::string FileName(const std::string& brand, const std::string& version, const std::string& ext) {
    return brand + "_" + version + "." + ext;
  }
  std::string FileUrl(const std::string& brand, const std::string& fileName) const {
    return Origin() + "/files/" + brand + "/" + fileName;
  }

  bool WaitForRegionQuery(Clock::duration limit) const {
    const auto deadline = Clock::now() + limit;
    while (regionQueries_.load() == 0) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  int FileRequests() const { return fileRequests_.load(); }

 private:
  struct Package {
    std::string extension;
    std::shared_ptr<const std::string> bytes;
    std::string md5;
  };
  static constexpr size_t kChunk = 1 << 20;

  static bool EndsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
  }

  std::optional<Package> Find(const std::string& brand) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = packages_.find(brand);
    if (it == packages_.end()) return std::nullopt;
    return it->second;
  }

  void Handle(const httplib::Request& req, httplib::Response& res) {
    if (EndsWith(req.path, "/getBrowserIpRegionInfo")) {
      ++regionQueries_;
      return res.set_content(R"({"code":"0","data":[]})", "application/json");
    }
    if (EndsWith(req.path, "/patchUpdateCheckNew")) {
      const std::string brand = req.get_param_value("patchType");
      const std::string version = req.get_param_value("browserVerNo");
      const auto p = Find(brand);
      if (!p) return res.set_content(R"({"code":"1","message":"no package"})", "application/json");
      const std::string name = FileName(brand, version, p->extension);
      Json::Value file;
      file["filePath"] = FileUrl(brand, name);
      file["fileName"] = name;
      file["fileMd5Code"] = p->md5;
      Json::Value reply;
      reply["code"] = "0";
      reply["data"]["fileModelList"].append(file);
      return res.set_content(reply.toStyledString(), "application/json");
    }
    // /files/<brand>/<name>: any name of a brand is its package.
    const std::string prefix = "/files/";
    const size_t slash = req.path.find('/', prefix.size());
    const auto p = req.path.rfind(prefix, 0) == 0 && slash != std::string::npos
                       ? Find(req.path.substr(prefix.size(), slash - prefix.size()))
                       : std::nullopt;
    if (!p) {
      res.status = 404;
      return res.set_content("not found", "text/plain");
    }
    ++fileRequests_;
    std::shared_ptr<const std::string> bytes = p->bytes;
    res.set_content_provider(bytes->size(), "application/octet-stream",
                             [bytes](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(bytes->data() + offset, std::min(length, kChunk));
                             });
  }

  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  std::mutex lock_;
  std::map<std::string, Package> packages_;
  std::atomic<int> regionQueries_{0};
  std::atomic<int> fileRequests_{0};
};

// lullpatch copied into <temporary folder>/prog with a settings file that
// names the management server (the fallback address, since the built-in
// server addresses carry a fixed port), its log switched off.
class LullpatchInstall {
 public:
  LullpatchInstall(const std::string& binary, int managementPort) {
    std::string pattern = (fs::temp_directory_path() / "lullpatch-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    Remember(TheLeftovers().folders, root_);
    prog_ = root_ / "prog";
    try {
      fs::create_directories(prog_ / "UserData");
      fs::copy_file(binary, prog_ / "lullpatch");
    } catch (...) {
      std::error_code ec;
      fs::remove_all(root_, ec);
      Forget(TheLeftovers().folders, root_);
      throw;
    }
    std::ofstream(prog_ / "_version") << "1.0.0";
    std::ofstream(prog_ / "lullpatch.ini", std::ios::binary) << "[SET]\r\nLOG=0\r\n";
    std::ofstream(prog_ / "UserData/client.json")
        << R"({"TestNetworkDetectUrl":"127.0.0.1:)" << managementPort << R"(","provinceIPVer":"1.0.0"})";
  }
  ~LullpatchInstall() {
    process_.Kill();
    std::error_code ec;
    fs::remove_all(root_, ec);
    Forget(TheLeftovers().folders, root_);
  }
  LullpatchInstall(const LullpatchInstall&) = delete;
  LullpatchInstall& operator=(const LullpatchInstall&) = delete;

  // Starts lullpatch and waits (bounded) until its port file names a port
  // that answers /hiHTTP. Empty on success, else why not.
  std::string Start(Clock::duration limit = 15s) {
    if (!process_.Start((prog_ / "lullpatch").string(), {}, root_.string(), (root_ / "out.txt").string()))
      return "cannot start " + (prog_ / "lullpatch").string();
    const auto deadline = Clock::now() + limit;
    for (;;) {
      if (!process_.Running()) return "lullpatch ended (" + process_.Ending() + "): " + Output();
      const std::string text = ReadWholeFile(prog_ / "HttpServerPort.ini");
      if (text.size() > 2 && text.substr(text.size() - 2) == "\r\n") {
        port_ = std::atoi(text.c_str());
        httplib::Client client("127.0.0.1", port_);
        client.set_connection_timeout(1, 0);
        client.set_read_timeout(2, 0);
        auto hi = client.Get("/hiHTTP");
        if (hi && hi->body == "hiHTTP") return "";
      }
      if (Clock::now() >= deadline) return "no port file within the limit";
      std::this_thread::sleep_for(10ms);
    }
  }

  bool Running() { return process_.Running(); }
  std::string Ending() { return process_.Ending(); }
  void Stop() { process_.Kill(); }
  int port() const { return port_; }
  const fs::path& root() const { return root_; }
  const fs::path& prog() const { return prog_; }
  std::string Output() const { return ReadWholeFile(root_ / "out.txt").substr(0, 400); }

 private:
  fs::path root_, prog_;
  ChildProgram process_;
  int port_ = 0;
};

// lullpatch's /download and /device over one keep-alive connection.
class DownloadClient {
 public:
  explicit DownloadClient(int port) : client_("127.0.0.1", port) {
    client_.set_keep_alive(true);
    client_.set_tcp_nodelay(true);
    client_.set_connection_timeout(2, 0);
    client_.set_read_timeout(5, 0);
  }

  Json::Value Get(const std::string& target) {
    Json::Value v;
    auto r = client_.Get(target.c_str());
    if (r) Json::Reader().parse(r->body, v);
    return v;
  }
  // The task's request id; empty when lullpatch refused.
  std::string StartDownload(const std::string& brand, const std::string& version) {
    const Json::Value v = Get("/download?brand=" + brand + "&version=" + version);
    return Code(v) == 0 ? Text(v, "ReturnReqId") : std::string();
  }
  // /device every poll until the task has ended (or the limit): its answer.
  Json::Value WaitFinished(const std::string& id, Clock::duration poll, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      Json::Value v = Get("/device?requestid=" + id);
      if (Finished(v) || Clock::now() >= deadline) return v;
      std::this_thread::sleep_for(poll);
    }
  }
  static bool Succeeded(const Json::Value& v) { return Code(v) == 0 && Text(v, "ReturnStatus") == "100%"; }
  // The answer's numeric ReturnCode; a missing or other kind of code reads as kNoCode.
  static int Code(const Json::Value& v) {
    return v.isObject() && v["ReturnCode"].isInt() ? v["ReturnCode"].asInt() : kNoCode;
  }
  static std::string Text(const Json::Value& v, const char* key) {
    return v.isObject() && v[key].isString() ? v[key].asString() : std::string();
  }
  static constexpr int kNoCode = -100000;

 private:
  // Success, or an error answer other than the "downloading" of a task
  // whose file is not there yet.
  static bool Finished(const Json::Value& v) {
    if (!v.isObject()) return false;
    if (Code(v) == 0) return Text(v, "ReturnStatus") == "100%";
    return Text(v, "ReturnMessage") != "downloading";
  }

  httplib::Client client_;
};

}  // namespace lullbench
