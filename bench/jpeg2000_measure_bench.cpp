// What OpenJPEG really holds and how long it works on JPEG 2000 pictures of every kind the image
// kit's measure counts (one-sample precincts, small code-blocks, palettes, layers, tiles, a camera
// page), against the measure's count: each decode runs in a child process of its own, its growth
// is the peak resident size beyond what the child held before it decoded.
//
//   jpeg2000_measure_bench [--only TEXT]
//   jpeg2000_measure_bench --accepts palette|precincts|tile-part SIDE...
//     whether the image kit (DecodeToMat in colour) and facematch's loader read a picture of that
//     kind of SIDE x SIDE: how the largest pictures the bounds still accept were found.
#include <openjpeg.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/imaging/jpeg2000_measure.h"
#include "platform/imaging/opj_memory.h"
#include "platform/imaging/picture_mat.h"
#include "recognition/facematch/image_loader.h"
#include "testing/declared_pictures.h"
#include "testing/jpeg2000_open.h"

namespace {

using testing_support::CodingStyle;
using Bytes = std::vector<std::uint8_t>;


struct Run {
  double ms = 0;
  double cpuMs = 0;  // the child's processor time, which other work on the machine disturbs less
  double growthMb = 0;
  bool decoded = false;
};

Run DecodeInChild(const Bytes& bytes) {
  const testing_support::ChildDecode child = testing_support::DecodeInChild(bytes);
  Run r;
  r.cpuMs = child.cpuMs;
  if (child.ended) r.ms = child.ms, r.growthMb = child.growthBytes / 1048576.0, r.decoded = child.decoded;
  return r;
}

struct Case {
  std::string name;
  Bytes bytes;
};

std::vector<Case> Cases() {
  using testing_support::CodedStream;
  using testing_support::PalettedJp2;
  const CodingStyle plain, samples = testing_support::SamplePrecincts();
  const CodingStyle blocks4{0, 2, 2, {}, 1, 0};        // 4 x 4 code-blocks
  const CodingStyle levels5{5, 6, 6, {}, 1, 0};        // five wavelet levels
  const CodingStyle layers{0, 5, 5, {0x55}, 2000, 0};  // 32 x 32 precincts, 2000 layers
  const CodingStyle precincts2{2, 6, 6, {0x00, 0x11, 0x11},
                               1, 0};  // two levels, precincts of one and two samples
  std::vector<Case> all;
  for (std::uint32_t side : {256u, 512u, 1024u, 1400u, 1448u, 2048u})
    all.push_back({"one-sample precincts " + std::to_string(side), CodedStream(side, side, 1, samples)});
  all.push_back({"one-sample precincts in the tile part 1024", CodedStream(1024, 1024, 1, plain, &samples)});
  all.push_back({"precincts of 1-2 samples, 2 levels 1024", CodedStream(1024, 1024, 1, precincts2)});
  for (std::uint32_t side : {1024u, 2048u, 4096u})
    all.push_back({"4x4 code-blocks " + std::to_string(side), CodedStream(side, side, 1, blocks4)});
  all.push_back({"five levels 4096, 3 components", CodedStream(4096, 4096, 3, levels5)});
  all.push_back({"2000 layers of 32x32 precincts 1024", CodedStream(1024, 1024, 1, layers)});
  all.push_back(
      {"the same in 8 progressions", CodedStream(1024, 1024, 1, CodingStyle{0, 5, 5, {0x55}, 2000, 8})});
  for (std::uint32_t side : {256u, 512u, 1024u})
    all.push_back({"255 palette columns " + std::to_string(side),
                   PalettedJp2(CodedStream(side, side, 1, plain), side, side, 255)});
  all.push_back({"3 palette columns 2048", PalettedJp2(CodedStream(2048, 2048, 1, plain), 2048, 2048, 3)});
  all.push_back({"camera page 4208x6240x3", CodedStream(4208, 6240, 3, plain)});
  all.push_back({"64 tiles of 512", testing_support::DeclaredCodeStream(4096, 4096, 1, 512, 512)});
  for (const auto& [name, bytes] : testing_support::HostilePictures())
    if (name.rfind("j", 0) == 0) all.push_back({"hostile: " + name, bytes});
  return all;
}

}  // namespace

Bytes OfKind(const std::string& kind, std::uint32_t side) {
  const CodingStyle plain, samples = testing_support::SamplePrecincts();
  if (kind == "palette")
    return testing_support::PalettedJp2(testing_support::CodedStream(side, side, 1, plain), side, side, 255);
  if (kind == "precincts") return testing_support::CodedStream(side, side, 1, samples);
  return testing_support::CodedStream(side, side, 1, plain, &samples);
}

int Accepts(int argc, char** argv) {
  const std::string kind = argv[2];
  for (int i = 3; i < argc; ++i) {
    const std::uint32_t side = static_cast<std::uint32_t>(std::atoi(argv[i]));
    const Bytes bytes = OfKind(kind, side);
    imaging::PictureBudget budget = imaging::kKitBudget;
    imaging::MatPicture out;
    std::string error;
    const bool kit = imaging::DecodeToMat(bytes, imaging::Channels::kBgr, budget, out, &error);
    out = imaging::MatPicture{};
    unsigned char* pixels = nullptr;
    int width = 0, height = 0, mode = 0, dpi = 0;
    const bool face =
        facematch::load_image_memory(&pixels, &width, &height, &mode, &dpi, facematch::kRequestAuto,
                                     bytes.data(), static_cast<int>(bytes.size())) != 0;
    facematch::free_image(&pixels);
    std::printf("%s %u: kit %s%s, facematch %s\n", kind.c_str(), side,
                kit ? "reads it" : "refuses: ", kit ? "" : error.c_str(), face ? "reads it" : "refuses");
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--accepts") return Accepts(argc, argv);
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--only") only = argv[i + 1];
  std::printf("%-52s %8s %10s %10s %10s %6s %9s %9s %s\n", "picture", "bytes", "count MB", "real MB",
              "real/count", "Mwork", "ms", "cpu ms", "");
  for (const Case& c : Cases()) {
    if (!only.empty() && c.name.find(only) == std::string::npos) continue;
    imaging::Jpeg2000Cost cost;
    imaging::Jpeg2000Check check = imaging::Jpeg2000Check::kUnreadable;
    if (imaging::Jpeg2000TilesFit(c.bytes) != imaging::Jpeg2000Check::kFits ||
        !testing_support::OpenJpeg2000(c.bytes, false, &cost, &check)) {
      std::printf("%-52s %8zu refused before the count\n", c.name.c_str(), c.bytes.size());
      continue;
    }
    const double count = cost.libraryBytes / 1048576.0;
    // Pictures beyond what this machine should be asked for are counted, not decoded.
    const bool decode = cost.libraryBytes < (std::uint64_t{6} << 30);
    const Run r = decode ? DecodeInChild(c.bytes) : Run{};
    std::printf("%-52s %8zu %10.1f %10.1f %10.2f %6.2f %9.1f %9.1f %s%s\n", c.name.c_str(), c.bytes.size(),
                count, r.growthMb, r.growthMb / count, cost.work / 1e6, r.ms, r.cpuMs,
                imaging::Jpeg2000CheckText(check), decode ? (r.decoded ? "" : ", not decoded") : ", not run");
  }
  return 0;
}
