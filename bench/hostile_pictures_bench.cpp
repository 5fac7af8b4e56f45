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
// decode. Then small files whose coding makes the readers work or hold far beyond their size
// (TimeHostilePictures), each beside an ordinary picture of its size and format written by that
// format's own library; and files made at run time that the faces read by path, where pixcodec's
// im_decode is asked by path too: a JPEG padded to 1.5 GiB, a TIFF of one JPEG strip of 600 MB and
// a FIFO that nobody writes (a call still waiting at its time limit is reported "blocked"). A GIF
// whose frame is far larger than its screen is also mixed 16 times in one KcImagesMix call (the
// answer is the size of the mix). Each call is to stay within its face's bound (1 GiB a call for
// the kit and pixcodec, 512 MiB for facematch, and the decoding worker's own heap beside it) and
// each hostile picture to take at most twice the processor time of the ordinary picture of its size
// and format through the same face (its slowest ordinary coding), after a small fixed cost. Processor time and memory are those
// of the call's process and of the decoding workers it starts.
//
//   hostile_pictures_bench [--only TEXT] [--face TEXT] [--seconds-limit N] [--gb-limit N (0: none)]
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testing/call_in_child.h"
#include "camera/core/capturekit.h"
#include "platform/imaging/image_kit.h"
#include "recognition/facematch/image_loader.h"
#include "recognition/pixcodec/pixcodec.h"
#include "testing/declared_pictures.h"
#include "testing/ordinary_pictures.h"

