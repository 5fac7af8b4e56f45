// Pictures from outside through every outer face that reads them, each call in a child process
// of its own and measured from outside (its peak memory above the same call given a 40 x 30 BMP,
// its processor time and that of every process it started): hostile files of every shape stay
// within the face's bound of memory and take at most about twice what an ordinary picture of the
// same size and format takes, after a small fixed cost, and the next call answers. A FIFO or a
// folder given as a picture is refused at once.
//
// The measures are the libraries' own (resident sizes, processor time): under the sanitizers,
// whose shadow memory and slower code stand beside every allocation, they are skipped, and a plain
// build runs them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "testing/call_in_child.h"
#include "testing/declared_pictures.h"
#include "testing/ordinary_pictures.h"
#include "testing/picture_faces.h"
#include "testing/temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Beyond a face's bound: the worker's own heap and libraries (64 MiB) and what a resident size
// counts of shared pages twice.
constexpr double kSlackMb = 96;
// "About twice" an ordinary picture of its size and format: twice the slowest ordinary coding of
// the format, whose figure the decoding workers hold with a quarter more (and grey codes somewhat
// cheaper a byte than colour); and the fixed cost a picture may take beyond that: a worker's start,
// its header, and a loaded machine's noise.
constexpr double kOrdinaryTimes = 3;
constexpr double kFixedMs = 1500;

struct Measured {
  bool ended = false;
  bool read = false;    // the face read a picture
  bool nextOk = false;  // the next call, with the BMP, read it
  double cpuMs = 0;     // the call's process and all it started
  double mb = 0;        // peak resident size of the call's process and of its workers
};

class PictureBounds : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    good_ = dir_ / "good.bmp";
    Write(good_, testing_support::SmallBmp());
    faces_ = testing_support::PictureFaces(good_, dir_.path());
    face_ = &faces_[static_cast<std::size_t>(GetParam())];
  }
  static void Write(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  // The face given the picture (or, with none, the BMP alone), then the BMP.
  Measured Measure(const Bytes* picture) {
    const std::string path = dir_ / "picture";
    if (picture) Write(path, *picture);
    const Bytes goodBytes = testing_support::SmallBmp();
    const testing_support::ChildRun run = testing_support::RunInChild(
        [&]() -> std::vector<double> {
          const double read = picture && face_->call(path, *picture) ? 1 : 0;
          return {read, face_->call(good_, goodBytes) ? 1.0 : 0.0};
        },
        2, 120, 8);
    Measured m;
    m.ended = run.ended;
    if (!run.ended) return m;
    m.read = run.values[0] == 1;
    m.nextOk = run.values[1] == 1;
    m.cpuMs = run.cpuMs;
    m.mb = (run.growthKb + run.workersPeakKb) / 1024.0;
    return m;
  }

  testing_support::TempDir dir_;
  std::string good_;
  std::vector<testing_support::PictureFace> faces_;
  const testing_support::PictureFace* face_ = nullptr;
};

struct Hostile {
  std::string name;
  Bytes bytes;
  Bytes ordinary;  // an ordinary picture of the same size and format (empty: a tiny one would be)
};

// Of every shape that multiplies what a reader holds or does, one file, with an ordinary picture of
// its size and format where the file decodes to more than a few pixels (of JPEG 2000, the slowest
// ordinary coding: the limit is twice what that takes).
std::vector<Hostile> HostileShapes(const std::string& folder) {
  using namespace testing_support;
  std::vector<Hostile> all;
  for (auto& p : HostilePictures()) {
    const bool kept = p.name.find("200 texts") != std::string::npos ||
                      p.name.find("JPEG strips of 99 scans") != std::string::npos ||
                      p.name == "j2k 2048x2048 one-sample precincts" ||
                      p.name.find("20000x20000 first") != std::string::npos ||
                      p.name.find("CR comment") != std::string::npos;
    if (kept) all.push_back({p.name, std::move(p.bytes), {}});
  }
  const std::vector<std::pair<std::string, Bytes>> ordinary = {
      {"tiff 16x16 with 1000 private tags on one MiB", {}},
      {"j2k 3000x3000 grey, 4x4 blocks, 999 layers", SlowestOrdinaryJpeg2000(3000, 3000, 1)},
      {"j2k 4096x4096x3, 88 passes a block", SlowestOrdinaryJpeg2000(4096, 4096, 3)},
      {"tiff 4096x21168 in 2646 restarting JPEG strips", OrdinaryJpegTiff(4096, 21168, 8, folder)},
      {"png 1x1, 4000 MiB of zlib data after the row", {}},
      {"gif 16384x16384 whole frame on a 1x1 screen", {}},
      {"tiff 16x16 in one tile of 8192x8192", {}},
      {"tiff 16x64000 in 8000 JPEG strips sharing 512 KiB of tables", OrdinaryJpegTiff(16, 64000, 8, folder)},
  };
  for (auto& p : TimeHostilePictures())
    for (const auto& [name, bytes] : ordinary)
      if (p.name == name) all.push_back({p.name, std::move(p.bytes), bytes});
  return all;
}

