// What a decoding worker spends on one picture: the calibration of the processor time that the
// kit's worker (kitdecode, platform/imaging/decode_times.h) and facematch's (facedecode,
// recognition/facematch/decode_job.h) allow a picture.
//
// Every fixture of testing/picture_fixtures.h at a few sizes, and the WSQ reference pictures, is
// decoded once by each reader that reads its format, in a child forked from this process as a
// worker is forked from its helper: the kit's readers as stored and in colour (after the kit's
// warm-up, with OpenCV's codecs loaded, as kitdecode's server has them once idle), facematch's
// loader in its automatic mode and, for pictures with alpha, premultiplied (facedecode warms
// nothing up: the loader's small pictures are read before the kit's warm-up). The child maps the
// picture as a worker does and reports its processor time since the fork, what the reader said it
// decodes (PictureBudget::WillDecode: rows x cols x channels x bytes a sample, the largest when said
// more than once) and its processor time when it first said it.
//
// Each case's line gives the time a byte of the picture said, the allowance of the current figures
// and the headroom (allowance / time: below 1 the worker would have been killed), and where the
// reader said another size than it hands out, the ratio. The summary gives for each format the most
// a picture byte takes at 1024 x 768 and above, whole and beyond the format's fixed cost (the
// median time of its 67 x 45 pictures, which the fixed part pays), next to the table's figure; the
// slowest small picture (below 1024 x 768: the 67 x 45 ones and a TIFF of as many one-row strips as
// the kit takes), for the fixed part; and the time to the picture's size beyond the small
// pictures' a byte of inputs of 1 MiB and more, for the per-byte part. Every case is then read
// through the real faces (DecodeToMat, DecodeLikeOpenCvColour, load_image_memory, load_image_file:
// their workers under the limits), and any that a face refuses though its reader reads it here is
// listed: none may be.
//
//   decode_times_bench [--sizes 67x45,1024x768,2048x1536,4096x3072] [--only TEXT] [--no-faces]
//                      [--camera] [--wsq DIR]
//
// --camera adds the two camera-sized pictures (a 13-megapixel photo, a 26-megapixel page as a
// JPEG 2000 code stream), a minute more. JPEG 2000, PNM text, 16-bit pictures and LZMA stop short
// of the largest size, JP2 files at the second (WantedAtSize): a run takes some four minutes.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testing/call_in_child.h"
#include "platform/confined/shared_block.h"
#include "platform/confined/worker_limits.h"
#include "platform/imaging/decode_times.h"
#include "platform/imaging/decode_worker.h"
#include "platform/imaging/decoders.h"
#include "platform/imaging/picture_mat.h"
#include "platform/imaging/tiff_memory.h"
#include "recognition/facematch/decode_job.h"
#include "recognition/facematch/image_loader.h"
#include "recognition/facematch/image_readers.h"
#include "testing/picture_fixtures.h"