namespace {

// Beyond a face's bound: the decoding worker's own heap and libraries, and shared pages counted twice.
constexpr double kSlackMb = 96;
// "About twice" an ordinary picture of its size and format: twice the slowest ordinary coding of the
// format, whose figure the decoding workers hold with a quarter more (and grey codes somewhat cheaper
// a byte than colour); and the fixed cost a hostile picture may take beyond that: a worker's start,
// its header, and a loaded machine's noise.
constexpr double kOrdinaryTimes = 3;
constexpr double kFixedMs = 1500;
// A list of pictures beside each of them alone, taken as many times (each alone pays a call's own
// costs once more, a list pays a decoding worker's start for each).
constexpr double kListTimes = 1.5;

using Bytes = std::vector<std::uint8_t>;

// What a face made of the picture: whether it read one, and for a mix, the mix's size.
struct Answer {
  bool picture = false;
  int width = 0, height = 0;
};

// One picture the faces are given: bytes in memory, written to a file for the faces that read
// files; or a file read by path only, made at run time (a large one sparse, or a FIFO).
struct Case {
  std::string name;
  std::function<Bytes()> make;  // the picture (made when the case is run)
  bool byPath = false;          // read by path only
  std::uint64_t fileBytes = 0;  // by path: the file runs on with zeros to this size
  bool fifo = false;            // by path: a FIFO that nobody writes, in place of the file
  int listed = 1;               // times one KcImagesMix list names the file (more than once: only that face)
  int secondsLimit = 0;         // a call's time limit when shorter than the run's
  std::string ordinary;         // the case of an ordinary picture of its size and format, when there is one
  int sumOf = 0;                // more than 0: ordinary names the one picture this list names sumOf times
  Bytes bytes;
  double readMs = 0;            // by path, a file of fileBytes: the processor time of reading it once
};

struct Face {
  const char* name;
  double boundMb;  // what one call of the face may hold
  enum Reads { kAny, kMemory, kFiles } reads = kAny;  // kMemory: pictures in memory; kFiles: files made at run time
  bool listsMany = false;                             // takes a file listed many times
  // Reads the picture at path (bytes: the same in memory, listed: the times a list names it).
  std::function<Answer(const std::string& path, const Bytes& bytes, int listed)> call;
};

std::string g_dir, g_good;
Bytes g_goodBytes;

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

bool Takes(const Face& face, const Case& c) {
  if (c.listed > 1) return face.listsMany;
  if (face.reads == Face::kMemory) return !c.byPath;
  if (face.reads == Face::kFiles) return c.byPath;
  return true;
}

std::vector<Face> Faces() {
  return {
      {"KcImagesMix", 1024, Face::kAny, true,
       [](const std::string& path, const Bytes&, int listed) {
         // Once: the file, then the BMP, two a row (wider than the BMP: the picture was read too).
         // Many times: the file alone, one a row.
         std::string list;
         for (int i = 0; i < listed; ++i) list += path + ";";
         if (listed == 1) list += g_good + ";";
         const std::string out = g_dir + "/mix.jpg";
         std::remove(out.c_str());
         KcImagesMix(list.c_str(), 0, 0, listed == 1 ? 2 : 1, 0, out.c_str());
         imaging::Image mix;
         if (!imaging::DecodeFile(out, mix)) return Answer{};
         return Answer{listed == 1 ? mix.width > 40 : true, mix.width, mix.height};
       }},
      {"KcCombineMainSub", 1024, Face::kAny, false,  // the picture as the main one, the BMP in its corner
       [](const std::string& path, const Bytes&, int) {
         const std::string out = g_dir + "/combined.bmp";
         std::remove(out.c_str());
         KcCombineMainSub(path.c_str(), g_good.c_str(), out.c_str());
         return Answer{FileExists(out)};
       }},
      {"im_decode", 1024, Face::kMemory, false,
       [](const std::string&, const Bytes& bytes, int) {
         im_image out{nullptr, YQ_BGR, 0, 0};
         const int rc = im_decode(bytes.data(), static_cast<int>(bytes.size()), &out);
         if (rc == 0) im_free(out.data);
         return Answer{rc == 0};
       }},
      {"im_decode path", 1024, Face::kFiles, false,
       [](const std::string& path, const Bytes&, int) {
         im_image out{nullptr, YQ_BGR, 0, 0};
         const int rc = im_decode(path.c_str(), -1, &out);
         if (rc == 0) im_free(out.data);
         return Answer{rc == 0};
       }},
      {"facematch loader", 512, Face::kAny, false,
       [](const std::string& path, const Bytes&, int) {
         unsigned char* pixels = nullptr;
         int width = 0, height = 0, mode = 0, dpi = 0;
         const int format =
             facematch::load_image_file(path.c_str(), &pixels, &width, &height, &mode, &dpi, facematch::kRequestAuto);
         facematch::free_image(&pixels);
         return Answer{format != 0};
       }},
  };
}

struct Outcome {
  double ms = 0;       // the call with the picture (the child's whole life when it was killed)
  long peakKb = 0;     // the child's peak resident size
  double cpuMs = 0;    // the child's processor time, user and system (a loaded machine stretches ms)
  Answer answer;       // what the face read
  int nextOk = -1;     // 1: the next call, with the small BMP, answered a picture
  bool ended = true;   // false: killed at the time limit (or a crash)
  int signal = 0;      // what ended it when it did not end
};

// Runs face on the picture (or only the small BMP when picture is null) in a child.
Outcome Measure(const Face& face, const Case* picture, int secondsLimit, int gbLimit) {
  const testing_support::ChildRun run = testing_support::RunInChild(
      [&]() -> std::vector<double> {
        std::vector<double> result = {0, -1, -1, 0, 0};
        if (picture) {
          const std::string path = g_dir + "/picture";
          if (picture->fifo) {
            if (mkfifo(path.c_str(), 0600) != 0) return result;
          } else {
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(picture->bytes.data()),
                       static_cast<std::streamsize>(picture->bytes.size()));
            std::error_code failed;  // the zeros are a hole: nothing is written for them
            if (picture->fileBytes > picture->bytes.size()) std::filesystem::resize_file(path, picture->fileBytes, failed);
            if (failed) return result;
          }
          const auto start = std::chrono::steady_clock::now();
          const Answer answer = face.call(path, picture->bytes, picture->listed);
          result[0] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
          result[1] = answer.picture ? 1 : 0, result[3] = answer.width, result[4] = answer.height;
        }
        result[2] = face.call(g_good, g_goodBytes, 1).picture ? 1 : 0;
        return result;
      },
      5, picture && picture->secondsLimit > 0 ? std::min(secondsLimit, picture->secondsLimit) : secondsLimit,
      gbLimit);
  Outcome o;
  o.peakKb = run.peakKb;
  o.cpuMs = run.cpuMs;
  o.ended = run.ended;
  o.signal = run.signal;
  o.ms = run.ms;
  if (run.ended) {
    o.ms = run.values[0], o.nextOk = static_cast<int>(run.values[2]);
    o.answer = {run.values[1] == 1, static_cast<int>(run.values[3]), static_cast<int>(run.values[4])};
  }
  return o;
}

