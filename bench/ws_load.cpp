// Load client for perisvc's WebSocket interface: keeps a bounded number of
// requests in flight over N connections for a fixed time and measures every
// round trip. With --run-suite it also starts perisvc and ws_echo in a
// temporary layout, loads each with 1, 16 and 128 connections, and prints a
// table with the servers' peak memory; perisvc's rows show, side by side, the
// ceiling its five workers' mandated random wait allows and the fraction of it
// reached.
//
//   ws_load --port P [--connections N] [--in-flight K] [--global-in-flight G]
//           [--seconds S] [--request TEXT] [--expect TEXT] [--timeout-ms T] [--connect-batch B]
//   ws_load --run-suite PERISVC WS_ECHO [--seconds S] [--connections-list 1,16,128]
#include <fcntl.h>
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
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/net/beast.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr const char* kDefaultRequest = R"({"InvokeMethod":"INI900010","RequestType":"ICC"})";
// perisvc: five workers, each request waits a uniform 0-9 ms first.
constexpr double kWorkers = 5;
constexpr double kMeanWaitSeconds = 0.0045;

struct LoadOptions {
  uint16_t port = 0;
  int connections = 1;
  int inFlight = 8;         // per connection
  int globalInFlight = 15;  // across all connections; perisvc drops requests beyond its pool
  double seconds = 3;
  std::string request = kDefaultRequest;
  std::string expect;  // every answer must hold this text; empty: anything
  std::chrono::milliseconds timeout{2000};
  std::chrono::milliseconds drain{2000};
  std::chrono::milliseconds connectLimit{5000};
  // Connections waiting for their greeting at once; 0: all at once. perisvc
  // drops greetings when a burst of them outruns its buffer pool.
  int connectBatch = 8;
};

struct LoadResult {
  int greeted = 0;
  int failedConnections = 0;  // no connection, no greeting or a wrong one
  int lostConnections = 0;    // closed by the server while in use
  uint64_t sent = 0;
  uint64_t answered = 0;       // right connection, right address, expected text
  uint64_t windowAnswers = 0;  // of those, the ones inside the timed window
  uint64_t unanswered = 0;     // no answer within the time-out or by the end of the drain
  uint64_t late = 0;           // answers to requests already counted unanswered
  uint64_t errors = 0;         // wrong address, other connection's answer, unexpected text
  std::vector<std::string> errorSamples;
  double windowSeconds = 0;
  double p50Ms = 0, p99Ms = 0, maxMs = 0;
  double AnswersPerSecond() const { return windowSeconds > 0 ? windowAnswers / windowSeconds : 0; }
};

// Nearest-rank percentile of sorted values.
double Percentile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0;
  size_t rank = static_cast<size_t>(std::ceil(q * sorted.size()));
  return sorted[std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1)];
}

class Load {
 public:
  explicit Load(const LoadOptions& options) : o_(options), guard_(asio::make_work_guard(ioc_)) {
    // Answers repeat the request's members, so a sequence member lets answers
    // that come back out of order (five workers) be matched to their request.
    size_t first = o_.request.find_first_not_of(" \t\r\n");
    size_t last = o_.request.rfind('}');
    if (first != std::string::npos && o_.request[first] == '{' && last != std::string::npos && last > first) {
      tagHead_ = o_.request.substr(0, last);
      size_t before = tagHead_.find_last_not_of(" \t\r\n");
      tagComma_ = before != std::string::npos && tagHead_[before] != '{';
      tagTail_ = o_.request.substr(last);
      tagged_ = true;
    }
  }

