// What hostile pictures (headers that declare far more than any reader decodes, and small files
// whose coding multiplies what a decoder holds or does) cost each outer face that reads pictures: capturekit's KcImagesMix (the file, then a 40 x 30 BMP, two a row, into a JPEG:
// the picture was read when the mix is wider than the BMP)
// and KcCombineMainSub, pixcodec's im_decode (from memory) and facematch's loader (from a file).
// Each call runs in a child process of its own, so its time and its peak memory are its own; the
// growth is the peak beyond that of the same face given the small BMP alone, the processor time
// (user and system, which a loaded machine does not stretch as it does the time) likewise. After
// the call the child asks the face once more, with the BMP, and reports whether it answered as
// before. A whole PNG that declares as much (and decodes) joins the headers that only declare it,
// with whole PNGs of the largest size each face's budget takes and a PNG whose texts and profile
// inflate to gigabytes, progressive JPEGs of as many empty scans as the JPEG readers' limits let
// through, and the largest JPEG 2000 pictures of each hostile kind that the kit or facematch still
// decode. Each call is to finish within 3 s and within its face's bound (1 GiB a call for the kit
// and pixcodec, 512 MiB for facematch).
//
//   hostile_pictures_bench [--only TEXT] [--seconds-limit N] [--gb-limit N (0: none)]
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/child_run.h"
#include "camera/core/capturekit.h"
#include "platform/imaging/image_kit.h"
#include "recognition/facematch/image_loader.h"
#include "recognition/pixcodec/pixcodec.h"
#include "testing/declared_pictures.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Face {
  const char* name;
  double boundMb;  // what one call of the face may hold
  // Reads the picture at path (bytes: the same in memory); true when the face read it as a picture.
  std::function<bool(const std::string& path, const Bytes& bytes)> call;
};

std::string g_dir, g_good;
Bytes g_goodBytes;

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::vector<Face> Faces() {
  return {
      {"KcImagesMix", 1024,
       [](const std::string& path, const Bytes&) {
         const std::string list = path + ";" + g_good + ";", out = g_dir + "/mix.jpg";
         std::remove(out.c_str());
         KcImagesMix(list.c_str(), 0, 0, 2, 0, out.c_str());
         imaging::Image mix;  // wider than the BMP: the picture was read too
         return imaging::DecodeFile(out, mix) && mix.width > 40;
       }},
      {"KcCombineMainSub", 1024,  // the picture as the main one, the BMP in its corner
       [](const std::string& path, const Bytes&) {
         const std::string out = g_dir + "/combined.bmp";
         std::remove(out.c_str());
         KcCombineMainSub(path.c_str(), g_good.c_str(), out.c_str());
         return FileExists(out);
       }},
      {"im_decode", 1024,
       [](const std::string&, const Bytes& bytes) {
         im_image out{nullptr, YQ_BGR, 0, 0};
         const int rc = im_decode(bytes.data(), static_cast<int>(bytes.size()), &out);
         if (rc == 0) im_free(out.data);
         return rc == 0;
       }},
      {"facematch loader", 512,
       [](const std::string& path, const Bytes&) {
         unsigned char* pixels = nullptr;
         int width = 0, height = 0, mode = 0, dpi = 0;
         const int format =
             facematch::load_image_file(path.c_str(), &pixels, &width, &height, &mode, &dpi, facematch::kRequestAuto);
         facematch::free_image(&pixels);
         return format != 0;
       }},
  };
}

struct Outcome {
  double ms = 0;       // the call with the picture
  long peakKb = 0;     // the child's peak resident size
  double cpuMs = 0;    // the child's processor time, user and system (a loaded machine stretches ms)
  int answered = -1;   // 1: the face read a picture; 0: it refused
  int nextOk = -1;     // 1: the next call, with the small BMP, answered a picture
  bool ended = true;   // false: killed at the time limit (or a crash)
};

