// Driver package download throughput. Starts the real lullpatch in a
// temporary layout with a management server on 127.0.0.1 that offers one
// package (a stored zip made here), and times each way of fetching it from
// that server:
//
//   lullpatch zip   /download until /device reports 100%: the package query,
//                   the download, the MD5 check, unpacking into
//                   DownloadTmp/<stamp> and into Device, removing the zip
//   lullpatch file  the same bytes under a name that is no zip: the package
//                   query, the download and the MD5 check
//   CurlClient      lullpatch's CurlClient::DownloadToFile, in this process:
//                   the transfer alone
//   curl            the command-line tool (curl -s -o FILE URL), its start
//                   included
//
// and, to show where lullpatch's time goes, Md5OfFile on the fetched file.
//
//   driver_download_bench LULLPATCH [--mb N] [--runs R] [--curl PROGRAM]
#include <cstring>
#include <functional>

#include "bench/lullpatch_bench_kit.h"
#include "lullpatch/core/curl_client.h"
#include "testing/zip_writer.h"

namespace {

using namespace lullbench;

constexpr const char* kZipBrand = "ZIPPKG";
constexpr const char* kFileBrand = "FILEPKG";
constexpr size_t kEntryBytes = 4 << 20;
constexpr double kMiB = 1024.0 * 1024.0;
// /device is asked this often while a task runs: the resolution of the lullpatch figures.
constexpr auto kPoll = 2ms;
constexpr auto kTransferLimit = 60s;

struct Package {
  std::shared_ptr<const std::string> zip;
  std::string firstEntry;
  size_t firstEntryBytes = 0;
  size_t entries = 0;
  std::string md5;
};

Package MakePackage(size_t bytes) {
  std::vector<testing_support::ZipEntry> entries;
  for (size_t left = bytes, i = 0; left > 0; ++i) {
    const size_t n = std::min(left, kEntryBytes);
    char name[32];
    std::snprintf(name, sizeof name, "drv/part%03zu.bin", i);
    entries.push_back({name, NoiseBytes(n, i), 0});
    left -= n;
  }
  Package p;
  p.firstEntry = entries.front().name;
  p.firstEntryBytes = entries.front().data.size();
  p.entries = entries.size();
  p.zip = std::make_shared<const std::string>(testing_support::StoredZip(entries));
  p.md5 = Md5OfString(*p.zip);
  return p;
}

uintmax_t SizeOf(const fs::path& path) {
  std::error_code ec;
  const uintmax_t n = fs::file_size(path, ec);
  return ec ? 0 : n;
}

struct Timing {
  bool ok = false;
  double seconds = 0;
  std::string error;
};

class Bench {
 public:
  Bench(PackageServer& server, LullpatchInstall& lullpatch, const Package& package, std::string curl)
      : server_(server),
        lullpatch_(lullpatch),
        package_(package),
        curl_(std::move(curl)),
        driver_(lullpatch.port()) {}

  // Md5OfFile on each file that Direct fetched: the check lullpatch runs after every download.
  std::vector<double> md5Seconds;

  // /download until success; the zip is unpacked (and removed) by lullpatch.
  Timing LullpatchZip(int run) {
    const std::string version = "z" + std::to_string(run);
    Timing t = Download(kZipBrand, version);
    if (!t.ok) return t;
    const fs::path unzip = unzipPath_;
    if (SizeOf(lullpatch_.prog() / "Device" / package_.firstEntry) != package_.firstEntryBytes ||
        SizeOf(unzip / package_.firstEntry) != package_.firstEntryBytes)
      return Failed("the unpacked entries are not all there");
    std::error_code ec;
    fs::remove_all(unzip, ec);  // keeps the disk use of many runs bounded
    return t;
  }

  // /download until success of the same bytes as a package that is not unpacked.
  Timing LullpatchFile(int run) {
    const std::string version = "f" + std::to_string(run);
    Timing t = Download(kFileBrand, version);
    if (!t.ok) return t;
    const fs::path file =
        lullpatch_.prog() / "DownloadTmp" / PackageServer::FileName(kFileBrand, version, "bin");
    if (SizeOf(file) != package_.zip->size()) return Failed("the package file has the wrong size");
    std::error_code ec;
    fs::remove(file, ec);
    return t;
  }

  Timing Direct() {
    const fs::path file = lullpatch_.root() / "direct.bin";
    std::string error;
    const auto start = Clock::now();
    const int rc = client_.DownloadToFile(server_.FileUrl(kFileBrand, "direct.bin"), file.string(), error);
    Timing t{true, Seconds(Clock::now() - start), ""};
    if (rc != 0) return Failed("DownloadToFile: " + error);
    if (SizeOf(file) != package_.zip->size()) return Failed("DownloadToFile stored the wrong size");
    const auto md5Start = Clock::now();
    const bool same = Md5OfFile(file.string()) == package_.md5;
    md5Seconds.push_back(Seconds(Clock::now() - md5Start));
    if (!same) return Failed("DownloadToFile stored other bytes");
    std::error_code ec;
    fs::remove(file, ec);
    return t;
  }

  Timing CurlProgram() {
    const fs::path file = lullpatch_.root() / "curl.bin";
    ChildProgram curl;
    const auto start = Clock::now();
    if (!curl.Start(curl_, {"-s", "-o", file.string(), server_.FileUrl(kFileBrand, "curl.bin")},
                    lullpatch_.root().string(), (lullpatch_.root() / "curl-out.txt").string()))
      return Failed("cannot start " + curl_);
    const bool ended = curl.Wait(kTransferLimit);
    Timing t{true, Seconds(Clock::now() - start), ""};
    if (!ended) return Failed("curl did not end within the limit");
    if (!curl.ExitedZero()) return Failed("curl: " + curl.Ending());
    if (SizeOf(file) != package_.zip->size()) return Failed("curl stored the wrong size");
    std::error_code ec;
    fs::remove(file, ec);
    return t;
  }

