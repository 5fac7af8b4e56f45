// Latency of lullpatch's loopback HTTP service. Starts the real lullpatch in
// a temporary layout (with a management server on 127.0.0.1, so that a
// finished driver task exists), then keeps N keep-alive connections busy for
// a fixed time per case, one request in flight on each, and prints
// requests/s with p50 and p99 latency for /hiHTTP and for /device with an
// unknown and with a known request id.
//
//   local_http_load LULLPATCH [--seconds S] [--connections-list 1,16]
#include <cstring>

#include "bench/lullpatch_bench_kit.h"

namespace {

using namespace lullbench;

constexpr const char* kUnknownId = "0123456789ABCDEF0123456789ABCDEF";

struct Case {
  std::string name;
  std::string target;
  std::string expect;  // every answer's body must hold this text
};

struct WorkerResult {
  std::vector<double> latenciesMs;
  uint64_t unanswered = 0;  // no connection or no answer within the client's time-outs
  uint64_t wrong = 0;       // an answer other than the expected one
  // Opened by the client: the service ends a keep-alive connection after a few requests.
  uint64_t connections = 0;
  std::string firstError;
};

struct CaseResult {
  double seconds = 0;
  uint64_t requests = 0;
  uint64_t unanswered = 0;
  uint64_t wrong = 0;
  uint64_t connections = 0;
  long listenOverflows = -1;
  double p50Ms = 0, p99Ms = 0, maxMs = 0;
  std::string firstError;
};

// The kernel's count of connection attempts dropped because a listen queue
// was full, or -1.
long ListenOverflows() {
  std::ifstream in("/proc/net/netstat");
  std::string names, values;
  while (std::getline(in, names) && std::getline(in, values)) {
    if (names.rfind("TcpExt:", 0) != 0) continue;
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value)
      if (name == "ListenOverflows") return std::atol(value.c_str());
  }
  return -1;
}

void Worker(int port, const Case& c, const std::atomic<bool>& go, const Clock::time_point& end,
            WorkerResult& r) {
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  client.set_connection_timeout(2, 0);
  client.set_read_timeout(2, 0);
  client.set_write_timeout(2, 0);
  client.set_socket_options([&r](socket_t sock) {
    ++r.connections;
    httplib::default_socket_options(sock);
  });
  r.latenciesMs.reserve(1 << 16);
  while (!go.load()) std::this_thread::yield();
  while (Clock::now() < end) {
    const auto sent = Clock::now();
    auto answer = client.Get(c.target.c_str());
    const auto received = Clock::now();
    if (!answer) {
      if (r.unanswered++ == 0 && r.firstError.empty())
        r.firstError = "no answer: " + httplib::to_string(answer.error());
      continue;
    }
    if (answer->status != 200 || answer->body.find(c.expect) == std::string::npos) {
      if (r.wrong++ == 0)
        r.firstError = "status " + std::to_string(answer->status) + ": " + answer->body.substr(0, 120);
      continue;
    }
    r.latenciesMs.push_back(std::chrono::duration<double, std::milli>(received - sent).count());
  }
}

CaseResult RunCase(int port, const Case& c, int connections, double seconds) {
  std::vector<WorkerResult> results(connections);
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  Clock::time_point end;
  const long overflowsBefore = ListenOverflows();
  for (int i = 0; i < connections; ++i)
    threads.emplace_back(Worker, port, std::cref(c), std::cref(go), std::cref(end), std::ref(results[i]));
  const auto start = Clock::now();
  end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  go = true;
  for (auto& t : threads) t.join();
  CaseResult out;
  out.seconds = Seconds(Clock::now() - start);
  const long overflowsAfter = ListenOverflows();
  if (overflowsBefore >= 0 && overflowsAfter >= 0) out.listenOverflows = overflowsAfter - overflowsBefore;
  std::vector<double> all;
  for (auto& r : results) {
    all.insert(all.end(), r.latenciesMs.begin(), r.latenciesMs.end());
    out.unanswered += r.unanswered;
    out.wrong += r.wrong;
    out.connections += r.connections;
    if (out.firstError.empty()) out.firstError = r.firstError;
  }
  std::sort(all.begin(), all.end());
  out.requests = all.size();
  out.p50Ms = Percentile(all, 0.50);
  out.p99Ms = Percentile(all, 0.99);
  out.maxMs = all.empty() ? 0 : all.back();
  return out;
}

