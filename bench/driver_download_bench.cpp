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
//                   the transfer alone, and with the MD5 worked out on the way
//   curl            the command-line tool (curl -s -o FILE URL), its start
//                   included
//   by hand         the zip package's work with the command-line tools: curl,
//                   then unzip -q -o into a new folder and into one kept
//                   between runs (as Device is), then the zip removed
//   UnpackZip       the unpacking lullpatch does, in this process, into a new
//                   folder, beside unzip -q -o doing the same
//
// and, to show where lullpatch's time goes, Md5OfFile on the fetched file.
// The end shows each lullpatch figure as a share of its command-line
// counterpart's speed.
//
//   driver_download_bench LULLPATCH [--mb N] [--runs R] [--curl PROGRAM] [--unzip PROGRAM]
#include <cstring>
#include <functional>

#include "bench/lullpatch_bench_kit.h"
#include "lullpatch/core/curl_client.h"
#include "lullpatch/localhttp/driver_download.h"
#include "platform/zip_unpack.h"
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
  Bench(PackageServer& server, LullpatchInstall& lullpatch, const Package& package, std::string curl,
        std::string unzip)
      : server_(server),
        lullpatch_(lullpatch),
        package_(package),
        curl_(std::move(curl)),
        unzip_(std::move(unzip)),
        driver_(lullpatch.port()) {
    std::ofstream(StoredPackage(), std::ios::binary) << *package_.zip;
  }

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

  Timing Direct(bool withMd5) {
    const fs::path file = lullpatch_.root() / "direct.bin";
    const std::string url = server_.FileUrl(kFileBrand, "direct.bin");
    std::string error, md5;
    const auto start = Clock::now();
    const int rc = withMd5 ? client_.DownloadToFile(url, file.string(), error, md5)
                           : client_.DownloadToFile(url, file.string(), error);
    Timing t{true, Seconds(Clock::now() - start), ""};
    if (rc != 0) return Failed("DownloadToFile: " + error);
    if (withMd5 && md5 != package_.md5) return Failed("DownloadToFile gave another MD5");
    if (withMd5) return Remove(file, t);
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
    const auto start = Clock::now();
    if (std::string why = Tool(curl_, {"-s", "-o", file.string(), server_.FileUrl(kFileBrand, "curl.bin")});
        !why.empty())
      return Failed(why);
    Timing t{true, Seconds(Clock::now() - start), ""};
    if (SizeOf(file) != package_.zip->size()) return Failed("curl stored the wrong size");
    return Remove(file, t);
  }

  // What lullpatch does for a zip package, with the command-line tools.
  Timing ByHand(int run) {
    const fs::path zip = lullpatch_.root() / "hand.zip";
    const fs::path fresh = lullpatch_.root() / "hand" / ("run" + std::to_string(run));
    const fs::path kept = lullpatch_.root() / "hand" / kDeviceFolder;
    std::error_code ec;
    fs::create_directories(fresh.parent_path(), ec);  // unzip makes only the last folder
    const auto start = Clock::now();
    std::string why = Tool(curl_, {"-s", "-o", zip.string(), server_.FileUrl(kZipBrand, "hand.zip")});
    if (why.empty()) why = Tool(unzip_, {"-q", "-o", zip.string(), "-d", fresh.string()});
    if (why.empty()) why = Tool(unzip_, {"-q", "-o", zip.string(), "-d", kept.string()});
    fs::remove(zip, ec);
    Timing t{true, Seconds(Clock::now() - start), ""};
    if (!why.empty()) return Failed(why);
    if (SizeOf(fresh / package_.firstEntry) != package_.firstEntryBytes ||
        SizeOf(kept / package_.firstEntry) != package_.firstEntryBytes)
      return Failed("unzip left entries out");
    fs::remove_all(fresh, ec);
    return t;
  }

  // The package stored on disk unpacked into a new folder, by lullpatch's code or by unzip.
  Timing Unpack(bool withUnzip) {
    const fs::path folder = lullpatch_.root() / "unpacked";
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    const auto start = Clock::now();
    std::string why;
    if (withUnzip) {
      why = Tool(unzip_, {"-q", "-o", StoredPackage().string(), "-d", folder.string()});
    } else {
      const platform::UnpackResult r = platform::UnpackZip(StoredPackage().string(), folder.string(), EntryPathBelow);
      if (!r.opened || r.overLimit || r.refused != 0 || r.failed != 0) why = "UnpackZip did not unpack it all";
    }
    Timing t{true, Seconds(Clock::now() - start), ""};
    if (!why.empty()) return Failed(why);
    if (SizeOf(folder / package_.firstEntry) != package_.firstEntryBytes) return Failed("entries left out");
    fs::remove_all(folder, ec);
    return t;
  }

 private:
  static Timing Failed(std::string why) { return Timing{false, 0, std::move(why)}; }
  static Timing Remove(const fs::path& file, Timing t) {
    std::error_code ec;
    fs::remove(file, ec);
    return t;
  }
  fs::path StoredPackage() const { return lullpatch_.root() / "stored.zip"; }

  // Runs a command-line tool to its end; empty when it ended with 0, else why not.
  std::string Tool(const std::string& program, const std::vector<std::string>& args) {
    ChildProgram child;
    if (!child.Start(program, args, lullpatch_.root().string(), (lullpatch_.root() / "tool-out.txt").string()))
      return "cannot start " + program;
    if (!child.Wait(kTransferLimit)) return program + " did not end within the limit";
    if (!child.ExitedZero()) return program + ": " + child.Ending() + " " + ReadWholeFile(lullpatch_.root() / "tool-out.txt").substr(0, 200);
    return "";
  }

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
  std::string unzip_;
  DownloadClient driver_;
  CurlClient client_;
  std::string unzipPath_;
};