namespace {

namespace confined = platform::confined;
using testing_support::PictureBytes;
using testing_support::PictureFixture;

constexpr int kChildSeconds = 300;
constexpr int kChildGb = 4;
// Sizes at and above this many pixels show a format's time a picture byte; below, fixed costs.
constexpr std::uint64_t kLargePixels = std::uint64_t{2048} * 1536;  // where a byte's time shows beside the tiles' and strips'
// Inputs at and above this show the time to the picture's size a byte of input; below, the fork's
// own jitter.
constexpr std::uint64_t kLargeInput = std::uint64_t{1} << 20;

enum class Reader { kKitStored, kKitColour, kLoaderAuto, kLoaderAlpha };
constexpr const char* kReaderNames[] = {"kit stored", "kit colour", "loader auto", "loader alpha"};
bool IsKit(Reader r) { return r == Reader::kKitStored || r == Reader::kKitColour; }

struct Picture {
  std::string name;  // "<format>/<mode>"
  int width = 0, height = 0;
  PictureBytes bytes;  // freed once its group is done
  std::uint64_t input = 0;
  std::string path;  // the bytes as a file, for the loader's TIFF
};

// What the child reports.
struct Measure {
  bool ok = false;            // the reader read it
  double cpu = 0;             // processor seconds since the fork, at the end of the decode
  double header = -1;         // processor seconds when the reader first said its size
  std::uint64_t said = 0;     // the largest rows x cols x channels x sample bytes said
  std::uint64_t made = 0;     // what it handed out
  int width = 0, height = 0;  // of the picture handed out
  int coding = 0;             // the coding the reader said (TIFF's compression)
};

struct Row {
  Reader reader;
  const Picture* picture;
  std::string format;  // the table's format (of TIFF, with the kind of its compression)
  Measure m;
  double table = 0;            // the table's figure for it, nanoseconds a picture byte
  double allowance = 0;        // seconds, with the size said (or the header's alone)
  double headerAllowance = 0;  // seconds before it
};

struct Watch {
  double first = -1;
  std::uint64_t said = 0;
  int coding = 0;
};

void Watched(void* context, int rows, int cols, int channels, int sampleBytes, int coding) {
  auto& w = *static_cast<Watch*>(context);
  w.coding = coding;
  if (w.first < 0) w.first = confined::ProcessorSeconds();
  const std::uint64_t bytes = std::uint64_t(std::max(rows, 0)) * std::uint64_t(std::max(cols, 0)) *
                              std::uint64_t(std::max(channels, 1)) * std::uint64_t(std::max(sampleBytes, 1));
  w.said = std::max(w.said, bytes);
}

bool KitReadsInColour(imaging::Format f) { return f != imaging::Format::kGif && f != imaging::Format::kPgx; }
// Pictures with alpha, which the loader's premultiplied mode reads otherwise than its automatic one.
bool HasAlpha(const std::string& name) {
  return name.find("rgba") != std::string::npos || name.find("alpha") != std::string::npos ||
         name.find("trns") != std::string::npos;
}
int LoaderFormat(const PictureBytes& b) {
  return b.size() < 8 ? facematch::kFormatNone : facematch::FormatOfHead(b.data());
}
int LoaderMode(Reader r) {
  return r == Reader::kLoaderAlpha ? facematch::kRequestPremultiplied : facematch::kRequestAuto;
}

const char* LoaderFormatName(int f) {
  static constexpr const char* kNames[] = {"none", "bmp", "jpeg", "tiff", "png", "wsq", "jp2", "j2k"};
  return f >= 0 && f <= facematch::kFormatJ2k ? kNames[f] : "none";
}

// The decode a worker does, in a child forked here; the picture is mapped from a sealed copy (or
// read from its file) as the worker reads it.
Measure MeasureInChild(Reader reader, const Picture& picture) {
  const confined::UniqueFd input = confined::SealedCopy(picture.bytes.data(), picture.bytes.size());
  if (!input) std::exit(2);
  const testing_support::ChildRun run = testing_support::RunInChild(
      [&]() -> std::vector<double> {
        const std::size_t size = picture.bytes.size();
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, input.get(), 0);
        if (mapped == MAP_FAILED) return {};
        Watch watch;
        bool ok = false;
        std::uint64_t made = 0;
        int madeWidth = 0, madeHeight = 0;
        if (IsKit(reader)) {
          cv::setNumThreads(0);
          const imaging::detail::Bytes bytes(static_cast<const std::uint8_t*>(mapped), size);
          imaging::PictureBudget budget = imaging::kKitBudget;
          budget.WatchSizes(&Watched, &watch);
          imaging::MatPicture out;
          const imaging::Format format = imaging::SniffFormat(bytes);
          ok = reader == Reader::kKitStored ? imaging::detail::DecodeToMatHere(
                                                  bytes, imaging::Channels::kAsStored, budget, out, nullptr)
               : KitReadsInColour(format)
                   ? imaging::detail::DecodeLikeOpenCvColourHere(bytes, budget, out, nullptr)
                   : imaging::detail::DecodeToMatHere(bytes, imaging::Channels::kBgr, budget, out, nullptr);
          cv::Mat& m = out.pixels;
          if (ok && !m.isContinuous()) m = m.clone();  // as the worker hands it over
          if (ok) made = m.total() * m.elemSize(), madeWidth = m.cols, madeHeight = m.rows;
        } else {
          imaging::PictureBudget budget = facematch::LoaderBudget(true);
          const bool fromFile = LoaderFormat(picture.bytes) == facematch::kFormatTiff;
          if (!fromFile && !budget.Take(size)) return {};
          budget.WatchSizes(&Watched, &watch);
          unsigned char* pixels = nullptr;
          int width = 0, height = 0, mode = 0, dpi = 0;
          const int format =
              fromFile ? facematch::LoadFileHere(picture.path.c_str(), &pixels, &width, &height, &mode, &dpi,
                                                 LoaderMode(reader), budget)
                       : facematch::LoadMemoryHere(&pixels, &width, &height, &mode, &dpi, LoaderMode(reader),
                                                   mapped, static_cast<int>(size), budget);
          ok = format != facematch::kFormatNone;
          if (ok)
            made = std::uint64_t(width) * std::uint64_t(height) * facematch::BytesPerPixel(mode),
            madeWidth = width, madeHeight = height;
        }
        const double cpu = confined::ProcessorSeconds();
        return {ok ? 1.0 : 0.0,
                cpu,
                watch.first,
                static_cast<double>(watch.said),
                static_cast<double>(made),
                static_cast<double>(madeWidth),
                static_cast<double>(madeHeight),
                static_cast<double>(watch.coding)};
      },
      8, kChildSeconds, confined::InstrumentedBuild() ? 0 : kChildGb, false);  // sanitizers reserve far more
  Measure m;
  if (run.values.size() != 8) return m;
  m.ok = run.values[0] != 0;
  m.cpu = run.values[1];
  m.header = run.values[2];
  m.said = static_cast<std::uint64_t>(run.values[3]);
  m.made = static_cast<std::uint64_t>(run.values[4]);
  m.width = static_cast<int>(run.values[5]);
  m.height = static_cast<int>(run.values[6]);
  m.coding = static_cast<int>(run.values[7]);
  return m;
}

