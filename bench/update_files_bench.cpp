// The update pass's heavy file work, each against the command-line tools on
// the same files in the same run:
//
//   merge      a large file changed in a few places, its BSDIFF40 patch made
//              once with bsdiff:
//                lullpatch  MergeDiffFile: hpatchz beside the program (which
//                           runs bspatch), then the MD5 check of the result
//                bspatch    the command-line tool alone
//                bspatch + md5sum  the same work as lullpatch's, by hand
//   md5        Md5OfFile of a larger file against md5sum
//
//   update_files_bench --hpatchz PROGRAM [--merge-mb N] [--md5-mb N] [--runs R]
#include <cstring>

#include "bench/lullpatch_bench_kit.h"
#include "lullpatch/core/md5_digest.h"
#include "lullpatch/core/update_service.h"
#include "lullpatch/update/diff_merge.h"
#include "platform/process_runner.h"

namespace {

using namespace lullbench;

constexpr double kMiB = 1024.0 * 1024.0;
// Places where the new file differs from the old one, and their size.
constexpr int kChanges = 16;
constexpr size_t kChangeBytes = 64;

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Runs a tool; its output when it ended with 0, nothing otherwise.
std::optional<std::string> Tool(const std::vector<std::string>& argv) {
  platform::ProcessOptions options;
  options.timeout = 600s;
  const platform::ProcessRun run = platform::RunProcess(argv, options);
  if (run.outcome != platform::ProcessRun::Outcome::kExited || run.exitCode != 0) {
    std::printf("%s failed (%d): %s\n", argv[0].c_str(), run.exitCode, run.output.c_str());
    return std::nullopt;
  }
  return run.output;
}

struct Figure {
  const char* name;
  std::vector<double> seconds;
};

// The figures, then the first one's speed against each command-line figure
// named in `against` (their median time over its own; above 1 is faster).
void Print(const char* title, double megabytes, std::vector<Figure>& figures,
           const std::vector<size_t>& against) {
  std::printf("%s\n", title);
  std::vector<double> medians;
  for (Figure& f : figures) {
    std::sort(f.seconds.begin(), f.seconds.end());
    medians.push_back(Percentile(f.seconds, 0.5));
    std::printf("  %-18s median %8.3f s  best %8.3f s  %8.1f MiB/s\n", f.name, medians.back(), f.seconds.front(),
                megabytes / medians.back());
  }
  for (size_t i : against)
    std::printf("  speed ratio %s / %s: %.2fx (medians of this run)\n", figures[0].name, figures[i].name,
                medians[i] / medians[0]);
}

template <class F>
double Time(F&& work) {
  const auto start = Clock::now();
  if (!work()) throw std::runtime_error("a timed step failed");
  return Seconds(Clock::now() - start);
}

int Run(const std::string& hpatchz, int mergeMb, int md5Mb, int runs) {
  const fs::path dir = fs::temp_directory_path() / ("update-files-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "prog");
  Remember(TheLeftovers().folders, dir);
  fs::copy_file(hpatchz, dir / "prog/hpatchz", fs::copy_options::overwrite_existing);
  UpdateService service;
  service.exeDir = (dir / "prog").string();

  // The old file, and the new one with a few spots rewritten.
  const size_t mergeBytes = static_cast<size_t>(mergeMb) << 20;
  std::string bytes = NoiseBytes(mergeBytes, 1);
  const fs::path oldFile = dir / "old.bin", newFile = dir / "new.bin", patch = dir / "patch.bsdiff";
  WriteFile(oldFile, bytes);
  const std::string change = NoiseBytes(kChangeBytes, 2);
  for (int i = 0; i < kChanges; ++i)
    std::memcpy(bytes.data() + (mergeBytes / kChanges) * i + 100, change.data(), change.size());
  WriteFile(dir / "expected.bin", bytes);
  const std::string expectedMd5 = Md5OfString(bytes);
  bytes.clear();
  bytes.shrink_to_fit();
  const auto diffStart = Clock::now();
  if (!Tool({"bsdiff", oldFile.string(), (dir / "expected.bin").string(), patch.string()})) return 1;
  std::printf("merge: %d MiB file, %d changes of %zu bytes; bsdiff made a %ju-byte patch in %.1f s\n",
              mergeMb, kChanges, kChangeBytes, static_cast<uintmax_t>(fs::file_size(patch)),
              Seconds(Clock::now() - diffStart));

  std::vector<Figure> merge = {{"lullpatch merge", {}}, {"bspatch", {}}, {"bspatch + md5sum", {}}};
  for (int r = 0; r < runs; ++r) {
    merge[0].seconds.push_back(Time([&] {
      return MergeDiffFile(service, oldFile.string(), patch.string(), newFile.string(), expectedMd5);
    }));
    fs::remove(newFile);
    merge[1].seconds.push_back(Time([&] {
      return Tool({"bspatch", oldFile.string(), newFile.string(), patch.string()}).has_value();
    }));
    fs::remove(newFile);
    merge[2].seconds.push_back(Time([&] {
      if (!Tool({"bspatch", oldFile.string(), newFile.string(), patch.string()})) return false;
      const auto sum = Tool({"md5sum", newFile.string()});
      return sum && sum->compare(0, 32, expectedMd5) == 0;
    }));
    fs::remove(newFile);
  }
  Print("merge of one file (patch tool run, result checked by MD5 where named)", mergeMb, merge, {2});
  fs::remove(oldFile);
  fs::remove(dir / "expected.bin");

  const fs::path big = dir / "md5.bin";
  {
    std::ofstream out(big, std::ios::binary);
    for (int i = 0; i < md5Mb; ++i) out << NoiseBytes(1 << 20, 10 + i);
  }
  const std::string reference = Md5OfFile(big.string());
  std::vector<Figure> md5 = {{"Md5OfFile", {}}, {"md5sum", {}}};
  for (int r = 0; r < runs; ++r) {
    md5[0].seconds.push_back(Time([&] { return Md5OfFile(big.string()) == reference; }));
    md5[1].seconds.push_back(Time([&] {
      const auto sum = Tool({"md5sum", big.string()});
      return sum && sum->compare(0, 32, reference) == 0;
    }));
  }
  std::printf("md5: %d MiB file\n", md5Mb);
  Print("MD5 of one file", md5Mb, md5, {1});

  std::error_code ec;
  fs::remove_all(dir, ec);
  Forget(TheLeftovers().folders, dir);
  return 0;
}

int Usage() {
  std::printf("usage: update_files_bench --hpatchz PROGRAM [--merge-mb N] [--md5-mb N] [--runs R]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string hpatchz;
  int mergeMb = 50, md5Mb = 200, runs = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* v = argv[++i];
    if (a == "--hpatchz") {
      hpatchz = v;
    } else if (a == "--merge-mb") {
      mergeMb = std::atoi(v);
    } else if (a == "--md5-mb") {
      md5Mb = std::atoi(v);
    } else if (a == "--runs") {
      runs = std::atoi(v);
    } else {
      return Usage();
    }
  }
  if (hpatchz.empty() || mergeMb < 1 || mergeMb > 512 || md5Mb < 1 || md5Mb > 2048 || runs < 1 || runs > 20)
    return Usage();
  LimitRunTime(static_cast<unsigned>(120 + mergeMb * 2 + runs * (mergeMb + md5Mb)));
  try {
    return Run(hpatchz, mergeMb, md5Mb, runs);
  } catch (const std::exception& e) {
    std::printf("update_files_bench failed: %s\n", e.what());
    return 1;
  }
}
