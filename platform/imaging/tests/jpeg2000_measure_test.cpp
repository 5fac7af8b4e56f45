// The JPEG 2000 measure against OpenJPEG itself: pictures of every kind it counts are decoded by the
// library in a child process and the child's peak resident growth is held against the count.
#include "platform/imaging/jpeg2000_measure.h"
#include "platform/imaging/opj_memory.h"

#include <gtest/gtest.h>
#include <openjpeg.h>
#include <sys/wait.h>
#include <malloc.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "platform/imaging/image_kit.h"
#include "platform/imaging/picture_mat.h"
#include "testing/declared_pictures.h"
#include "testing/jpeg2000_open.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testing_support::CodedStream;
using testing_support::CodingStyle;


// The peak resident growth (bytes) of a child that decodes the bytes; -1 when it did not decode.
long long DecodedGrowth(const Bytes& bytes) {
  const testing_support::ChildDecode run = testing_support::DecodeInChild(bytes);
  return run.ended && run.decoded ? run.growthBytes : -1;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // redzones and shadow memory stand beside every allocation
#else
constexpr bool kSanitized = false;
#endif

// What OpenJPEG holds for each kind of picture the measure counts is never more than the count
// (beyond a page or two of noise), and the count is not far above it.
TEST(Jpeg2000Measure, CountsWhatOpenJpegHolds) {
  if (kSanitized) GTEST_SKIP() << "resident sizes are the sanitizers' here";
  const CodingStyle plain, samples = testing_support::SamplePrecincts();
  const CodingStyle blocks4{0, 2, 2, {}, 1, 0}, levels5{5, 6, 6, {}, 1, 0}, layers{0, 5, 5, {0x55}, 300, 0};
  const CodingStyle mixed{2, 6, 6, {0x00, 0x11, 0x21}, 1, 0};
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"one-sample precincts", CodedStream(256, 256, 1, samples)},
      {"one-sample precincts from the tile part's header", CodedStream(256, 256, 1, plain, &samples)},
      {"precincts of one to four samples over two levels", CodedStream(384, 256, 2, mixed)},
      {"code-blocks of 4 x 4", CodedStream(1024, 768, 1, blocks4)},
      {"five levels, three components", CodedStream(1500, 1000, 3, levels5)},
      {"300 layers", CodedStream(512, 512, 1, layers)},
      {"255 palette columns", testing_support::PalettedJp2(CodedStream(256, 256, 1, plain), 256, 256, 255)},
      {"25 tiles", testing_support::DeclaredCodeStream({1000, 1000, 0, 0, 200, 200, 0, 0}, 3)},
      {"tiles off the picture's corner",
       testing_support::DeclaredCodeStream({1100, 900, 100, 50, 256, 256, 20, 10}, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    imaging::Jpeg2000Cost cost;
    imaging::Jpeg2000Check check = imaging::Jpeg2000Check::kUnreadable;
    ASSERT_TRUE(testing_support::OpenJpeg2000(c.bytes, false, &cost, &check));
    ASSERT_EQ(check, imaging::Jpeg2000Check::kFits);
    const long long real = DecodedGrowth(c.bytes);
    ASSERT_GT(real, 0);
    const long long count = static_cast<long long>(cost.libraryBytes);
    EXPECT_LE(real, count + (2 << 20)) << "count " << count;
    EXPECT_LE(count, 2 * real + (8 << 20)) << "count " << count;
  }
}

// The measure's refusals: what the library would set up past the bounds, and the work.
TEST(Jpeg2000Measure, RefusesTilesAndWorkPastTheirCaps) {
  const CodingStyle plain, samples = testing_support::SamplePrecincts();
  struct Case {
    const char* what;
    Bytes bytes;
    imaging::Jpeg2000Check grid, measured;
  } cases[] = {
      {"one-sample precincts of 1024 x 1024", CodedStream(1024, 1024, 1, samples),
       imaging::Jpeg2000Check::kFits, imaging::Jpeg2000Check::kFits},
      {"one-sample precincts of 1100 x 1100", CodedStream(1100, 1100, 1, samples),
       imaging::Jpeg2000Check::kFits, imaging::Jpeg2000Check::kTooMuchWork},
      {"the same from the tile part's header", CodedStream(1100, 1100, 1, plain, &samples),
       imaging::Jpeg2000Check::kFits, imaging::Jpeg2000Check::kTooMuchWork},
      {"2000 layers of 1024 precincts", CodedStream(1024, 1024, 1, CodingStyle{0, 5, 5, {0x55}, 2000, 0}),
       imaging::Jpeg2000Check::kFits, imaging::Jpeg2000Check::kFits},
      {"the same walked in 31 progressions",
       CodedStream(1024, 1024, 1, CodingStyle{0, 5, 5, {0x55}, 2000, 31}), imaging::Jpeg2000Check::kFits,
       imaging::Jpeg2000Check::kTooMuchWork},
      {"4097 tiles", testing_support::DeclaredCodeStream(4097, 1, 1, 1, 1),
       imaging::Jpeg2000Check::kTooManyTiles, imaging::Jpeg2000Check::kTooManyTiles},
      {"16 components in 1025 tiles", testing_support::DeclaredCodeStream({1025, 1, 0, 0, 1, 1, 0, 0}, 16),
       imaging::Jpeg2000Check::kTooManyTiles, imaging::Jpeg2000Check::kTooManyTiles},
      {"a JP2 file without its code stream", Bytes{0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A},
       imaging::Jpeg2000Check::kUnreadable, imaging::Jpeg2000Check::kUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(imaging::Jpeg2000TilesFit(c.bytes), c.grid);
    if (c.grid != imaging::Jpeg2000Check::kFits) continue;
    imaging::Jpeg2000Cost cost;
    imaging::Jpeg2000Check check = imaging::Jpeg2000Check::kUnreadable;
    ASSERT_TRUE(testing_support::OpenJpeg2000(c.bytes, false, &cost, &check));
    EXPECT_EQ(check, c.measured) << "work " << cost.work;
  }
}

// JP2 files and code streams read to the pixels OpenCV's imdecode gives them, palettes included,
// in colour and as stored.
TEST(Jpeg2000Measure, PicturesWithinTheBoundsReadAsOpenCvReadsThem) {
  cv::Mat colour(67, 93, CV_8UC3), grey(81, 69, CV_8UC1),
      deep(73, 71, CV_16UC1);  // five levels need 32 a side
  cv::randu(colour, 0, 256), cv::randu(grey, 0, 256), cv::randu(deep, 0, 65536);
  std::vector<std::pair<const char*, Bytes>> pictures;
  for (const auto& [what, mat] :
       {std::pair<const char*, cv::Mat>{"colour", colour}, {"grey", grey}, {"16-bit grey", deep}}) {
    std::vector<uchar> jp2;
    ASSERT_TRUE(cv::imencode(".jp2", mat, jp2));
    pictures.push_back({what, Bytes(jp2.begin(), jp2.end())});
  }
  const CodingStyle plain;
  pictures.push_back({"a grey index into three palette columns",
                      testing_support::PalettedJp2(CodedStream(64, 48, 1, plain), 64, 48, 3)});
  for (const auto& [what, bytes] : pictures) {
    SCOPED_TRACE(what);
    const cv::Mat raw(1, static_cast<int>(bytes.size()), CV_8U, const_cast<std::uint8_t*>(bytes.data()));
    imaging::PictureBudget budget = imaging::kKitBudget;
    imaging::MatPicture out;
    std::string error;
    ASSERT_TRUE(imaging::DecodeLikeOpenCvColour(bytes, budget, out, &error)) << error;
    const cv::Mat expected = cv::imdecode(raw, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    ASSERT_EQ(out.pixels.size(), expected.size());
    EXPECT_EQ(cv::norm(out.pixels, expected, cv::NORM_INF), 0);
    imaging::Image stored;
    ASSERT_TRUE(imaging::Decode(bytes, stored, imaging::Channels::kAsStored, &error)) << error;
    EXPECT_EQ(stored.width, expected.cols);
  }
}

}  // namespace