// Reads the picture through the real face; empty when it read, else why not.
std::string ThroughFace(Reader reader, const Picture& picture) {
  if (IsKit(reader)) {
    imaging::PictureBudget budget = imaging::kKitBudget;
    imaging::MatPicture out;
    std::string error;
    const bool ok =
        reader == Reader::kKitStored
            ? imaging::DecodeToMat(picture.bytes, imaging::Channels::kAsStored, budget, out, &error)
        : KitReadsInColour(imaging::SniffFormat(picture.bytes))
            ? imaging::DecodeLikeOpenCvColour(picture.bytes, budget, out, &error)
            : imaging::DecodeToMat(picture.bytes, imaging::Channels::kBgr, budget, out, &error);
    return ok ? "" : error.empty() ? "refused" : error;
  }
  unsigned char* pixels = nullptr;
  int width = 0, height = 0, mode = 0, dpi = 0;
  const int format =
      LoaderFormat(picture.bytes) == facematch::kFormatTiff
          ? facematch::load_image_file(picture.path.c_str(), &pixels, &width, &height, &mode, &dpi,
                                       LoaderMode(reader))
          : facematch::load_image_memory(&pixels, &width, &height, &mode, &dpi, LoaderMode(reader),
                                         picture.bytes.data(), static_cast<int>(picture.bytes.size()));
  facematch::free_image(&pixels);
  return format != facematch::kFormatNone ? "" : "refused";
}

std::vector<Reader> ReadersOf(const Picture& picture) {
  std::vector<Reader> readers;
  if (imaging::SniffFormat(picture.bytes) != imaging::Format::kUnknown)
    readers.insert(readers.end(), {Reader::kKitStored, Reader::kKitColour});
  const int loader = LoaderFormat(picture.bytes);
  if (loader != facematch::kFormatNone) readers.push_back(Reader::kLoaderAuto);
  if (loader != facematch::kFormatNone && HasAlpha(picture.name)) readers.push_back(Reader::kLoaderAlpha);
  return readers;
}

// TIFF's compressions are held each to its kind (decode_times.h): the kind beside the format's name.
std::string CodingName(bool tiff, int coding) {
  if (!tiff) return "";
  switch (imaging::detail::TiffCodingOf(coding)) {
    case imaging::detail::TiffCoding::kPlain: return "-plain";
    case imaging::detail::TiffCoding::kFax: return "-fax";
    case imaging::detail::TiffCoding::kJpeg: return "-jpeg";
    case imaging::detail::TiffCoding::kZstd: return "-zstd";
    case imaging::detail::TiffCoding::kLzma: return "-lzma";
  }
  return "";
}