  LoadResult Run() {
    for (int i = 0; i < o_.connections; ++i) conns_.push_back(std::make_unique<Conn>(ioc_));
    connecting_ = true;
    int first = o_.connectBatch > 0 ? std::min(o_.connectBatch, o_.connections) : o_.connections;
    for (int i = 0; i < first; ++i) ConnectNext();
    RunUntil(Clock::now() + o_.connectLimit, [&] { return r_.greeted + deadEarly_ >= o_.connections; });
    connecting_ = false;
    for (int c = 0; c < o_.connections; ++c) {
      if (!conns_[c]->greeted) Fail(c, "nothing within the connect limit");
    }
    r_.failedConnections = o_.connections - r_.greeted;

    // Each connection owns K tokens; a request takes the next token in line
    // when the overall budget allows, so connections take turns.
    for (int k = 0; k < o_.inFlight; ++k) {
      for (int c = 0; c < o_.connections; ++c) {
        if (conns_[c]->greeted && !conns_[c]->dead) tokens_.push_back(c);
      }
    }
    start_ = Clock::now();
    windowEnd_ =
        start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o_.seconds));
    sending_ = o_.seconds > 0;  // 0: only connects
    measuring_ = true;
    Dispatch();
    RunUntil(windowEnd_, [] { return false; });
    r_.windowSeconds = std::chrono::duration<double>(std::min(Clock::now(), windowEnd_) - start_).count();
    sending_ = false;
    RunUntil(Clock::now() + o_.drain, [&] { return pending_.empty(); });
    measuring_ = false;
    r_.unanswered += pending_.size();

    CloseAll();
    std::sort(latencies_.begin(), latencies_.end());
    r_.p50Ms = Percentile(latencies_, 0.50);
    r_.p99Ms = Percentile(latencies_, 0.99);
    r_.maxMs = latencies_.empty() ? 0 : latencies_.back();
    return r_;
  }

 private:
  struct Conn {
    explicit Conn(asio::io_context& ioc) : ws(ioc) {}
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
    std::string local;  // "127.0.0.1:port", what the server must put first in each frame
    std::deque<std::string> writes;
    std::set<uint64_t> outstanding;
    bool writing = false;
    bool greeted = false;
    bool dead = false;
    bool closed = false;
  };
  struct Pending {
    int conn;
    Clock::time_point sent;
  };

  // Runs handlers until done() or the deadline, expiring requests on the way.
  template <class Done>
  void RunUntil(Clock::time_point deadline, Done done) {
    while (!done()) {
      auto now = Clock::now();
      if (now >= deadline) break;
      ioc_.run_one_until(std::min(deadline, now + 20ms));
      if (measuring_) Expire(Clock::now());
    }
  }

  void ConnectNext() {
    if (!connecting_ || nextConnect_ >= o_.connections) return;
    int c = nextConnect_++;
    Conn& k = *conns_[c];
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), o_.port);
    beast::get_lowest_layer(k.ws).expires_after(o_.connectLimit);
    beast::get_lowest_layer(k.ws).async_connect(endpoint, [this, c](beast::error_code ec) {
      Conn& k = *conns_[c];
      if (ec) return Fail(c, "connect: " + ec.message());
      beast::error_code ignored;
      auto local = beast::get_lowest_layer(k.ws).socket().local_endpoint(ignored);
      k.local = local.address().to_string() + ":" + std::to_string(local.port());
      beast::get_lowest_layer(k.ws).socket().set_option(tcp::no_delay(true), ignored);
      beast::get_lowest_layer(k.ws).expires_never();
      k.ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
      k.ws.async_handshake("127.0.0.1:" + std::to_string(o_.port), "/", [this, c](beast::error_code ec) {
        if (ec) return Fail(c, "handshake: " + ec.message());
        conns_[c]->ws.text(true);
        Read(c);
      });
    });
  }

  void Read(int c) {
    conns_[c]->ws.async_read(conns_[c]->buffer, [this, c](beast::error_code ec, size_t) { OnFrame(c, ec); });
  }

  void OnFrame(int c, beast::error_code ec) {
    Conn& k = *conns_[c];
    if (ec) return Fail(c, "read: " + ec.message());
    auto now = Clock::now();
    auto data = k.buffer.cdata();
    std::string_view frame(static_cast<const char*>(data.data()), data.size());
    if (!k.greeted) {
      if (frame != k.local + " ++ Connected...") {
        Error("bad greeting on " + k.local, frame);
        k.buffer.consume(k.buffer.size());
        return Fail(c, "bad greeting");
      }
      k.greeted = true;
      ++r_.greeted;
      ConnectNext();
    } else {
      OnAnswer(c, frame, now);
    }
    k.buffer.consume(k.buffer.size());
    Read(c);
  }

  void OnAnswer(int c, std::string_view frame, Clock::time_point now) {
    Conn& k = *conns_[c];
    std::string prefix = k.local + " ";
    bool addressOk = frame.substr(0, prefix.size()) == prefix;
    std::string_view body = addressOk ? frame.substr(prefix.size()) : frame;
    std::optional<uint64_t> seq = tagged_ ? FindTag(body) : std::nullopt;
    // Untagged requests are alike: the answer goes to the oldest one.
    if (!seq && !tagged_ && !k.outstanding.empty()) seq = *k.outstanding.begin();
    auto it = seq ? pending_.find(*seq) : pending_.end();
    if (it == pending_.end()) {
      // Its request ran out of time already, or the frame is nobody's.
      if (seq && *seq <= lastSeq_ && addressOk) {
        ++r_.late;
      } else {
        Error("frame matching no request on " + k.local, frame);
      }
      return;
    }
    if (!addressOk) {
      Error("wrong address on " + k.local, frame);
    } else if (it->second.conn != c) {
      Error("answer for " + conns_[it->second.conn]->local + " arrived on " + k.local, frame);
    } else if (!o_.expect.empty() && body.find(o_.expect) == std::string_view::npos) {
      Error("unexpected answer", frame);
    } else {
      latencies_.push_back(std::chrono::duration<double, std::milli>(now - it->second.sent).count());
      ++r_.answered;
      if (now < windowEnd_) ++r_.windowAnswers;
    }
    Complete(*seq);
    Dispatch();
  }

  std::optional<uint64_t> FindTag(std::string_view body) const {
    static constexpr std::string_view kTag = "\"BenchSeq\":\"";
    size_t at = body.find(kTag);
    if (at == std::string_view::npos) return std::nullopt;
    uint64_t value = 0;
    size_t i = at + kTag.size();
    size_t digits = 0;
    for (; i < body.size() && body[i] >= '0' && body[i] <= '9' && digits < 19; ++i, ++digits)
      value = value * 10 + static_cast<uint64_t>(body[i] - '0');
    if (digits == 0 || i >= body.size() || body[i] != '"') return std::nullopt;
    return value;
  }

  std::string RequestText(uint64_t seq) const {
    if (!tagged_) return o_.request;
    return tagHead_ + (tagComma_ ? "," : "") + "\"BenchSeq\":\"" + std::to_string(seq) + "\"" + tagTail_;
  }

  void Dispatch() {
    while (sending_ && static_cast<int>(pending_.size()) < o_.globalInFlight && !tokens_.empty()) {
      int c = tokens_.front();
      tokens_.pop_front();
      if (!conns_[c]->dead) Send(c);
    }
  }

  void Send(int c) {
    Conn& k = *conns_[c];
    uint64_t seq = ++lastSeq_;
    pending_[seq] = Pending{c, Clock::now()};
    k.outstanding.insert(seq);
    ++r_.sent;
    k.writes.push_back(RequestText(seq));
    if (!k.writing) WriteNext(c);
  }

  void WriteNext(int c) {
    Conn& k = *conns_[c];
    if (k.writes.empty() || k.dead) return;
    k.writing = true;
    k.ws.async_write(asio::buffer(k.writes.front()), [this, c](beast::error_code ec, size_t) {
      Conn& k = *conns_[c];
      k.writing = false;
      k.writes.pop_front();
      if (ec) return Fail(c, "write: " + ec.message());
      WriteNext(c);
    });
  }

  // The request is settled (answered, failed or expired): its slot goes back.
  void Complete(uint64_t seq) {
    auto it = pending_.find(seq);
    if (it == pending_.end()) return;
    int c = it->second.conn;
    pending_.erase(it);
    conns_[c]->outstanding.erase(seq);
    if (!conns_[c]->dead) tokens_.push_back(c);
  }

  void Expire(Clock::time_point now) {
    bool any = false;
    // Sequence numbers rise with send time, so the oldest come first.
    while (!pending_.empty() && now - pending_.begin()->second.sent >= o_.timeout) {
      ++r_.unanswered;
      Complete(pending_.begin()->first);
      any = true;
    }
    if (any) Dispatch();
  }

  void Fail(int c, const std::string& why) {
    Conn& k = *conns_[c];
    if (k.dead) return;
    k.dead = true;
    if (!k.greeted) {
      ++deadEarly_;
      if (r_.errorSamples.size() < 5) r_.errorSamples.push_back("no greeting on " + k.local + ": " + why);
      ConnectNext();
    } else if (!closing_) {
      ++r_.lostConnections;
      if (r_.errorSamples.size() < 5) r_.errorSamples.push_back(k.local + " lost: " + why);
    }
    // Its requests stay pending and run out of time: they were sent and not answered.
    beast::error_code ignored;
    beast::get_lowest_layer(k.ws).socket().close(ignored);
  }

  void Error(const std::string& what, std::string_view frame) {
    ++r_.errors;
    if (r_.errorSamples.size() < 5)
      r_.errorSamples.push_back(what + ": [" + std::string(frame.substr(0, 160)) + "]");
  }

  void CloseAll() {
    closing_ = true;
    int closing = 0;
    for (size_t c = 0; c < conns_.size(); ++c) {
      Conn& k = *conns_[c];
      if (k.dead || k.writing || !k.greeted) continue;
      ++closing;
      k.ws.async_close(websocket::close_code::normal, [this, c, &closing](beast::error_code) {
        conns_[c]->closed = true;
        --closing;
      });
    }
    RunUntil(Clock::now() + 1000ms, [&] { return closing == 0; });
    for (size_t c = 0; c < conns_.size(); ++c) Fail(static_cast<int>(c), "closed");
    // Lets the aborted handlers run before the sockets go.
    guard_.reset();
    ioc_.run_for(500ms);
  }

  LoadOptions o_;
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::unique_ptr<Conn>> conns_;
  std::map<uint64_t, Pending> pending_;
  std::deque<int> tokens_;
  std::vector<double> latencies_;
  uint64_t lastSeq_ = 0;
  int deadEarly_ = 0;  // connections that ended before their greeting
  int nextConnect_ = 0;
  bool connecting_ = false;
  bool tagged_ = false;
  bool tagComma_ = false;
  std::string tagHead_, tagTail_;
  bool sending_ = false;
  bool measuring_ = false;
  bool closing_ = false;
  Clock::time_point start_, windowEnd_;
  LoadResult r_;
};