// The processor time of reading a file of the case's size once, a MiB at a time, as any reader of
// it must: what a picture in a file that large costs beyond an ordinary one of its size.
double ReadingMs(const Case& c) {
  const std::string path = g_dir + "/reading";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
  std::error_code failed;
  std::filesystem::resize_file(path, c.fileBytes, failed);
  const testing_support::ChildRun run = testing_support::RunInChild(
      [&]() -> std::vector<double> {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (!file) return {};
        std::vector<char> piece(std::size_t{1} << 20);
        while (std::fread(piece.data(), 1, piece.size(), file) == piece.size()) {
        }
        std::fclose(file);
        return {};
      },
      0, 60, 1);
  std::remove(path.c_str());
  return failed || !run.ended ? 0 : run.cpuMs;
}

Case Made(std::string name, std::function<Bytes()> make) {
  Case c;
  c.name = std::move(name), c.make = std::move(make);
  return c;
}
Case Held(testing_support::DeclaredPicture picture) {
  auto bytes = std::make_shared<Bytes>(std::move(picture.bytes));
  return Made(std::move(picture.name), [bytes] { return std::move(*bytes); });
}

// The small files of TimeHostilePictures, each followed by an ordinary picture of its size and
// format (of JPEG 2000 and JPEG-coded TIFF, a photo in the slowest ordinary coding); then the files
// made at run time.
std::vector<Case> TimeHostileCases() {
  using testing_support::GifFrameOnScreen;
  std::vector<Case> all;
  std::vector<testing_support::DeclaredPicture> hostile = testing_support::TimeHostilePictures();
  auto take = [&](const std::string& name, const std::string& ordinary) {
    for (auto& p : hostile)
      if (p.name == name) {
        all.push_back(Held(std::move(p)));
        all.back().ordinary = ordinary;
        return;
      }
    std::fprintf(stderr, "no picture %s\n", name.c_str());
  };
  take("tiff 16x16 with 1000 private tags on one MiB", "tiff 16x16 grey, ordinary");
  take("tiff 16x16 with 4000 private tags on one MiB", "tiff 16x16 grey, ordinary");
  all.push_back(Made("tiff 16x16 grey, ordinary", [] {
    return testing_support::OrdinaryPicture(16, 16, 1, imaging::Format::kTiff);
  }));
  take("j2k 3000x3000 grey, 4x4 blocks, 999 layers", "j2k 3000x3000 grey, ordinary");
  all.push_back(Made("j2k 3000x3000 grey, ordinary", [] { return testing_support::SlowestOrdinaryJpeg2000(3000, 3000, 1); }));
  take("j2k 5000x5000 grey, 4x4 blocks, 999 layers", "j2k 5000x5000 grey, ordinary");
  all.push_back(Made("j2k 5000x5000 grey, ordinary", [] { return testing_support::SlowestOrdinaryJpeg2000(5000, 5000, 1); }));
  take("j2k 4096x4096x3, 88 passes a block", "j2k 4096x4096x3, ordinary");
  all.push_back(Made("j2k 4096x4096x3, ordinary", [] { return testing_support::SlowestOrdinaryJpeg2000(4096, 4096, 3); }));
  take("j2k 7000x7000x3, 88 passes a block", "j2k 7000x7000x3, ordinary");
  all.push_back(Made("j2k 7000x7000x3, ordinary", [] { return testing_support::SlowestOrdinaryJpeg2000(7000, 7000, 3); }));
  take("j2k 8192x8192 grey, 88 passes a block", "j2k 8192x8192 grey, ordinary");
  all.push_back(Made("j2k 8192x8192 grey, ordinary", [] { return testing_support::SlowestOrdinaryJpeg2000(8192, 8192, 1); }));
  take("tiff 4096x21168 in 2646 restarting JPEG strips", "tiff 4096x21168 in 2646 JPEG strips, ordinary");
  all.push_back(Made("tiff 4096x21168 in 2646 JPEG strips, ordinary", [] { return testing_support::OrdinaryJpegTiff(4096, 21168, 8, g_dir); }));
  take("tiff 4096x42336 in 5292 restarting JPEG strips, first cut", "tiff 4096x42336 in 5292 JPEG strips, ordinary");
  all.push_back(Made("tiff 4096x42336 in 5292 JPEG strips, ordinary", [] { return testing_support::OrdinaryJpegTiff(4096, 42336, 8, g_dir); }));
  take("png 1x1, 4000 MiB of zlib data after the row", "png 1x1, ordinary");
  all.push_back(Made("png 1x1, ordinary", [] { return testing_support::WholePng(1, 1, 0, 8); }));
  take("gif 16384x16384 frame on a 1x1 screen", "gif 1x1 frame on a 1x1 screen, ordinary");
  take("gif 16384x16384 whole frame on a 1x1 screen", "gif 1x1 frame on a 1x1 screen, ordinary");
  all.push_back(Made("gif 1x1 frame on a 1x1 screen, ordinary", [] { return GifFrameOnScreen(1, 1, 1, 1); }));
  // The same file 16 times in one list, one a row: the answer is the mix's size.
  for (auto [name, make] : {std::pair<const char*, Bytes (*)()>{"gif 16384x16384 frame on a 1x1 screen, 16 in one mix",
                                                                 [] { return GifFrameOnScreen(1, 1, 16384, 16384); }},
                            {"gif 16384x16384 whole frame on a 1x1 screen, 16 in one mix",
                             [] { return testing_support::WholeGifFrameOnScreen(1, 1, 16384, 16384); }},
                            {"gif 1x1 frame on a 1x1 screen, 16 in one mix, ordinary",
                             [] { return GifFrameOnScreen(1, 1, 1, 1); }}}) {
    // A list takes at most what its pictures take one by one.
    Case many = Made(name, make);
    many.listed = 16;
    std::string single = name;
    single.erase(single.find(", 16 in one mix"), std::strlen(", 16 in one mix"));
    many.ordinary = single, many.sumOf = many.listed;
    all.push_back(many);
  }
  take("tiff 16x16 in one tile of 8192x8192", "tiff 16x16 grey, ordinary");
  take("tiff 16x64000 in 8000 JPEG strips sharing 512 KiB of tables", "tiff 16x64000 in 8000 JPEG strips, ordinary");
  all.push_back(Made("tiff 16x64000 in 8000 JPEG strips, ordinary", [] { return testing_support::OrdinaryJpegTiff(16, 64000, 8, g_dir); }));

  // Read by path: the whole file first, whatever the picture in front of it.
  auto byPath = [&](const std::string& name, std::function<Bytes()> make, std::uint64_t fileBytes = 0) {
    Case c = Made(name, std::move(make));
    c.byPath = true, c.fileBytes = fileBytes;
    all.push_back(c);
  };
  const Bytes jpeg40x30 = testing_support::OrdinaryPicture(40, 30, 3, imaging::Format::kJpeg);
  byPath("jpeg 40x30 padded to 1.5 GiB (path)", [jpeg40x30] { return jpeg40x30; }, std::uint64_t{3} << 29);
  all.back().ordinary = "jpeg 40x30 (path), ordinary";
  byPath("jpeg 40x30 (path), ordinary", [jpeg40x30] { return jpeg40x30; });
  // The strip holds a whole JPEG of the picture, then zeros to its end.
  constexpr std::uint32_t kStripBytes = 600000000;
  const Bytes jpeg16x16 = testing_support::OrdinaryPicture(16, 16, 1, imaging::Format::kJpeg);
  const Bytes stripHead = testing_support::TiffOfOneLongJpegStripHead(16, 16, jpeg16x16, kStripBytes);
  byPath("tiff 16x16 in one JPEG strip of 600 MB (path)", [stripHead] { return stripHead; },
         stripHead.size() - jpeg16x16.size() + kStripBytes);
  all.back().ordinary = "tiff 16x16 in one JPEG strip (path), ordinary";
  byPath("tiff 16x16 in one JPEG strip (path), ordinary", [] { return testing_support::OrdinaryJpegTiff(16, 16, 16, g_dir); });
  Case fifo = Made("fifo with no writer (path)", [] { return Bytes{}; });
  fifo.byPath = fifo.fifo = true;
  fifo.secondsLimit = 5;
  all.push_back(fifo);
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  std::string only, onlyFace;
  int secondsLimit = 60, gbLimit = 8;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--only") only = argv[i + 1];
    else if (flag == "--face") onlyFace = argv[i + 1];
    else if (flag == "--seconds-limit") secondsLimit = std::atoi(argv[i + 1]);
    else if (flag == "--gb-limit") gbLimit = std::atoi(argv[i + 1]);
    else
      return std::fprintf(stderr, "usage: %s [--only TEXT] [--face TEXT] [--seconds-limit N] [--gb-limit N]\n", argv[0]), 2;
  }
  char folder[] = "/tmp/hostile-pictures-XXXXXX";
  if (!mkdtemp(folder)) return 2;
  g_dir = folder;
  g_good = g_dir + "/good.bmp";
  g_goodBytes = testing_support::DeclaredBmp(40, 30);
  g_goodBytes.resize(54 + 40 * 30 * 3, 0x80);  // whole pixels: a picture every reader takes
  g_goodBytes[2] = static_cast<std::uint8_t>(g_goodBytes.size()), g_goodBytes[3] = static_cast<std::uint8_t>(g_goodBytes.size() >> 8);
  std::ofstream(g_good, std::ios::binary).write(reinterpret_cast<const char*>(g_goodBytes.data()), g_goodBytes.size());

  std::vector<Case> pictures;
  for (auto& picture : testing_support::HostilePictures()) pictures.push_back(Held(std::move(picture)));
  for (auto& largest : testing_support::LargestAcceptedJpeg2000())  // read by some faces: what they bear
    pictures.push_back(Held({largest.name + ", largest read", std::move(largest.bytes)}));
  // Arithmetic coding restarting at every block (each restart some sixty decisions on no data), and
  // progressive JPEGs of empty scans at the most the readers' limits let through: the largest the
  // kit takes, and the largest facematch's loader takes (each decodes to a grey picture).
  pictures.push_back(Made("jpeg 9872x9872 CMYK progressive arithmetic, restart every block, 256 empty scans",
                          [] { return testing_support::ScannedJpeg({9872, 9872, 4, 256, true, 1, true}); }));
  for (const testing_support::ScannedJpegShape& shape :
       {testing_support::ScannedJpegShape{9872, 9872, 4}, testing_support::ScannedJpegShape{9872, 9872, 4, 1, true, 1, true},
        testing_support::ScannedJpegShape{6980, 6980, 4}, testing_support::ScannedJpegShape{6980, 6980, 4, 1, true, 1, true}}) {
    testing_support::ScannedJpegShape accepted = shape;
    accepted.scans = testing_support::AcceptedScans(shape);
    const std::string name = "jpeg " + std::to_string(shape.width) + "x" + std::to_string(shape.height) + " CMYK" +
                             (shape.arithmetic ? " arithmetic, restarts" : "") + ", " + std::to_string(accepted.scans) +
                             " scans (accepted)";
    pictures.push_back(Made(name, [accepted] { return testing_support::ScannedJpeg(accepted); }));
  }
  for (auto& picture : testing_support::WorstAcceptedPictures()) pictures.push_back(Held(std::move(picture)));
  for (Case& c : TimeHostileCases()) pictures.push_back(std::move(c));
  std::erase_if(pictures, [&](const Case& c) { return !only.empty() && c.name.find(only) == std::string::npos; });
  for (Case& c : pictures)
    if (c.make) c.bytes = c.make();
  for (Case& c : pictures)
    if (c.fileBytes > 0) c.readMs = ReadingMs(c);

  std::printf("%-18s %-50s %10s %10s %10s %8s %5s\n", "face", "picture", "ms", "cpu ms", "growth MB", "answer", "next");
  bool within = true;
  struct Compared {
    std::string face, name, ordinary;
    double cpu;
    int sumOf;
    double readMs;
  };
  std::vector<Compared> compared;
  struct Measured {
    double cpu;  // processor time above the BMP's
    bool read;   // the face read the picture
  };
  std::map<std::pair<std::string, std::string>, Measured> measured;  // (face, case)
  for (const Face& face : Faces()) {
    if (!onlyFace.empty() && std::string(face.name).find(onlyFace) == std::string::npos) continue;
    if (std::none_of(pictures.begin(), pictures.end(), [&](const Case& c) { return Takes(face, c); })) continue;
    const Outcome base = Measure(face, nullptr, secondsLimit, gbLimit);
    if (base.nextOk != 1) std::printf("%-18s the small BMP alone was not read\n", face.name), within = false;
    for (const Case& picture : pictures) {
      if (!Takes(face, picture)) continue;
      const Outcome o = Measure(face, &picture, secondsLimit, gbLimit);
      std::remove((g_dir + "/picture").c_str());  // a large file or a FIFO goes at once
      const double growth = (o.peakKb - base.peakKb) / 1024.0, cpu = o.cpuMs - base.cpuMs;
      if (!o.ended) {
        // At the time limit: "blocked" when it waited rather than worked.
        char why[16];
        if (o.signal == SIGALRM) std::snprintf(why, sizeof why, "%s", cpu < o.ms / 4 ? "blocked" : "timeout");
        else std::snprintf(why, sizeof why, o.signal ? "sig %d" : "failed", o.signal);
        std::printf("%-18s %-50s %10.1f %10.0f %10.0f %8s %5s\n", face.name, picture.name.c_str(), o.ms, cpu, growth, why, "-");
        within = false;
        continue;
      }
      char answer[24];
      if (picture.listed > 1) std::snprintf(answer, sizeof answer, "%dx%d", o.answer.width, o.answer.height);
      std::printf("%-18s %-50s %10.1f %10.0f %10.0f %8s %5s\n", face.name, picture.name.c_str(), o.ms, cpu, growth,
                  picture.listed > 1 ? answer : o.answer.picture ? "picture" : "refused", o.nextOk ? "ok" : "FAIL");
      within = within && growth < face.boundMb + kSlackMb && o.nextOk == 1;
      measured[{face.name, picture.name}] = {cpu, o.answer.picture || picture.listed > 1};
      if (!picture.ordinary.empty())
        compared.push_back({face.name, picture.name, picture.ordinary, cpu, picture.sumOf, picture.readMs});
    }
  }
  // Each hostile picture beside the ordinary one of its size and format, through the same face; where
  // the face refuses the ordinary one too (its memory bound, or OpenCV's colour reading of grey JPEG
  // 2000), beside the least a face that reads it takes, if more. A list beside its picture's time
  // taken as many times as the list names it.
  std::printf("\n%-18s %-50s %10s %10s %10s\n", "face", "picture", "cpu ms", "ordinary", "allowed");
  for (const Compared& h : compared) {
    const auto ordinary = measured.find({h.face, h.ordinary});
    if (ordinary == measured.end()) continue;
    double reference = std::max(ordinary->second.cpu, 0.0);
    const char* where = "";
    if (!ordinary->second.read) {
      double least = -1;
      for (const auto& [key, other] : measured)
        if (key.second == h.ordinary && other.read && (least < 0 || other.cpu < least)) least = other.cpu;
      if (least > reference) reference = least, where = " (read elsewhere)";
    }
    // A file of many bytes beside the ordinary picture read, and its bytes read once.
    reference += h.readMs;
    const double allowed =
        h.sumOf > 0 ? h.sumOf * kListTimes * reference + kFixedMs : kOrdinaryTimes * reference + kFixedMs;
    std::printf("%-18s %-50s %10.0f %10.0f %10.0f%s%s\n", h.face.c_str(), h.name.c_str(), h.cpu,
                h.sumOf > 0 ? h.sumOf * reference : reference, allowed, h.cpu <= allowed ? "" : "  PAST", where);
    within = within && h.cpu <= allowed;
  }
  std::printf("%s\n", within ? "every picture stayed within its face's bound and took at most about twice the slowest "
                               "ordinary picture of its size (after a fixed cost), and every next call answered"
                             : "some picture passed its face's bound or twice an ordinary picture's time, or a next call failed");
  const std::string cleanup[] = {"/picture", "/good.bmp", "/mix.jpg", "/combined.bmp"};
  for (const std::string& name : cleanup) std::remove((g_dir + name).c_str());
  rmdir(folder);
  return 0;
}