Row Measured(Reader reader, Picture& picture) {
  Row row{reader, &picture, "", MeasureInChild(reader, picture)};
  if (!picture.width && row.m.ok) picture.width = row.m.width, picture.height = row.m.height;
  const std::uint64_t input = picture.input;
  if (IsKit(reader)) {
    const imaging::Format format = imaging::SniffFormat(picture.bytes);
    row.format = imaging::detail::FormatTag(format) + CodingName(format == imaging::Format::kTiff, row.m.coding);
    row.table = imaging::detail::KitNsPerPictureByte(format, row.m.coding);
    row.headerAllowance = imaging::detail::kKitTimes.Header(input);
    row.allowance = row.m.said ? imaging::detail::kKitTimes.Picture(input, row.table, row.m.said) : row.headerAllowance;
  } else {
    const int format = LoaderFormat(picture.bytes);
    row.format = LoaderFormatName(format) + CodingName(format == facematch::kFormatTiff, row.m.coding);
    row.table = facematch::LoaderNsPerPictureByte(format, row.m.coding);
    row.headerAllowance = facematch::kLoaderTimes.Header(input);
    row.allowance = row.m.said ? facematch::kLoaderTimes.Picture(input, row.table, row.m.said) : row.headerAllowance;
  }
  return row;
}

void PrintRow(const Row& r) {
  const Picture& p = *r.picture;
  const std::string size = std::to_string(p.width) + "x" + std::to_string(p.height);
  if (!r.m.ok) {
    std::printf("%-12s %-32s %-10s %10zu   not read (%.1f ms)\n", kReaderNames[static_cast<int>(r.reader)],
                p.name.c_str(), size.c_str(), static_cast<std::size_t>(p.input), r.m.cpu * 1e3);
    return;
  }
  const double nsPerByte = r.m.said ? r.m.cpu * 1e9 / static_cast<double>(r.m.said) : 0;
  char said[32] = "";
  if (r.m.said != r.m.made)
    std::snprintf(said, sizeof said, "%.2f", r.m.made ? double(r.m.said) / double(r.m.made) : 0.0);
  std::printf("%-12s %-32s %-10s %10zu %11llu %9.2f %8.2f %8.1f %9.1f %8.2f %s\n",
              kReaderNames[static_cast<int>(r.reader)], p.name.c_str(), size.c_str(),
              static_cast<std::size_t>(p.input), static_cast<unsigned long long>(r.m.said), r.m.cpu * 1e3,
              r.m.header >= 0 ? r.m.header * 1e3 : 0.0, nsPerByte, r.allowance * 1e3, r.allowance / r.m.cpu,
              said);
  std::fflush(stdout);
}