void PrintResult(const LoadOptions& o, const LoadResult& r) {
  std::printf("connections %d (greeted %d, failed %d, lost %d), in flight %d each, %d overall, %.1f s\n",
              o.connections, r.greeted, r.failedConnections, r.lostConnections, o.inFlight, o.globalInFlight,
              r.windowSeconds);
  std::printf("sent %llu, answered %llu, %.1f answers/s, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
              static_cast<unsigned long long>(r.sent), static_cast<unsigned long long>(r.answered),
              r.AnswersPerSecond(), r.p50Ms, r.p99Ms, r.maxMs);
  std::printf("unanswered %llu, late %llu, errors %llu\n", static_cast<unsigned long long>(r.unanswered),
              static_cast<unsigned long long>(r.late), static_cast<unsigned long long>(r.errors));
  for (const auto& e : r.errorSamples) std::printf("  %s\n", e.c_str());
}

// ---- suite: child servers, memory sampling, table ----

// A server started for the suite. It dies with us (PR_SET_PDEATHSIG) and is
// stopped by SIGTERM, then SIGKILL, within a bounded time.
class Server {
 public:
  ~Server() { Stop(1000ms); }

  bool Start(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      if (chdir(cwd.c_str()) != 0) _exit(127);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(fds[1]);
    fd_ = fds[0];
    // perisvc prints a line per buffer taken and released: read and drop it
    // all so that it never blocks on a full pipe.
    reader_ = std::thread([this] {
      char chunk[4096];
      ssize_t n;
      while ((n = read(fd_, chunk, sizeof chunk)) > 0) {
        std::lock_guard<std::mutex> lock(m_);
        if (head_.size() < 4096) head_.append(chunk, static_cast<size_t>(std::min<ssize_t>(n, 4096)));
        lines_ += std::count(chunk, chunk + n, '\n');
      }
    });
    return true;
  }