// Runs face on the picture (or only the small BMP when picture is null) in a child.
Outcome Measure(const Face& face, const testing_support::DeclaredPicture* picture, int secondsLimit, int gbLimit) {
  const bench_support::ChildRun run = bench_support::RunInChild(
      [&]() -> std::vector<double> {
        std::vector<double> result = {0, -1, -1};
        if (picture) {
          const std::string path = g_dir + "/picture";
          std::ofstream(path, std::ios::binary)
              .write(reinterpret_cast<const char*>(picture->bytes.data()),
                     static_cast<std::streamsize>(picture->bytes.size()));
          const auto start = std::chrono::steady_clock::now();
          result[1] = face.call(path, picture->bytes) ? 1 : 0;
          result[0] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        }
        result[2] = face.call(g_good, g_goodBytes) ? 1 : 0;
        return result;
      },
      3, secondsLimit, gbLimit);
  Outcome o;
  o.peakKb = run.peakKb;
  o.cpuMs = run.cpuMs;
  o.ended = run.ended;
  if (run.ended) o.ms = run.values[0], o.answered = static_cast<int>(run.values[1]), o.nextOk = static_cast<int>(run.values[2]);
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  std::string only;
  int secondsLimit = 60, gbLimit = 8;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--only") only = argv[i + 1];
    else if (flag == "--seconds-limit") secondsLimit = std::atoi(argv[i + 1]);
    else if (flag == "--gb-limit") gbLimit = std::atoi(argv[i + 1]);
    else return std::fprintf(stderr, "usage: %s [--only TEXT] [--seconds-limit N] [--gb-limit N]\n", argv[0]), 2;
  }
  char folder[] = "/tmp/hostile-pictures-XXXXXX";
  if (!mkdtemp(folder)) return 2;
  g_dir = folder;
  g_good = g_dir + "/good.bmp";
  g_goodBytes = testing_support::DeclaredBmp(40, 30);
  g_goodBytes.resize(54 + 40 * 30 * 3, 0x80);  // whole pixels: a picture every reader takes
  g_goodBytes[2] = static_cast<std::uint8_t>(g_goodBytes.size()), g_goodBytes[3] = static_cast<std::uint8_t>(g_goodBytes.size() >> 8);
  std::ofstream(g_good, std::ios::binary).write(reinterpret_cast<const char*>(g_goodBytes.data()), g_goodBytes.size());

  std::vector<testing_support::DeclaredPicture> pictures = testing_support::HostilePictures();
  for (auto& largest : testing_support::LargestAcceptedJpeg2000())  // read by some faces: what they bear
    pictures.push_back({largest.name + ", largest read", std::move(largest.bytes)});
  // Arithmetic coding restarting at every block (each restart some sixty decisions on no data), and
  // progressive JPEGs of empty scans at the most the readers' limits let through: the largest the
  // kit takes, and the largest facematch's loader takes (each decodes to a grey picture).
  const std::string restarts = "jpeg 9872x9872 CMYK progressive arithmetic, restart every block, 256 empty scans";
  if (only.empty() || restarts.find(only) != std::string::npos)
    pictures.push_back({restarts, testing_support::ScannedJpeg({9872, 9872, 4, 256, true, 1, true})});
  for (const testing_support::ScannedJpegShape& shape :
       {testing_support::ScannedJpegShape{9872, 9872, 4}, testing_support::ScannedJpegShape{9872, 9872, 4, 1, true, 1, true},
        testing_support::ScannedJpegShape{6980, 6980, 4}, testing_support::ScannedJpegShape{6980, 6980, 4, 1, true, 1, true}}) {
    testing_support::ScannedJpegShape accepted = shape;
    accepted.scans = testing_support::AcceptedScans(shape);
    const std::string name = "jpeg " + std::to_string(shape.width) + "x" + std::to_string(shape.height) + " CMYK" +
                             (shape.arithmetic ? " arithmetic, restarts" : "") + ", " + std::to_string(accepted.scans) +
                             " scans (accepted)";
    if (only.empty() || name.find(only) != std::string::npos) pictures.push_back({name, testing_support::ScannedJpeg(accepted)});
  }
  for (auto& picture : testing_support::WorstAcceptedPictures()) pictures.push_back(std::move(picture));
  std::printf("%-18s %-50s %10s %10s %10s %8s %5s\n", "face", "picture", "ms", "cpu ms", "growth MB", "answer", "next");
  bool allQuick = true;
  for (const Face& face : Faces()) {
    const Outcome base = Measure(face, nullptr, secondsLimit, gbLimit);
    if (base.nextOk != 1) std::printf("%-18s the small BMP alone was not read\n", face.name), allQuick = false;
    for (const auto& picture : pictures) {
      if (!only.empty() && picture.name.find(only) == std::string::npos) continue;
      const Outcome o = Measure(face, &picture, secondsLimit, gbLimit);
      const double growth = (o.peakKb - base.peakKb) / 1024.0;
      if (!o.ended) {
        std::printf("%-18s %-50s %10s %10s %10.0f %8s %5s\n", face.name, picture.name.c_str(), "killed", "-", growth, "-", "-");
        allQuick = false;
        continue;
      }
      std::printf("%-18s %-50s %10.1f %10.0f %10.0f %8s %5s\n", face.name, picture.name.c_str(), o.ms, o.cpuMs - base.cpuMs, growth,
                  o.answered ? "picture" : "refused", o.nextOk ? "ok" : "FAIL");
      allQuick = allQuick && o.ms < 3000 && growth < face.boundMb && o.nextOk == 1;
    }
  }
  std::printf("%s\n", allQuick ? "every picture answered within 3 s and its face's bound, and every next call"
                               : "some picture took 3 s or more, or more than its face's bound, or a next call failed");
  const std::string cleanup[] = {"/picture", "/good.bmp", "/mix.jpg", "/combined.bmp"};
  for (const std::string& name : cleanup) std::remove((g_dir + name).c_str());
  rmdir(folder);
  return 0;
}
