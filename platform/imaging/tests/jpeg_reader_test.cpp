// The kit's JPEG reader against OpenCV's imdecode on the same bytes, and libjpeg held to the limits
// the kit and facematch set on it.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include <jerror.h>

#include "platform/imaging/decoders.h"
#include "platform/imaging/image_kit.h"
#include "platform/imaging/jpeg_limits.h"
#include "platform/imaging/picture_mat.h"
#include "testing/declared_pictures.h"
#include "testing/jpeg_samples.h"

namespace {

using imaging::detail::CvRead;
using testing_support::JpegCoding;
using testing_support::WriteJpeg;
using Bytes = std::vector<std::uint8_t>;

Bytes Cut(Bytes bytes, double part) {
  bytes.resize(static_cast<std::size_t>(bytes.size() * part));
  return bytes;
}

Bytes WithoutEnd(Bytes bytes) {
  bytes.resize(bytes.size() - 2);
  return bytes;
}

JpegCoding Coding(auto change) {
  JpegCoding coding;
  change(coding);
  return coding;
}

struct Sample {
  const char* what;
  Bytes bytes;
};

std::vector<Sample> Samples() {
  return {
      {"baseline 4:2:0", WriteJpeg(96, 64, {})},
      {"baseline 4:2:2", WriteJpeg(96, 64, Coding([](JpegCoding& c) { c.lumaV = 1; }))},
      {"baseline 4:4:4", WriteJpeg(96, 64, Coding([](JpegCoding& c) { c.lumaH = c.lumaV = 1; }))},
      {"baseline 4:4:0", WriteJpeg(96, 64, Coding([](JpegCoding& c) { c.lumaH = 1; }))},
      {"grey", WriteJpeg(96, 64, Coding([](JpegCoding& c) { c.components = 1; }))},
      {"optimised tables", WriteJpeg(96, 64, Coding([](JpegCoding& c) { c.optimize = true; }))},
      {"no tables (motion JPEG)", WriteJpeg(96, 64, Coding([](JpegCoding& c) { c.leaveOutTables = true; }))},
      {"progressive", WriteJpeg(96, 64, Coding([](JpegCoding& c) { c.progressive = true; }))},
      {"progressive grey", WriteJpeg(96, 64, Coding([](JpegCoding& c) { c.progressive = true, c.components = 1; }))},
      {"progressive, successive approximation",
       WriteJpeg(96, 64, Coding([](JpegCoding& c) { c.progressive = true, c.script = testing_support::ApproximationScript(); }))},
      {"progressive, mozjpeg's kind",
       WriteJpeg(96, 64, Coding([](JpegCoding& c) { c.progressive = true, c.script = testing_support::MozjpegStyleScript(); }))},
      {"arithmetic", WriteJpeg(96, 64, Coding([](JpegCoding& c) { c.arithmetic = true; }))},
      {"arithmetic progressive", WriteJpeg(96, 64, Coding([](JpegCoding& c) { c.arithmetic = c.progressive = true; }))},
      {"restart markers", WriteJpeg(96, 64, Coding([](JpegCoding& c) { c.restartInterval = 2; }))},
      {"progressive with restart markers",
       WriteJpeg(96, 64, Coding([](JpegCoding& c) { c.progressive = true, c.restartInterval = 1; }))},
      {"EXIF orientation 6", WriteJpeg(96, 64, Coding([](JpegCoding& c) { c.app1 = testing_support::ExifOrientation(6); }))},
      {"CMYK (Adobe)", WriteJpeg(40, 24, Coding([](JpegCoding& c) { c.components = 4, c.lumaH = c.lumaV = 1; }))},
      {"YCCK (Adobe)", WriteJpeg(40, 24, Coding([](JpegCoding& c) { c.components = 4, c.ycck = true; }))},
      {"CMYK progressive", WriteJpeg(40, 24, Coding([](JpegCoding& c) { c.components = 4, c.progressive = true; }))},
      {"odd size 4:2:0", WriteJpeg(37, 23, {})},
      {"odd size 4:4:4", WriteJpeg(1, 17, Coding([](JpegCoding& c) { c.lumaH = c.lumaV = 1; }))},
      {"odd size progressive", WriteJpeg(53, 9, Coding([](JpegCoding& c) { c.progressive = true; }))},
      // imdecode hands the last row read out again for the rows the data does not reach.
      {"truncated baseline", Cut(WriteJpeg(96, 64, {}), 0.6)},
      {"truncated grey", Cut(WriteJpeg(96, 64, Coding([](JpegCoding& c) { c.components = 1; })), 0.5)},
      {"truncated CMYK", Cut(WriteJpeg(40, 48, Coding([](JpegCoding& c) { c.components = 4; })), 0.7)},
      // Refused by both.
      {"truncated progressive", Cut(WriteJpeg(96, 64, Coding([](JpegCoding& c) { c.progressive = true; })), 0.6)},
      {"progressive without its end", WithoutEnd(WriteJpeg(96, 64, Coding([](JpegCoding& c) { c.progressive = true; })))},
      {"header only", Cut(WriteJpeg(96, 64, {}), 0.1)},
      {"two bytes", {0xFF, 0xD8}},
      {"no third marker byte", [] {
         Bytes b = WriteJpeg(8, 8, {});
         b[2] = 0x00;
         return b;
       }()},
      // Scans without data: libjpeg takes every block as zero; a progressive picture without
      // Huffman tables is refused (libjpeg supplies them to a sequential one alone).
      {"progressive, empty scans", testing_support::ScannedJpeg({40, 24, 3, 12})},
      {"progressive, empty scans, no tables", [] {
         Bytes b = testing_support::ScannedJpeg({40, 24, 1, 5});
         const std::size_t dht = 2 + 69 + 13;  // SOI, DQT, SOF
         b.erase(b.begin() + dht, b.begin() + dht + 2 + 0x26);
         return b;
       }()},
      {"arithmetic, empty scans", testing_support::ScannedJpeg({24, 40, 1, 9, true, 1})},
  };
}

// Every coding mode reads to exactly imdecode's pixels (its channels, its rows), in colour and as
// stored, and what the reader fails imdecode fails too; the picture stays held in the budget and
// nothing else does.
TEST(JpegReader, ReadsExactlyWhatImdecodeReads) {
  for (const Sample& sample : Samples()) {
    SCOPED_TRACE(sample.what);
    for (CvRead read : {CvRead::kColour, CvRead::kUnchanged}) {
      SCOPED_TRACE(read == CvRead::kColour ? "colour" : "as stored");
      const int flags = read == CvRead::kColour ? cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION : cv::IMREAD_UNCHANGED;
      const cv::Mat theirs = cv::imdecode(sample.bytes, flags);
      imaging::PictureBudget budget = imaging::kKitBudget;
      {
        imaging::MatPicture ours;
        std::string error;
        const bool read_ok = imaging::detail::DecodeJpeg(sample.bytes, read, budget, ours, &error);
        ASSERT_EQ(read_ok, !theirs.empty()) << error;
        if (!read_ok) {
          EXPECT_EQ(error, "not a picture");
          EXPECT_EQ(budget.left(), imaging::kKitBudget.maxBytes());
          continue;
        }
        ASSERT_EQ(ours.pixels.type(), theirs.type());
        ASSERT_EQ(ours.pixels.size(), theirs.size());
        EXPECT_EQ(cv::norm(ours.pixels, theirs, cv::NORM_INF), 0);
        EXPECT_EQ(imaging::kKitBudget.maxBytes() - budget.left(), ours.pixels.total() * ours.pixels.elemSize());
      }
      EXPECT_EQ(budget.left(), imaging::kKitBudget.maxBytes());
    }
  }
}

// libjpeg through the limits alone, as facematch uses them.
struct Decompressor {
  Bytes bytes;
  jpeg_decompress_struct info{};
  struct {
    jpeg_error_mgr base;
    std::jmp_buf jump;
  } errors{};
  imaging::jpeg_limits::ScanWatch watch;
  std::vector<std::uint8_t> row;
  int code = 0;  // libjpeg's message when it ended the decode
  // From the header, before libjpeg lets go of it.
  std::uint64_t blocks = 0, counted = 0;
  bool keeps = false;