  bool WaitStarted(std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      {
        std::lock_guard<std::mutex> lock(m_);
        if (head_.find("Started on port") != std::string::npos) return true;
      }
      if (Exited()) return false;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // True once the process is gone; status_ then tells how it ended.
  bool Exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = -1;
    status_ = status;
    return true;
  }

  // "exit 0", "signal 11", "killed after time-out".
  std::string Stop(std::chrono::milliseconds limit) {
    if (pid_ > 0 && !Exited()) {
      kill(pid_, SIGTERM);
      auto deadline = Clock::now() + limit;
      while (!Exited() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
      if (!Exited()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        status_.reset();
        killed_ = true;
      }
    }
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return Ending();
  }

  std::string Ending() const {
    if (killed_) return "did not stop on SIGTERM, killed";
    if (!status_) return "running";
    if (WIFEXITED(*status_)) return "exit " + std::to_string(WEXITSTATUS(*status_));
    if (WIFSIGNALED(*status_)) return "ended by signal " + std::to_string(WTERMSIG(*status_));
    return "ended";
  }
  bool CleanExit() const { return !killed_ && status_ && WIFEXITED(*status_) && WEXITSTATUS(*status_) == 0; }

  pid_t pid() const { return pid_; }
  std::string Head() {
    std::lock_guard<std::mutex> lock(m_);
    return head_;
  }
  long Lines() {
    std::lock_guard<std::mutex> lock(m_);
    return lines_;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::thread reader_;
  std::mutex m_;
  std::string head_;
  long lines_ = 0;
  std::optional<int> status_;
  bool killed_ = false;
};

// A kB figure from /proc/<pid>/status ("VmRSS", "VmHWM"), -1 when unreadable.
long StatusKb(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  std::string want = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(want, 0) == 0) return std::atol(line.c_str() + want.size());
  }
  return -1;
}