bool ParseCounts(const std::string& text, std::vector<int>& out) {
  std::stringstream ss(text);
  std::string item;
  out.clear();
  while (std::getline(ss, item, ',')) {
    const int n = std::atoi(item.c_str());
    if (n <= 0 || n > 64) return false;
    out.push_back(n);
  }
  return !out.empty();
}

int Usage() {
  std::fprintf(stderr, "usage: local_http_load LULLPATCH [--seconds S (0-60)] [--connections-list 1,16]\n");
  return 2;
}

int Run(const std::string& binary, double seconds, const std::vector<int>& counts) {
  PackageServer server;
  // A tiny package that is no zip: the task ends right after the download.
  server.Offer("KNOWN", "bin", std::make_shared<const std::string>(1024, 'k'));
  LullpatchInstall lullpatch(binary, server.port());
  if (const std::string why = lullpatch.Start(); !why.empty()) {
    std::printf("lullpatch did not start: %s\n", why.c_str());
    return 1;
  }
  if (!server.WaitForRegionQuery(15s)) {
    std::printf("lullpatch never asked the management server for its regions\n");
    return 1;
  }
  DownloadClient driver(lullpatch.port());
  const std::string knownId = driver.StartDownload("KNOWN", "1.0");
  const Json::Value known = driver.WaitFinished(knownId, 5ms, 15s);
  if (knownId.empty() || !DownloadClient::Succeeded(known)) {
    std::printf("the driver task did not succeed: %s\n", known.toStyledString().c_str());
    return 1;
  }

  const std::vector<Case> cases = {
      {"/hiHTTP", "/hiHTTP", "hiHTTP"},
      {"/device unknown id", std::string("/device?requestid=") + kUnknownId, "requestid is not existed"},
      {"/device known id", "/device?requestid=" + knownId, "100%"},
  };
  std::printf("lullpatch on 127.0.0.1:%d; %.1f s per case, one request in flight per keep-alive connection\n",
              lullpatch.port(), seconds);
  std::printf("%-20s %5s %11s %8s %8s %9s %10s %6s %11s %9s\n", "route", "conns", "requests/s", "p50 ms",
              "p99 ms", "max ms", "unanswered", "wrong", "connections", "overflows");
  bool ok = true;
  for (const Case& c : cases) {
    for (int n : counts) {
      const CaseResult r = RunCase(lullpatch.port(), c, n, seconds);
      std::printf("%-20s %5d %11.1f %8.3f %8.3f %9.3f %10llu %6llu %11llu %9s\n", c.name.c_str(), n,
                  r.requests / r.seconds, r.p50Ms, r.p99Ms, r.maxMs,
                  static_cast<unsigned long long>(r.unanswered), static_cast<unsigned long long>(r.wrong),
                  static_cast<unsigned long long>(r.connections),
                  r.listenOverflows < 0 ? "?" : std::to_string(r.listenOverflows).c_str());
      if (!r.firstError.empty()) std::printf("    first error: %s\n", r.firstError.c_str());
      std::fflush(stdout);
      // Unanswered requests are a figure of the load; wrong answers are faults.
      if (r.wrong != 0 || r.requests == 0) ok = false;
      if (!lullpatch.Running()) {
        std::printf("lullpatch ended during the load (%s): %s\n", lullpatch.Ending().c_str(),
                    lullpatch.Output().c_str());
        return 1;
      }
    }
  }
  std::printf(
      "latencies of answered requests; the service ends a keep-alive connection after 5 requests and the\n"
      "client connects again (connections); overflows: the system's listen-queue overflows during the case\n"
      "(a dropped connection attempt is retried after 1 s), counted for every program on this machine\n");
  lullpatch.Stop();
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (argc < 2) return Usage();
  const std::string binary = argv[1];
  double seconds = 3;
  std::vector<int> counts{1, 16};
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* v = argv[++i];
    if (a == "--seconds") {
      seconds = std::atof(v);
    } else if (a == "--connections-list") {
      if (!ParseCounts(v, counts)) return Usage();
    } else {
      return Usage();
    }
  }
  if (!(seconds > 0 && seconds <= 60)) return Usage();
  BypassProxies();
  // Three cases per connection count, plus start-up and the driver task.
  LimitRunTime(static_cast<unsigned>(3 * counts.size() * (seconds + 5) + 60));
  try {
    return Run(binary, seconds, counts);
  } catch (const std::exception& e) {
    std::printf("local_http_load failed: %s\n", e.what());
    return 1;
  }
}
