// What capturekit's calls that read several large pictures, or read and write one at the largest
// size, cost in one call: KcImagesMix of 16 camera pictures (4208 x 3120 JPEGs, four a row: a
// canvas of 16832 x 12480, near the 2^28-pixel bound of a mix) and KcCombineMainSub on colour and
// grey JPEGs of growing sides up to 2^28 pixels (the main picture's format is the one written; a
// grey one is drawn on in colour). Each
// call runs in a child process of its own, so its time and peak memory are its own; the growth is
// the peak beyond that of the same call given 40 x 30 BMPs.
//
//   picture_calls_bench [--sides 16384,15000] [--grey-sides 16384] [--gb-limit N (0: none)] [--seconds-limit N]
//                       [--camera-scale N (camera pictures a tenth the side each, for a quick run)]
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "testing/call_in_child.h"
#include "camera/core/capturekit.h"
#include "platform/imaging/image_kit.h"
#include "testing/picture_faces.h"

namespace {

struct Outcome {
  double ms = 0;
  long peakKb = 0;
  int answered = -1;  // 1: the call wrote its picture (of the size expected); 0: it refused
  bool ended = true;  // false: killed (time limit, memory limit or a crash)
};

// Runs call in a child; its answer and time come back through a pipe.
Outcome Measure(const std::function<bool()>& call, int secondsLimit, int gbLimit) {
  const testing_support::ChildRun run = testing_support::RunInChild(
      [&]() -> std::vector<double> {
        const auto start = std::chrono::steady_clock::now();
        const double answered = call() ? 1.0 : 0.0;
        return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(), answered};
      },
      2, secondsLimit, gbLimit);
  Outcome o;
  o.peakKb = run.peakKb;
  o.ended = run.ended;
  if (run.ended) o.ms = run.values[0], o.answered = static_cast<int>(run.values[1]);
  return o;
}

// Width and height of a JPEG from its frame header; 0 x 0 when there is none.
std::pair<int, int> JpegSize(const std::string& path) {
  std::vector<std::uint8_t> b;
  if (!imaging::ReadFileBytes(path, b)) return {0, 0};
  for (std::size_t i = 2; i + 9 < b.size();) {
    if (b[i] != 0xFF) return {0, 0};
    const int marker = b[i + 1];
    const std::size_t length = (b[i + 2] << 8) | b[i + 3];
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
      return {(b[i + 7] << 8) | b[i + 8], (b[i + 5] << 8) | b[i + 6]};
    i += 2 + length;
  }
  return {0, 0};
}

void WriteSmallBmp(const std::string& path) {
  imaging::Image image;
  image.width = 40;
  image.height = 30;
  image.channels = 3;
  image.pixels.assign(40 * 30 * 3, 0x80);
  if (!imaging::EncodeFile(image, imaging::Format::kBmp, path)) std::exit(2);
}

void WriteCameraJpeg(const std::string& path, int width, int height, int seed, int channels = 3) {
  if (!testing_support::WriteCameraJpeg(path, width, height, seed, channels)) std::exit(2);
}

std::string Repeated(const std::vector<std::string>& paths) {
  std::string list;
  for (const auto& p : paths) list += p + ";";
  return list;
}

