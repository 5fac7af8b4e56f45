// What reading an ordinary picture costs through the outer faces: a 13-megapixel camera JPEG
// (4208 x 3120, baseline, quality 90) and a 40 x 30 BMP through pixcodec's im_decode (from memory),
// KcCombineMainSub (the picture as the main one, the BMP in its corner, written as the main one's
// format) and facematch's loader (from a file). Each face runs in a child process of its own: its
// first call (a process's first picture: whatever the face starts once is started then), then the
// median of its next calls, and the processor time of those calls (the child's and all it started).
//
//   picture_speed_bench [--calls N]             the table
//   picture_speed_bench --compare OTHER [--rounds R] [--calls N]
//                                               this build and OTHER (the same bench built from
//                                               other code) run in turn, R rounds, each row's
//                                               medians side by side with their ratio
//   picture_speed_bench --rows [--calls N]      one round, rows for --compare
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/imaging/image_kit.h"
#include "testing/call_in_child.h"
#include "testing/picture_faces.h"

namespace {

struct Row {
  std::string name;
  double firstMs = 0, nextMs = 0, cpuMs = 0;
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::vector<Row> MeasureAll(int calls) {
  char folder[] = "/tmp/picture-speed-XXXXXX";
  if (!mkdtemp(folder)) std::exit(2);
  const std::string dir = folder, camera = dir + "/camera.jpg", small = dir + "/small.bmp", out = dir + "/out";
  if (!testing_support::WriteCameraJpeg(camera, 4208, 3120, 7)) std::exit(2);
  const std::vector<std::uint8_t> smallBytes = testing_support::SmallBmp();
  {
    std::FILE* f = std::fopen(small.c_str(), "wb");
    if (!f || std::fwrite(smallBytes.data(), 1, smallBytes.size(), f) != smallBytes.size()) std::exit(2);
    std::fclose(f);
  }
  std::vector<std::uint8_t> cameraBytes;
  if (!imaging::ReadFileBytes(camera, cameraBytes)) std::exit(2);

  struct Face {
    std::string name;
    std::function<bool(const std::string& path, const std::vector<std::uint8_t>& bytes)> call;
  };
  const std::vector<testing_support::PictureFace> faces = testing_support::PictureFaces(small, dir);
  auto face = [&faces](const char* name) {
    for (const auto& f : faces)
      if (name == std::string(f.name)) return f.call;
    std::exit(2);
  };
  const std::vector<Face> used = {
      {"im_decode", face("im_decode")},
      {"KcCombineMainSub", [&small, &out](const std::string& path, const std::vector<std::uint8_t>&) {
         const std::string written = out + (path.size() > 4 && path.substr(path.size() - 4) == ".bmp" ? ".bmp" : ".jpg");
         std::remove(written.c_str());
         KcCombineMainSub(path.c_str(), small.c_str(), written.c_str());
         return access(written.c_str(), F_OK) == 0;
       }},
      {"facematch loader", face("facematch loader")},
  };
  std::vector<Row> rows;
  for (const auto& [picture, bytes] : {std::make_pair(camera, cameraBytes), std::make_pair(small, smallBytes)}) {
    const std::string what = picture == camera ? "4208x3120 JPEG" : "40x30 BMP";
    for (const Face& f : used) {
      const testing_support::ChildRun run = testing_support::RunInChild(
          [&]() -> std::vector<double> {
            std::vector<double> times;
            for (int i = 0; i <= calls; ++i) {
              const auto start = std::chrono::steady_clock::now();
              if (!f.call(picture, bytes)) std::_Exit(4);
              times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            }
            return {times[0], Median(std::vector<double>(times.begin() + 1, times.end()))};
          },
          2, 300, 0);
      Row row{f.name + ", " + what};
      if (run.ended) row.firstMs = run.values[0], row.nextMs = run.values[1], row.cpuMs = run.cpuMs / (calls + 1);
      else row.firstMs = row.nextMs = -1;
      rows.push_back(row);
    }
  }
  for (const std::string& name : {camera, small, out + ".jpg", out + ".bmp"}) std::remove(name.c_str());
  rmdir(folder);
  return rows;
}

// The rows of one round of program (this one or another build's), through a pipe.
std::vector<Row> RowsOf(const std::string& program, int calls) {
  const std::string command = program + " --rows --calls " + std::to_string(calls);
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) std::exit(2);
  std::vector<Row> rows;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    Row row;
    char name[256];
    if (std::sscanf(line, "row\t%255[^\t]\t%lf\t%lf\t%lf", name, &row.firstMs, &row.nextMs, &row.cpuMs) == 4) {
      row.name = name;
      rows.push_back(row);
    }
  }
  pclose(pipe);
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 7, rounds = 5;
  bool rowsOnly = false;
  std::string other;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--rows") rowsOnly = true;
    else if (flag == "--calls" && i + 1 < argc) calls = std::max(1, std::atoi(argv[++i]));
    else if (flag == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (flag == "--compare" && i + 1 < argc) other = argv[++i];
    else return std::fprintf(stderr, "usage: %s [--compare OTHER [--rounds R]] [--rows] [--calls N]\n", argv[0]), 2;
  }
  if (rowsOnly) {
    for (const Row& r : MeasureAll(calls)) std::printf("row\t%s\t%.2f\t%.2f\t%.2f\n", r.name.c_str(), r.firstMs, r.nextMs, r.cpuMs);
    return 0;
  }
  if (other.empty()) {
    std::printf("%-34s %10s %10s %10s\n", "face, picture", "first ms", "next ms", "cpu ms");
    for (const Row& r : MeasureAll(calls))
      std::printf("%-34s %10.1f %10.1f %10.1f\n", r.name.c_str(), r.firstMs, r.nextMs, r.cpuMs);
    return 0;
  }
  // Both builds in turn, the order swapped each round, so the machine's load falls on both alike.
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 2;
  self[n] = '\0';
  std::map<std::string, std::vector<Row>> mine, theirs;
  std::vector<std::string> order;
  for (int round = 0; round < rounds; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool thisBuild = (turn == 0) == (round % 2 == 0);
      for (const Row& r : RowsOf(thisBuild ? self : other, calls)) {
        if (std::find(order.begin(), order.end(), r.name) == order.end()) order.push_back(r.name);
        (thisBuild ? mine : theirs)[r.name].push_back(r);
      }
    }
  }
  auto median = [](const std::vector<Row>& rows, double Row::*field) {
    std::vector<double> v;
    for (const Row& r : rows) v.push_back(r.*field);
    return Median(v);
  };
  std::printf("medians of %d rounds; OTHER is %s\n", rounds, other.c_str());
  std::printf("%-34s %9s %9s %6s %9s %9s %6s %9s %9s\n", "face, picture", "first", "OTHER", "ratio", "next", "OTHER",
              "ratio", "cpu", "OTHER");
  for (const std::string& name : order) {
    const double f = median(mine[name], &Row::firstMs), fo = median(theirs[name], &Row::firstMs);
    const double x = median(mine[name], &Row::nextMs), xo = median(theirs[name], &Row::nextMs);
    const double c = median(mine[name], &Row::cpuMs), co = median(theirs[name], &Row::cpuMs);
    std::printf("%-34s %9.1f %9.1f %6.2f %9.1f %9.1f %6.2f %9.1f %9.1f\n", name.c_str(), f, fo, fo > 0 ? f / fo : 0,
                x, xo, xo > 0 ? x / xo : 0, c, co);
  }
  return 0;
}