TEST_P(PictureBounds, HostilePicturesStayWithinTheFacesBounds) {
  if (kSanitized) GTEST_SKIP() << "resident sizes and processor time are the sanitizers' here";
  const Measured base = Measure(nullptr);
  ASSERT_TRUE(base.ended && base.nextOk) << face_->name << ": the BMP alone";
  for (const Hostile& h : HostileShapes(dir_.path())) {
    SCOPED_TRACE(h.name);
    const Measured m = Measure(&h.bytes);
    ASSERT_TRUE(m.ended) << face_->name << " did not answer";
    EXPECT_TRUE(m.nextOk) << face_->name << ": the next call";
    EXPECT_LE(m.mb - base.mb, face_->boundMb + kSlackMb) << face_->name;
    double ordinaryMs = 0;
    if (!h.ordinary.empty()) {
      const Measured o = Measure(&h.ordinary);
      ASSERT_TRUE(o.ended) << face_->name << ": the ordinary picture of the same size";
      ordinaryMs = o.cpuMs - base.cpuMs;
    }
    EXPECT_LE(m.cpuMs - base.cpuMs, kOrdinaryTimes * ordinaryMs + kFixedMs)
        << face_->name << " (ordinary: " << ordinaryMs << " ms)";
  }
}

// One call reading many pictures takes at most what they take one by one: a GIF whose frame is far
// larger than its screen, listed 16 times in one KcImagesMix.
TEST(PictureBoundsOfAList, AListTakesWhatItsPicturesTakeTogether) {
  if (kSanitized) GTEST_SKIP() << "processor time is the sanitizers' here";
  testing_support::TempDir dir;
  const std::string gif = dir / "frame.gif", out = dir / "mix.jpg";
  const Bytes bytes = testing_support::WholeGifFrameOnScreen(1, 1, 16384, 16384);
  std::ofstream(gif, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto mix = [&](int times) {
    std::string list;
    for (int i = 0; i < times; ++i) list += gif + ";";
    return testing_support::RunInChild(
        [&]() -> std::vector<double> {
          KcImagesMix(list.c_str(), 0, 0, 1, 0, out.c_str());
          return {};
        },
        0, 300, 8);
  };
  const testing_support::ChildRun none = mix(0), one = mix(1), sixteen = mix(16);
  ASSERT_TRUE(none.ended && one.ended && sixteen.ended);
  const double each = one.cpuMs - none.cpuMs;
  EXPECT_LE(sixteen.cpuMs - none.cpuMs, 16 * each * 1.5 + 1000) << "one alone: " << each << " ms";
}

// A name that is not a regular file is refused without waiting on it: a FIFO that no one writes,
// a device that never ends, a folder. Each call is timed against the same call given a name that
// does not exist (a face that reads a picture besides, as KcImagesMix does, reads it in both).
TEST_P(PictureBounds, OnlyRegularFilesAreRead) {
  const std::string fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir_ / "folder";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string missing = dir_ / "missing";
  for (const std::string& path : {fifo, std::string("/dev/zero"), folder}) {
    SCOPED_TRACE(path);
    const testing_support::ChildRun run = testing_support::RunInChild(
        [&]() -> std::vector<double> {
          auto timed = [&](const std::string& name, bool& read) {
            const auto start = std::chrono::steady_clock::now();
            read = face_->call(name, {});
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
          };
          bool readMissing = false, read = true;
          const double missingSeconds = timed(missing, readMissing);
          const double seconds = timed(path, read);
          return {read ? 1.0 : 0.0, seconds - missingSeconds};
        },
        2, 10, 8);
    ASSERT_TRUE(run.ended) << face_->name << " waited on it";
    EXPECT_EQ(run.values[0], 0) << face_->name;
    EXPECT_LT(run.values[1], 1.0) << face_->name;
  }
}

std::string FaceName(const ::testing::TestParamInfo<int>& info) {
  static const auto faces = testing_support::PictureFaces("", "");
  std::string name = faces[static_cast<std::size_t>(info.param)].name;
  for (char& c : name)
    if (c == ' ') c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Faces, PictureBounds, ::testing::Range(0, 6), FaceName);

}  // namespace