std::string CaseName(const Row& r) {
  return std::string(kReaderNames[static_cast<int>(r.reader)]) + " " + r.picture->name + " " +
         std::to_string(r.picture->width) + "x" + std::to_string(r.picture->height);
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// The small pictures whose median time is a format's fixed cost.
bool Small(const Row& r) {
  return r.picture->width == testing_support::fixture_detail::kWidth &&
         r.picture->height == testing_support::fixture_detail::kHeight;
}
// Large enough for the time a picture byte to show; the WSQ reference pictures are all of
// fingerprint size. The others are small pictures, which the fixed part pays for.
bool Large(const Row& r) {
  return std::uint64_t(r.picture->width) * r.picture->height >= kLargePixels || r.format == "wsq";
}

// Each format's figures against the table: the most a picture byte takes at large sizes, whole and
// beyond the format's fixed cost (the median time of its small pictures, which the fixed part
// pays), the largest small picture, and the time to the picture's size beyond the small pictures'
// a byte of input (of large inputs).
void Summarise(const std::vector<Row>& rows, bool kit) {
  struct Figures {
    std::vector<double> smallCpu, smallHeader;
    double rawNs = 0, ns = 0, smallMost = 0, headerNs = 0, table = 0;
    std::string nsCase, smallCase, headerCase;
  };
  std::map<std::string, Figures> figures;
  std::vector<double> allSmallCpu, allSmallHeader;
  for (const Row& r : rows) {
    if (IsKit(r.reader) != kit || !r.m.ok) continue;
    Figures& f = figures[r.format];
    f.table = std::max(f.table, r.table);
    if (Small(r)) {
      f.smallCpu.push_back(r.m.cpu), allSmallCpu.push_back(r.m.cpu);
      f.smallHeader.push_back(std::max(r.m.header, 0.0)), allSmallHeader.push_back(std::max(r.m.header, 0.0));
    }
    if (!Large(r) && r.m.cpu > f.smallMost) f.smallMost = r.m.cpu, f.smallCase = CaseName(r);
  }
  double leastHeadroom = 1e9, mostHeadroom = 0, leastHeaderHeadroom = 1e9, smallMost = 0;
  std::string leastCase, leastHeaderCase;
  for (const Row& r : rows) {
    if (IsKit(r.reader) != kit || !r.m.ok) continue;
    Figures& f = figures[r.format];
    const double fixed = Median(f.smallCpu.empty() ? allSmallCpu : f.smallCpu);
    const double fixedHeader = Median(f.smallHeader.empty() ? allSmallHeader : f.smallHeader);
    if (Large(r) && r.m.said) {
      const double bytes = static_cast<double>(r.m.said);
      f.rawNs = std::max(f.rawNs, r.m.cpu * 1e9 / bytes);
      const double ns = (r.m.cpu - fixed) * 1e9 / bytes;
      if (ns > f.ns) f.ns = ns, f.nsCase = CaseName(r);
    }
    if (Large(r) && r.m.header >= 0 && r.picture->input >= kLargeInput) {
      const double ns = (r.m.header - fixedHeader) * 1e9 / static_cast<double>(r.picture->input);
      if (ns > f.headerNs) f.headerNs = ns, f.headerCase = CaseName(r);
    }
    if (!Large(r)) smallMost = std::max(smallMost, r.m.cpu);
    const double headroom = r.allowance / r.m.cpu;
    if (headroom < leastHeadroom) leastHeadroom = headroom, leastCase = CaseName(r);
    mostHeadroom = std::max(mostHeadroom, headroom);
    if (r.m.header > 0 && r.headerAllowance / r.m.header < leastHeaderHeadroom)
      leastHeaderHeadroom = r.headerAllowance / r.m.header, leastHeaderCase = CaseName(r);
  }
  const confined::TimeAllowance& times = kit ? imaging::detail::kKitTimes : facematch::kLoaderTimes;
  std::printf(
      "\n%s: fixed part %.0f ms (largest small picture %.2f ms), %.1f ns an input byte, margin %.1f\n",
      kit ? "kit (kitdecode)" : "loader (facedecode)", times.fixedSeconds * 1e3, smallMost * 1e3,
      times.nsPerInputByte, times.margin);
  std::printf("%-10s %8s %8s %8s  %-46s %8s %8s  %-44s %8s %s\n", "format", "ns/B", "beyond", "table",
              "slowest beyond the fixed cost (>= 1024x768)", "small ms", "most ms", "largest small picture",
              "hdr ns/in", "slowest to its size, beyond the small ones");
  for (const auto& [format, f] : figures) {
    const double table = f.table;
    std::printf("%-10s %8.1f %8.1f %8.1f  %-46s %8.2f %8.2f  %-44s %8.2f %s\n", format.c_str(), f.rawNs, f.ns,
                table, f.nsCase.c_str(), Median(f.smallCpu) * 1e3, f.smallMost * 1e3, f.smallCase.c_str(),
                f.headerNs, f.headerCase.c_str());
  }
  std::printf("headroom (allowance / time) of every picture read: %.2f to %.2f; least: %s\n", leastHeadroom,
              mostHeadroom, leastCase.c_str());
  std::printf("headroom to the picture's size: least %.2f (%s)\n", leastHeaderHeadroom,
              leastHeaderCase.c_str());
}

// The machine is shared: its load stretches the processor time of every case.
void PrintLoad(const char* label) {
  char text[128] = "?\n";
  if (std::FILE* load = std::fopen("/proc/loadavg", "r")) {
    if (!std::fgets(text, sizeof text, load)) std::snprintf(text, sizeof text, "?\n");
    std::fclose(load);
  }
  std::printf("%s%s", label, text);
}

bool Wanted(const std::string& name, const std::string& only) {
  return only.empty() || name.find(only) != std::string::npos;
}

// What each size takes, to keep a run within minutes: JPEG 2000 (slow to make and to read) goes to
// the sizes but the largest, its JP2 forms (read as the code streams are) to 1024 x 768; the largest
// takes the fast formats without their slowest makes (PNM text, 16-bit, LZMA).
bool WantedAtSize(const std::string& name, std::size_t size, std::size_t sizes) {
  const bool jpeg2000 = name.starts_with("j2k/") || name.starts_with("jp2/");
  if (size + 1 == sizes && sizes > 1)
    return !jpeg2000 && name.find("-text") == std::string::npos && name.find("-16") == std::string::npos &&
           name.find("lzma") == std::string::npos;
  return !name.starts_with("jp2/") || size < 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string only, sizesText = "67x45,1024x768,2048x1536,4096x3072", wsqDir = DECODE_TIMES_WSQ_DIR;
  bool faces = true, camera = false;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    const bool value = i + 1 < argc;
    if (flag == "--only" && value)
      only = argv[++i];
    else if (flag == "--sizes" && value)
      sizesText = argv[++i];
    else if (flag == "--wsq" && value)
      wsqDir = argv[++i];
    else if (flag == "--no-faces")
      faces = false;
    else if (flag == "--camera")
      camera = true;
    else
      return std::fprintf(stderr,
                          "usage: %s [--sizes WxH,...] [--only TEXT] [--no-faces] [--camera] [--wsq DIR]\n",
                          argv[0]),
             2;
  }
  std::vector<std::pair<int, int>> sizes;
  for (std::size_t at = 0; at < sizesText.size();) {
    const std::size_t end = std::min(sizesText.find(',', at), sizesText.size());
    int w = 0, h = 0;
    if (std::sscanf(sizesText.substr(at, end - at).c_str(), "%dx%d", &w, &h) != 2 || w < 2 || h < 2)
      return std::fprintf(stderr, "bad size list %s\n", sizesText.c_str()), 2;
    sizes.emplace_back(w, h);
    at = end + 1;
  }
  char folder[] = "/tmp/decode-times-XXXXXX";
  if (!mkdtemp(folder)) return 2;
  const auto started = std::chrono::steady_clock::now();
  PrintLoad("machine load at the start: ");

  // The picture groups, made one group at a time: each size, then the camera pictures and WSQ.
  struct Group {
    std::string label;
    std::function<std::vector<PictureFixture>()> make;
    int width = 0, height = 0;
  };
  std::vector<Group> groups;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const auto [w, h] = sizes[i];
    groups.push_back({std::to_string(w) + "x" + std::to_string(h),
                      [w, h, i, count = sizes.size(), only] {
                        return testing_support::PictureFixtures(w, h, [&](const std::string& name) {
                          return Wanted(name, only) && WantedAtSize(name, i, count);
                        });
                      },
                      w, h});
  }
  if (camera)
    groups.push_back({"camera", [only] {
                        std::vector<PictureFixture> out;
                        if (Wanted("jpeg/camera-13mp-progressive", only))
                          out.push_back(testing_support::CameraPhotoJpeg());
                        if (Wanted("j2k/two-sided-page", only))
                          out.push_back(testing_support::TwoSidedPageJ2k());
                        return out;
                      }});
  // Pictures at a reader's bounds that the readers' tests read, beside the ordinary ones: a TIFF of
  // as many strips as the kit takes, one row each (the kit's reader spends some microseconds on each).
  groups.push_back({"bounds", [only] {
                      std::vector<PictureFixture> out;
                      const std::string strips = "tiff/one-row-strips-at-the-bound";
                      if (Wanted(strips, only))
                        out.push_back(
                            {strips, testing_support::TiffOfStrips(
                                         2, static_cast<std::uint32_t>(imaging::detail::kMaxTiffChunks))});
                      return out;
                    }});
  groups.push_back({"wsq", [wsqDir, only] {
                      std::vector<PictureFixture> out;
                      std::error_code failed;
                      for (const auto& entry : std::filesystem::directory_iterator(wsqDir, failed)) {
                        if (entry.path().extension() != ".wsq" ||
                            !Wanted("wsq/" + entry.path().stem().string(), only))
                          continue;
                        std::ifstream file(entry.path(), std::ios::binary);
                        out.push_back({"wsq/" + entry.path().stem().string(),
                                       PictureBytes(std::istreambuf_iterator<char>(file), {})});
                      }
                      return out;
                    }});

  std::printf("%-12s %-32s %-10s %10s %11s %9s %8s %8s %9s %8s %s\n", "reader", "picture", "size", "input",
              "picture B", "cpu ms", "hdr ms", "ns/B", "allow ms", "headroom", "said/made");
  std::vector<Row> rows;
  std::vector<std::string> refusals, unread;
  std::vector<std::unique_ptr<Picture>> kept;  // the rows point at them
  bool warmedUp = false;
  // Each group is made while the one before is read through the faces, which is not timed, and
  // never while a case is: the children are forked from this thread alone.
  const auto makeGroup = [&groups](std::size_t g) {
    return std::async(std::launch::async, [&groups, g] {
      const auto start = std::chrono::steady_clock::now();
      std::vector<PictureFixture> fixtures = groups[g].make();
      std::fprintf(stderr, "%s: %zu pictures made in %.1f s\n", groups[g].label.c_str(), fixtures.size(),
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      return fixtures;
    });
  };
  std::future<std::vector<PictureFixture>> next = makeGroup(0);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const Group& group = groups[g];
    std::vector<PictureFixture> fixtures = next.get();
    std::vector<Picture*> pictures;
    for (PictureFixture& fixture : fixtures) {
      auto picture = std::make_unique<Picture>();
      picture->name = fixture.name;
      picture->bytes = std::move(fixture.bytes);
      picture->input = picture->bytes.size();
      if (picture->bytes.empty()) {
        refusals.push_back(picture->name + " " + group.label + ": not made");
        continue;
      }
      picture->width = group.width, picture->height = group.height;  // else the size the first reader read
      std::string name = picture->name;
      std::replace(name.begin(), name.end(), '/', '_');
      picture->path = std::string(folder) + "/" + name + "-" + group.label;
      std::ofstream(picture->path, std::ios::binary)
          .write(reinterpret_cast<const char*>(picture->bytes.data()),
                 static_cast<std::streamsize>(picture->bytes.size()));
      pictures.push_back(picture.get());
      kept.push_back(std::move(picture));
    }
    // The loader's first (before the kit's warm-up, as facedecode has none), then the kit's.
    for (const bool kit : {false, true}) {
      if (kit && !warmedUp) {
        // As kitdecode's server is once idle: its own decoders warmed up, OpenCV's codecs loaded.
        imaging::detail::WarmUpKitDecoders();
        imaging::detail::WhenKitServerIdle();
        warmedUp = true;
      }
      for (Picture* picture : pictures)
        for (Reader reader : ReadersOf(*picture)) {
          if (IsKit(reader) != kit) continue;
          rows.push_back(Measured(reader, *picture));
          PrintRow(rows.back());
          if (!rows.back().m.ok) unread.push_back(CaseName(rows.back()));
        }
    }
    if (g + 1 < groups.size()) next = makeGroup(g + 1);
    if (faces)
      for (const Row& row : rows) {
        if (row.picture->path.empty() || !row.m.ok) continue;
        if (std::find(pictures.begin(), pictures.end(), row.picture) == pictures.end()) continue;
        const std::string why = ThroughFace(row.reader, *row.picture);
        if (!why.empty()) refusals.push_back(CaseName(row) + ": " + why);
      }
    // The bytes are no longer needed; the rows keep the names and sizes.
    for (Picture* picture : pictures) {
      std::filesystem::remove(picture->path);
      PictureBytes().swap(picture->bytes);
    }
  }
  Summarise(rows, true);
  Summarise(rows, false);
  std::printf("\nnot read by their own reader (not a time limit): %zu\n", unread.size());
  for (const std::string& u : unread) std::printf("  %s\n", u.c_str());
  std::printf("refused by a real face though read here: %zu%s\n", refusals.size(),
              faces ? "" : " (faces not asked)");
  for (const std::string& r : refusals) std::printf("  %s\n", r.c_str());
  PrintLoad("machine load at the end: ");
  std::printf("run time %.0f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  std::filesystem::remove_all(folder);
  return refusals.empty() ? 0 : 1;
}