 private:
  static Timing Failed(std::string why) { return Timing{false, 0, std::move(why)}; }

  Timing Download(const std::string& brand, const std::string& version) {
    const auto start = Clock::now();
    const std::string id = driver_.StartDownload(brand, version);
    if (id.empty()) return Failed("/download was refused");
    const Json::Value done = driver_.WaitFinished(id, kPoll, kTransferLimit);
    Timing t{true, Seconds(Clock::now() - start), ""};
    if (!DownloadClient::Succeeded(done)) return Failed("the task did not succeed: " + done.toStyledString());
    unzipPath_ = DownloadClient::Text(done, "ReturnUnzipPath");
    return t;
  }

  PackageServer& server_;
  LullpatchInstall& lullpatch_;
  const Package& package_;
  std::string curl_;
  DownloadClient driver_;
  CurlClient client_;
  std::string unzipPath_;
};

int Usage() {
  std::fprintf(
      stderr, "usage: driver_download_bench LULLPATCH [--mb N (1-512)] [--runs R (1-20)] [--curl PROGRAM]\n");
  return 2;
}

int Run(const std::string& binary, int mb, int runs, const std::string& curl) {
  const Package package = MakePackage(static_cast<size_t>(mb) << 20);
  PackageServer server;
  server.Offer(kZipBrand, "zip", package.zip);
  server.Offer(kFileBrand, "bin", package.zip);
  LullpatchInstall lullpatch(binary, server.port());
  if (const std::string why = lullpatch.Start(); !why.empty()) {
    std::printf("lullpatch did not start: %s\n", why.c_str());
    return 1;
  }
  if (!server.WaitForRegionQuery(15s)) {
    std::printf("lullpatch never asked the management server for its regions\n");
    return 1;
  }
  Bench bench(server, lullpatch, package, curl);
  struct Method {
    const char* name;
    std::function<Timing(int)> run;
    std::vector<double> seconds;
  };
  std::vector<Method> methods = {
      {"lullpatch /download, zip", [&](int run) { return bench.LullpatchZip(run); }, {}},
      {"lullpatch /download, file", [&](int run) { return bench.LullpatchFile(run); }, {}},
      {"CurlClient::DownloadToFile", [&](int) { return bench.Direct(); }, {}},
      {"curl -s -o", [&](int) { return bench.CurlProgram(); }, {}},
  };
  const double mib = package.zip->size() / kMiB;
  std::printf(
      "package: %.1f MB stored zip (%zu entries) from 127.0.0.1:%d, %d runs per method "
      "(1 MB = 2^20 bytes)\n",
      mib, package.entries, server.port(), runs);
  std::fflush(stdout);
  for (int run = 0; run < runs; ++run) {
    // Each run starts with another method, so none always follows the same one.
    for (size_t k = 0; k < methods.size(); ++k) {
      Method& m = methods[(run + k) % methods.size()];
      const Timing t = m.run(run);
      if (!t.ok) {
        std::printf("%s failed in run %d: %s\n", m.name, run + 1, t.error.c_str());
        if (!lullpatch.Running())
          std::printf("lullpatch ended (%s): %s\n", lullpatch.Ending().c_str(), lullpatch.Output().c_str());
        return 1;
      }
      m.seconds.push_back(t.seconds);
    }
  }
  std::printf("%-28s %10s %12s %10s\n", "method", "median s", "median MB/s", "best MB/s");
  for (Method& m : methods) {
    std::sort(m.seconds.begin(), m.seconds.end());
    const double median = Percentile(m.seconds, 0.5);
    std::printf("%-28s %10.3f %12.1f %10.1f\n", m.name, median, mib / median, mib / m.seconds.front());
  }
  std::sort(bench.md5Seconds.begin(), bench.md5Seconds.end());
  const double md5Median = Percentile(bench.md5Seconds, 0.5);
  std::printf("%-28s %10.3f %12.1f %10.1f\n", "Md5OfFile (the check alone)", md5Median, mib / md5Median,
              mib / bench.md5Seconds.front());
  std::printf(
      "(lullpatch figures run from the /download request to the /device answer \"100%%\", asked "
      "every %lld ms)\n",
      static_cast<long long>(std::chrono::milliseconds(kPoll).count()));
  const bool alive = lullpatch.Running();
  if (!alive) std::printf("lullpatch ended (%s)\n", lullpatch.Ending().c_str());
  lullpatch.Stop();
  return alive ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (argc < 2) return Usage();
  const std::string binary = argv[1];
  int mb = 64;
  int runs = 3;
  std::string curl = "/usr/bin/curl";
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* v = argv[++i];
    if (a == "--mb") {
      mb = std::atoi(v);
    } else if (a == "--runs") {
      runs = std::atoi(v);
    } else if (a == "--curl") {
      curl = v;
    } else {
      return Usage();
    }
  }
  if (mb < 1 || mb > 512 || runs < 1 || runs > 20) return Usage();
  BypassProxies();
  // Building the package, starting lullpatch, then at most the transfer limit per download.
  LimitRunTime(static_cast<unsigned>(120 + runs * 4 * (kTransferLimit.count() + 5)));
  try {
    return Run(binary, mb, runs, curl);
  } catch (const std::exception& e) {
    std::printf("driver_download_bench failed: %s\n", e.what());
    return 1;
  }
}