// Samples a process's resident size every 10 ms while a load runs.
class RssSampler {
 public:
  explicit RssSampler(pid_t pid)
      : pid_(pid), thread_([this] {
          while (!stop_.load()) {
            long kb = StatusKb(pid_, "VmRSS");
            long seen = max_.load();
            while (kb > seen && !max_.compare_exchange_weak(seen, kb)) {
            }
            std::this_thread::sleep_for(10ms);
          }
        }) {}
  ~RssSampler() {
    stop_ = true;
    thread_.join();
  }
  long Max() const { return max_.load(); }

 private:
  pid_t pid_;
  std::atomic<bool> stop_{false};
  std::atomic<long> max_{-1};
  std::thread thread_;
};

uint16_t FreeLoopbackPort() {
  asio::io_context ioc;
  tcp::acceptor a(ioc, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

std::string Mb(long kb) {
  if (kb < 0) return "?";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", kb / 1024.0);
  return text;
}

struct Row {
  std::string target;
  LoadOptions options;
  LoadResult result;
  long peakRssKb = -1;
};

// What the workers' mandated wait alone allows: each of them answers one
// request per mean wait.
constexpr double kCeiling = kWorkers / kMeanWaitSeconds;

void PrintRow(const Row& row) {
  const LoadResult& r = row.result;
  std::printf("%-8s %6d %10.1f %8.2f %8.2f %10llu %7llu %8d %11s", row.target.c_str(),
              row.options.connections, r.AnswersPerSecond(), r.p50Ms, r.p99Ms,
              static_cast<unsigned long long>(r.unanswered),
              static_cast<unsigned long long>(r.errors + r.lostConnections), r.failedConnections,
              Mb(row.peakRssKb).c_str());
  if (row.target == "perisvc") {
    std::printf(" %9.0f %9.1f%%", kCeiling, 100.0 * r.AnswersPerSecond() / kCeiling);
  } else {
    std::printf(" %9s %10s", "-", "-");
  }
  std::printf("\n");
  for (const auto& e : r.errorSamples) std::printf("         ! %s\n", e.c_str());
  std::fflush(stdout);
}

struct Target {
  std::string name;
  std::string program;
  std::vector<std::string> args;
  std::string cwd;
  int globalInFlight;
  std::string expect;
  bool burstCheck;
};

// Loads one server with each connection count; false on a hard fault.
bool LoadTarget(const Target& t, uint16_t port, const std::vector<int>& counts, double seconds) {
  Server server;
  if (!server.Start(t.program, t.args, t.cwd) || !server.WaitStarted(10s)) {
    std::printf("%-8s did not start (%s): %s\n", t.name.c_str(), server.Stop(2000ms).c_str(),
                server.Head().substr(0, 400).c_str());
    return false;
  }
  long idleKb = StatusKb(server.pid(), "VmRSS");
  bool ok = true;
  for (int n : counts) {
    Row row{t.name, {}, {}, -1};
    row.options.port = port;
    row.options.connections = n;
    row.options.inFlight = 8;
    row.options.globalInFlight = t.globalInFlight;
    row.options.seconds = seconds;
    row.options.expect = t.expect;
    {
      RssSampler sampler(server.pid());
      row.result = Load(row.options).Run();
      row.peakRssKb = sampler.Max();
    }
    PrintRow(row);
    const LoadResult& r = row.result;
    // Dropped greetings and requests are the pool's design; these are faults.
    if (r.errors || r.lostConnections) ok = false;
    if (server.Exited()) {
      std::printf("%-8s ended during the load: %s\n", t.name.c_str(), server.Ending().c_str());
      return false;
    }
  }
  if (t.burstCheck) {
    LoadOptions burst;
    burst.port = port;
    burst.connections = counts.back();
    burst.connectBatch = 0;
    burst.seconds = 0;
    burst.connectLimit = 2000ms;
    LoadResult r = Load(burst).Run();
    std::printf("%-8s %d connections opened at once: %d greeted, %d without greeting\n", t.name.c_str(),
                burst.connections, r.greeted, r.failedConnections);
    if (r.errors || r.lostConnections) ok = false;
  }
  long endKb = StatusKb(server.pid(), "VmRSS");
  long hwmKb = StatusKb(server.pid(), "VmHWM");
  long lines = server.Lines();
  std::string ending = server.Stop(5000ms);
  std::printf("%-8s RSS idle %s, after the runs %s, VmHWM %s; output lines %ld; stop: %s\n", t.name.c_str(),
              Mb(idleKb).c_str(), Mb(endKb).c_str(), Mb(hwmKb).c_str(), lines, ending.c_str());
  return ok && server.CleanExit();
}

std::string LogSummary(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) return "no Log folder";
  uintmax_t bytes = 0;
  int files = 0;
  for (const auto& f : fs::directory_iterator(dir, ec)) {
    ++files;
    bytes += f.file_size(ec);
  }
  return std::to_string(files) + " files, " + std::to_string(bytes / 1024) + " kB";
}

int RunSuite(const std::string& perisvc, const std::string& echo, double seconds,
             const std::vector<int>& counts) {
  char tmpl[] = "/tmp/perisvc-load-XXXXXX";
  if (!mkdtemp(tmpl)) {
    std::perror("mkdtemp");
    return 1;
  }
  fs::path root = tmpl;
  fs::path device = root / "Device";
  bool ok = true;
  try {
    fs::create_directories(device);
    // perisvc reads device.ini beside its own file, so it is copied, not linked.
    fs::copy_file(perisvc, device / "perisvc");
    std::string echoProgram = fs::absolute(echo).string();  // it runs from the temporary folder
    uint16_t servicePort = FreeLoopbackPort();
    std::ofstream(device / "device.ini", std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Root>\n<HUB Port=\"127.0.0.1:" << servicePort
        << "\" Secure=\"1\" />\n"
        << "<ICC Name=\"0\" Library=\"COMM\" Model=\"COMM\" Default=\"True\" Port=\"0\" ExtPort=\"\" "
           "BaudRate=\"9600\" TimeOut=\"30\" Parity=\"0\" ByteSize=\"8\" StopBits=\"0\" />\n</Root>\n";

    std::printf("%.1f s per run, 8 requests in flight per connection; request %s\n", seconds,
                kDefaultRequest);
    std::printf("%-8s %6s %10s %8s %8s %10s %7s %8s %11s %9s %10s\n", "target", "conns", "answers/s",
                "p50 ms", "p99 ms", "unanswered", "errors", "no greet", "peak RSS", "ceiling", "of ceiling");
    ok &= LoadTarget(
        {"perisvc", (device / "perisvc").string(), {}, device.string(), 15, "\"ReturnCode\":\"0\"", true},
        servicePort, counts, seconds);
    std::printf("perisvc  Log: %s\n", LogSummary(device / "Log").c_str());

    uint16_t echoPort = FreeLoopbackPort();
    ok &= LoadTarget({"ws_echo",
                      echoProgram,
                      {"127.0.0.1:" + std::to_string(echoPort), "--max-seconds", "90"},
                      root.string(),
                      256,
                      "\"InvokeMethod\":\"INI900010\"",
                      false},
                     echoPort, counts, seconds);
    std::printf("ceiling of %g workers with a uniform 0-9 ms wait: %g / %g s = %.0f answers/s\n", kWorkers,
                kWorkers, kMeanWaitSeconds, kCeiling);
  } catch (const std::exception& e) {
    std::printf("suite failed: %s\n", e.what());
    ok = false;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return ok ? 0 : 1;
}

bool ParseCounts(const std::string& text, std::vector<int>& out) {
  std::stringstream ss(text);
  std::string item;
  out.clear();
  while (std::getline(ss, item, ',')) {
    int n = std::atoi(item.c_str());
    if (n <= 0 || n > 1000) return false;
    out.push_back(n);
  }
  return !out.empty();
}

int Usage() {
  std::fprintf(stderr,
               "usage: ws_load --port P [--connections N] [--in-flight K] [--global-in-flight G]\n"
               "               [--seconds S] [--request TEXT] [--expect TEXT] [--timeout-ms T]\n"
               "               [--connect-batch B (0: all at once)]\n"
               "       ws_load --run-suite PERISVC WS_ECHO [--seconds S] [--connections-list 1,16,128]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  LoadOptions o;
  std::string perisvc, echo;
  std::vector<int> counts{1, 16, 128};
  bool suite = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--run-suite" && i + 2 < argc) {
      suite = true;
      perisvc = argv[++i];
      echo = argv[++i];
      continue;
    }
    if (!(v = value())) return Usage();
    if (a == "--port") {
      o.port = static_cast<uint16_t>(std::atoi(v));
    } else if (a == "--connections") {
      o.connections = std::atoi(v);
    } else if (a == "--in-flight") {
      o.inFlight = std::atoi(v);
    } else if (a == "--global-in-flight") {
      o.globalInFlight = std::atoi(v);
    } else if (a == "--seconds") {
      o.seconds = std::atof(v);
    } else if (a == "--request") {
      o.request = v;
    } else if (a == "--expect") {
      o.expect = v;
    } else if (a == "--timeout-ms") {
      o.timeout = std::chrono::milliseconds(std::atoi(v));
    } else if (a == "--connect-batch") {
      o.connectBatch = std::atoi(v);
    } else if (a == "--connections-list") {
      if (!ParseCounts(v, counts)) return Usage();
    } else {
      return Usage();
    }
  }
  // Every run is bounded: at most a minute of load, at most 1000 connections.
  if (o.seconds <= 0 || o.seconds > 60 || o.connections <= 0 || o.connections > 1000 || o.inFlight <= 0 ||
      o.globalInFlight <= 0 || o.connectBatch < 0 || o.timeout.count() <= 0)
    return Usage();
  if (suite) return RunSuite(perisvc, echo, o.seconds, counts);
  if (o.port == 0) return Usage();
  LoadResult r = Load(o).Run();
  PrintResult(o, r);
  return r.errors || r.failedConnections || r.lostConnections ? 1 : 0;
}