  explicit Decompressor(Bytes file) : bytes(std::move(file)) {
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = [](j_common_ptr common) {
      std::longjmp(reinterpret_cast<decltype(errors)*>(common->err)->jump, 1);
    };
    errors.base.emit_message = [](j_common_ptr, int) {};
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  }
  ~Decompressor() { jpeg_destroy_decompress(&info); }
};

// Reads the header, sets the limits with libraryBytes (or what LibraryBytes says), decodes;
// false when libjpeg or the watch ended the decode.
bool DecodeWithin(Decompressor& d, long long libraryBytes = -1) {
  if (setjmp(d.errors.jump)) {
    d.code = d.errors.base.msg_code;
    return false;
  }
  jpeg_read_header(&d.info, TRUE);
  d.blocks = imaging::jpeg_limits::PictureBlocks(d.info);
  d.counted = imaging::jpeg_limits::LibraryBytes(d.info);
  d.keeps = imaging::jpeg_limits::KeepsCoefficients(d.info);
  d.watch.Install(d.info, libraryBytes < 0 ? imaging::jpeg_limits::LibraryBytes(d.info)
                                           : static_cast<std::uint64_t>(libraryBytes));
  jpeg_start_decompress(&d.info);
  d.row.resize(static_cast<std::size_t>(d.info.output_width) * d.info.output_components);
  while (d.info.output_scanline < d.info.output_height) {
    JSAMPROW at = d.row.data();
    jpeg_read_scanlines(&d.info, &at, 1);
  }
  jpeg_finish_decompress(&d.info);
  return true;
}

// libjpeg itself refuses (it has no backing store) coefficient arrays past the memory taken for it:
// what LibraryBytes counts covers all libjpeg holds when it sets up the arrays, for every shape of
// sampling, and a count short of the arrays is refused before any scan is read. (Arrays no taller
// than the rows libjpeg works on at once it always keeps: they are a few block rows of the width.)
TEST(JpegLimits, LibjpegRefusesCoefficientsPastWhatWasTaken) {
  const Bytes pictures[] = {
      WriteJpeg(1000, 600, Coding([](JpegCoding& c) { c.progressive = true; })),
      WriteJpeg(999, 601, Coding([](JpegCoding& c) { c.progressive = true, c.lumaH = 1; })),
      WriteJpeg(640, 480, Coding([](JpegCoding& c) { c.progressive = true, c.components = 1; })),
      WriteJpeg(300, 200, Coding([](JpegCoding& c) { c.progressive = true, c.components = 4, c.lumaH = c.lumaV = 1; })),
      WriteJpeg(4000, 300, Coding([](JpegCoding& c) { c.progressive = c.arithmetic = true, c.lumaH = c.lumaV = 1; })),
  };
  for (const Bytes& bytes : pictures) {
    std::uint64_t coefficients = 0, counted = 0;
    {
      Decompressor d(bytes);
      ASSERT_TRUE(DecodeWithin(d));
      ASSERT_TRUE(d.keeps);
      coefficients = d.blocks * sizeof(JBLOCK);
      counted = d.counted;
      EXPECT_GT(counted, coefficients);
    }
    Decompressor d(bytes);
    EXPECT_FALSE(DecodeWithin(d, static_cast<long long>(counted - coefficients / 2)));
    EXPECT_EQ(d.code, JERR_NO_BACKING_STORE);
    EXPECT_EQ(d.watch.scans(), 0);  // refused before the first scan was read
  }
}

// Every progression encoders write passes the watch with room to spare; scans past kMaxScans, or
// work past kWalks walks of the picture, end the decode at the scan that passes.
TEST(JpegLimits, EncodersProgressionsPassAndEndlessScansEnd) {
  const std::vector<jpeg_scan_info> scripts[] = {{}, testing_support::ApproximationScript(),
                                                  testing_support::MozjpegStyleScript()};
  for (int components : {1, 3}) {
    for (const auto& script : scripts) {
      if (components == 1 && !script.empty()) continue;
      for (bool arithmetic : {false, true}) {
        const Bytes bytes = WriteJpeg(203, 101, Coding([&](JpegCoding& c) {
          c.components = components, c.progressive = true, c.script = script, c.arithmetic = arithmetic;
        }));
        Decompressor d(bytes);
        ASSERT_TRUE(DecodeWithin(d));
        EXPECT_FALSE(d.watch.ended());
        EXPECT_LE(d.watch.work(), d.blocks * imaging::jpeg_limits::kWalks);
      }
    }
  }
  {  // a small picture: the scans' count
    Decompressor d(testing_support::ScannedJpeg({16, 16, 1, imaging::jpeg_limits::kMaxScans + 40}));
    EXPECT_FALSE(DecodeWithin(d));
    EXPECT_TRUE(d.watch.ended());
    EXPECT_EQ(d.watch.scans(), imaging::jpeg_limits::kMaxScans + 1);
  }
  {  // a large one: the walks (each scan walks 2048 x 2048 / 64 blocks)
    Decompressor d(testing_support::ScannedJpeg({2048, 2048, 1, imaging::jpeg_limits::kMaxScans}));
    EXPECT_FALSE(DecodeWithin(d));
    EXPECT_TRUE(d.watch.ended());
    EXPECT_EQ(d.watch.scans(), static_cast<int>(imaging::jpeg_limits::kWalks) + 1);
  }
  // The most scans of empty-scan files the readers let through, as the bench and the tests count
  // them, pass; one more ends.
  for (const testing_support::ScannedJpegShape& shape :
       {testing_support::ScannedJpegShape{2048, 2048, 4}, testing_support::ScannedJpegShape{2048, 2048, 1},
        testing_support::ScannedJpegShape{2048, 2048, 3, 1, true, 1, true}}) {
    testing_support::ScannedJpegShape accepted = shape;
    accepted.scans = testing_support::AcceptedScans(shape);
    Decompressor d(testing_support::ScannedJpeg(accepted));
    EXPECT_TRUE(DecodeWithin(d));
    EXPECT_EQ(d.watch.scans(), accepted.scans);
    ++accepted.scans;
    Decompressor more(testing_support::ScannedJpeg(accepted));
    EXPECT_FALSE(DecodeWithin(more));
    EXPECT_TRUE(more.watch.ended());
  }
  {  // restarts count: an arithmetic-coded scan restarting at every block
    Decompressor d(testing_support::ScannedJpeg({2048, 2048, 1, imaging::jpeg_limits::kMaxScans, true, 1}));
    EXPECT_FALSE(DecodeWithin(d));
    EXPECT_EQ(d.watch.scans(), static_cast<int>(imaging::jpeg_limits::kWalks / (1 + imaging::jpeg_limits::kRestartWork)) + 1);
  }
}

// Files of thousands of scans without data are ended (imaging::Decode's refusal of every one is in
// the kit's table of hostile pictures) with nothing left held, the next picture reads, and a
// picture of many legitimate scans still reads to imdecode's pixels.
TEST(JpegReader, ScanFloodsAreEndedAndTheNextPictureReads) {
  const Bytes good = WriteJpeg(64, 48, Coding([](JpegCoding& c) { c.progressive = true, c.script = testing_support::ApproximationScript(); }));
  const cv::Mat theirs = cv::imdecode(good, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
  for (const auto& [name, bytes] : testing_support::HostilePictures()) {
    if (name.rfind("jpeg ", 0) != 0 || name.find(" scans") == std::string::npos || name.find("CMYK") != std::string::npos)
      continue;
    SCOPED_TRACE(name);
    imaging::PictureBudget budget = imaging::kKitBudget;
    imaging::MatPicture picture;
    std::string error;
    EXPECT_FALSE(imaging::DecodeLikeOpenCvColour(bytes, budget, picture, &error));
    EXPECT_EQ(error, "jpeg: too many scans");
    EXPECT_TRUE(picture.pixels.empty());
    EXPECT_EQ(budget.left(), imaging::kKitBudget.maxBytes());
    imaging::Image out;
    ASSERT_TRUE(imaging::Decode(good, out, imaging::Channels::kBgr, &error)) << error;
    EXPECT_EQ(cv::norm(cv::Mat(48, 64, CV_8UC3, out.pixels.data()), theirs, cv::NORM_INF), 0);
  }
}

}  // namespace