void Report(const char* face, const std::string& what, const Outcome& o, const Outcome& base, bool& within) {
  const double growth = (o.peakKb - base.peakKb) / 1024.0;
  if (!o.ended) {
    std::printf("%-18s %-44s %10s %10.0f %8s\n", face, what.c_str(), "killed", growth, "-");
    within = false;
    return;
  }
  std::printf("%-18s %-44s %10.1f %10.0f %8s\n", face, what.c_str(), o.ms, growth,
              o.answered ? "written" : "refused");
  within = within && growth <= 1024;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sides = {12000, 13000, 14000, 15000, 16384}, greySides = {13000, 14500, 16384};
  int secondsLimit = 120, gbLimit = 8, scale = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--sides" || flag == "--grey-sides") {
      std::vector<int>& list = flag == "--sides" ? sides : greySides;
      list.clear();
      for (const char* p = argv[i + 1]; *p;) {
        char* end = nullptr;
        const long side = std::strtol(p, &end, 10);
        if (end == p) break;
        list.push_back(static_cast<int>(side));
        p = *end == ',' ? end + 1 : end;
      }
    } else if (flag == "--gb-limit") {
      gbLimit = std::atoi(argv[i + 1]);
    } else if (flag == "--camera-scale") {
      scale = std::max(1, std::atoi(argv[i + 1]));
    } else if (flag == "--seconds-limit") {
      secondsLimit = std::atoi(argv[i + 1]);
    } else {
      return std::fprintf(stderr,
                          "usage: %s [--sides N,N] [--grey-sides N,N] [--gb-limit N] [--seconds-limit N] "
                          "[--camera-scale N]\n",
                          argv[0]),
             2;
    }
  }
  char folder[] = "/tmp/picture-calls-XXXXXX";
  if (!mkdtemp(folder)) return 2;
  const std::string dir = folder, small = dir + "/small.bmp", out = dir + "/out.jpg";
  WriteSmallBmp(small);
  const int cameraWidth = 4208 / scale, cameraHeight = 3120 / scale;
  const std::string camera = std::to_string(cameraWidth) + "x" + std::to_string(cameraHeight) + " JPEG";
  std::vector<std::string> cameras, smalls(16, small), made = {small};
  for (int i = 0; i < 16; ++i) {
    cameras.push_back(dir + "/camera" + std::to_string(i) + ".jpg");
    WriteCameraJpeg(cameras.back(), cameraWidth, cameraHeight, i * 7);
    made.push_back(cameras.back());
  }
  std::printf("%-18s %-44s %10s %10s %8s\n", "call", "pictures", "ms", "growth MB", "answer");
  bool within = true;

  auto mix = [&out](const std::string& list, int width, int height) {
    return [list, width, height, &out] {
      std::remove(out.c_str());
      KcImagesMix(list.c_str(), 0, 0, 4, 0, out.c_str());
      return JpegSize(out) == std::make_pair(width, height);
    };
  };
  const Outcome mixBase = Measure(mix(Repeated(smalls), 160, 120), secondsLimit, gbLimit);
  Report("KcImagesMix", "16 x 40x30 BMP (the base)", mixBase, mixBase, within);
  Report("KcImagesMix", "16 x " + camera + ", 4 a row",
         Measure(mix(Repeated(cameras), 4 * cameraWidth, 4 * cameraHeight), secondsLimit, gbLimit), mixBase, within);

  auto combine = [&out](const std::string& main, const std::string& sub) {
    return [main, sub, &out] {
      std::remove(out.c_str());
      KcCombineMainSub(main.c_str(), sub.c_str(), out.c_str());
      return access(out.c_str(), F_OK) == 0;
    };
  };
  const Outcome combineBase = Measure(combine(small, small), secondsLimit, gbLimit);
  Report("KcCombineMainSub", "40x30 BMP, 40x30 BMP in its corner (the base)", combineBase, combineBase, within);
  Report("KcCombineMainSub", camera + ", another in its corner",
         Measure(combine(cameras[0], cameras[1]), secondsLimit, gbLimit), combineBase, within);
  for (int channels : {3, 1}) {
    for (int side : channels == 3 ? sides : greySides) {
      const std::string main = dir + "/main" + std::to_string(side) + ".jpg";
      WriteCameraJpeg(main, side, side, side, channels);
      made.push_back(main);
      Report("KcCombineMainSub",
             std::to_string(side) + "x" + std::to_string(side) + (channels == 1 ? " grey" : "") +
                 " JPEG, a camera JPEG in its corner",
             Measure(combine(main, cameras[0]), secondsLimit, gbLimit), combineBase, within);
      std::remove(main.c_str());
    }
  }
  std::printf("%s\n", within ? "every call stayed within 1 GiB of growth" : "some call grew past 1 GiB or was killed");
  for (const auto& path : made) std::remove(path.c_str());
  std::remove(out.c_str());
  rmdir(folder);
  return 0;
}