int Usage() {
  std::fprintf(
      stderr,
      "usage: driver_download_bench LULLPATCH [--mb N (1-512)] [--runs R (1-20)] [--curl PROGRAM] "
      "[--unzip PROGRAM]\n");
  return 2;
}

int Run(const std::string& binary, int mb, int runs, const std::string& curl, const std::string& unzip) {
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
  Bench bench(server, lullpatch, package, curl, unzip);
  struct Method {
    const char* name;
    std::function<Timing(int)> run;
    std::vector<double> seconds;
  };
  std::vector<Method> methods = {
      {"lullpatch /download, zip", [&](int run) { return bench.LullpatchZip(run); }, {}},
      {"lullpatch /download, file", [&](int run) { return bench.LullpatchFile(run); }, {}},
      {"CurlClient::DownloadToFile", [&](int) { return bench.Direct(false); }, {}},
      {"DownloadToFile with MD5", [&](int) { return bench.Direct(true); }, {}},
      {"curl -s -o", [&](int) { return bench.CurlProgram(); }, {}},
      {"by hand: curl, unzip x2", [&](int run) { return bench.ByHand(run); }, {}},
      {"UnpackZip, one folder", [&](int) { return bench.Unpack(false); }, {}},
      {"unzip -q -o, one folder", [&](int) { return bench.Unpack(true); }, {}},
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
  std::map<std::string, double> medians;
  for (Method& m : methods) {
    std::sort(m.seconds.begin(), m.seconds.end());
    const double median = Percentile(m.seconds, 0.5);
    medians[m.name] = median;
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
  // Speed against the command-line counterpart (its median time over ours): above 1 is faster.
  const std::pair<const char*, const char*> pairs[] = {
      {"lullpatch /download, file", "curl -s -o"},
      {"lullpatch /download, zip", "by hand: curl, unzip x2"},
      {"UnpackZip, one folder", "unzip -q -o, one folder"},
  };
  std::printf("speed ratios of medians (this run):\n");
  for (const auto& [ours, theirs] : pairs)
    std::printf("  %-28s / %-26s %6.2fx\n", ours, theirs, medians[theirs] / medians[ours]);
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
  std::string unzip = "/usr/bin/unzip";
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
    } else if (a == "--unzip") {
      unzip = v;
    } else {
      return Usage();
    }
  }
  if (mb < 1 || mb > 512 || runs < 1 || runs > 20) return Usage();
  BypassProxies();
  // Building the package, starting lullpatch, then at most the transfer limit per download.
  LimitRunTime(static_cast<unsigned>(120 + runs * 10 * (kTransferLimit.count() + 5)));
  try {
    return Run(binary, mb, runs, curl, unzip);
  } catch (const std::exception& e) {
    std::printf("driver_download_bench failed: %s\n", e.what());
    return 1;
  }
}
