/*
 * Checks WSQ decoding both through the general image loader and by calling DecodeWsq directly. The
 * tests on the WsqReference fixture start from real WSQ files: they compare decoded pixels with
 * stored references, damage the bytes, or borrow tables from them to build new streams. They are
 * skipped when the data directory is absent, while the WsqDecoder tests build their own input and
 * run anyway. SmallWsq and BitWriter together form a minimal encoder for the restart marker test.
 */
#include "recognition/facematch/wsq_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "recognition/facematch/image_loader.h"
#include "recognition/facematch/tests/picture_fixtures.h"
#include "testing/declared_pictures.h"

namespace facematch {
namespace {

using facematch_test::Bytes;

const std::string kData = WSQ_TESTDATA_DIR;

// Grey bytes of a binary PGM (P5, 8 bits).
bool ReadPgm(const std::string& path, int& w, int& h, Bytes& grey) {
  Bytes file = facematch_test::ReadFile(path);
  int max = 0, used = 0;
  // %n stores how many characters were read and does not count in the result, so a full match
  // returns 3. A header with comment lines does not match and is refused.
  if (std::sscanf(reinterpret_cast<const char*>(file.data()), "P5 %d %d %d%n", &w, &h, &max, &used) != 3 || max != 255)
    return false;
  // One whitespace byte separates the header from the pixels. "P5 375 526 255" is 14 characters,
  // so the pixels start at 15.
  const std::size_t start = static_cast<std::size_t>(used) + 1;
  if (file.size() < start + static_cast<std::size_t>(w) * h) return false;
  grey.assign(file.begin() + static_cast<std::ptrdiff_t>(start), file.begin() + static_cast<std::ptrdiff_t>(start) + w * h);
  return true;
}

// Grey bytes of a reference kept as PNG with R = G = B, read through the PNG reader.
bool ReadGreyPng(const std::string& path, int& w, int& h, Bytes& grey) {
  unsigned char* pixels = nullptr;
  int mode = 0, dpi = 0;
  // Asking for RGB fixes the layout at three bytes per pixel, which the loop below relies on.
  if (load_image_file(path.c_str(), &pixels, &w, &h, &mode, &dpi, kModeRgb) != kFormatPng) return false;
  grey.resize(static_cast<std::size_t>(w) * h);
  bool equal = true;
  for (std::size_t i = 0; i < grey.size(); ++i) {
    grey[i] = pixels[3 * i];
    // A single coloured pixel turns this false for good. The loop still runs on, so the buffer is
    // freed on one path before the result is returned.
    equal = equal && pixels[3 * i] == pixels[3 * i + 1] && pixels[3 * i] == pixels[3 * i + 2];
  }
  free_image(&pixels);
  return equal;
}

// Skipping in SetUp keeps the test body from running, so a machine without the reference files
// reports skips and not failures.
class WsqReference : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::is_directory(kData))
      GTEST_SKIP() << "no reference WSQ pictures at " << kData << ": the decoder is not checked against them";
  }
};

TEST_F(WsqReference, DecodesEveryReferencePixelForPixel) {
  struct Case {
    const char* wsq;
    const char* reference;
    int width, height, ppi;
  };
  const std::vector<Case> cases = {
      {"nist75_cmp00010.wsq", "nist75_cmp00010.pgm", 375, 526, 0},           // 9/7 filters
      {"nistnot79_cmp00010.wsq", "nistnot79_cmp00010.pgm", 375, 526, 0},     // even-length filters
      {"jnbis_sample.wsq", "jnbis_sample.png", 545, 622, 500},               // another encoder, comments
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wsq);
    int w = 0, h = 0;
    Bytes expected;
    const std::string reference = kData + "/" + c.reference;
    // Decides by file extension which reader supplies the expected pixels. A failed ASSERT leaves
    // the whole test, so the cases after it do not run.
    ASSERT_TRUE(reference.ends_with(".pgm") ? ReadPgm(reference, w, h, expected) : ReadGreyPng(reference, w, h, expected));
    ASSERT_EQ(w, c.width);
    ASSERT_EQ(h, c.height);

    unsigned char* pixels = nullptr;
    // mode and dpi start at -1 so that a value the loader never wrote can't pass for an expected 0
    // ppi.
    int width = 0, height = 0, mode = -1, dpi = -1;
    ASSERT_EQ(load_image_file((kData + "/" + c.wsq).c_str(), &pixels, &width, &height, &mode, &dpi, kRequestAuto),
              kFormatWsq);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    EXPECT_EQ(mode, kModeGrey);
    EXPECT_EQ(dpi, c.ppi);
    // Counting the mismatches gives one failure with a total, where a check per pixel could print
    // 375 * 526 = 197250 of them.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) differing += pixels[i] != expected[i] ? 1 : 0;
    EXPECT_EQ(differing, 0u);
    if (std::string(c.wsq) == "nist75_cmp00010.wsq") {
      // For a person to look at.
      facematch_test::Rgb picture{width, height, 1, Bytes(pixels, pixels + expected.size())};
      facematch_test::PngOptions grey;
      grey.colourType = 0;
      facematch_test::WriteFile(std::string(TEST_OUTPUT_DIR) + "/wsq_nist75_decoded.png", facematch_test::MakePng(picture, grey));
    }
    free_image(&pixels);
  }
}

TEST_F(WsqReference, MemoryAndColourRequests) {
  const Bytes wsq = facematch_test::ReadFile(kData + "/jnbis_sample.wsq");
  unsigned char* grey = nullptr;
  unsigned char* rgb = nullptr;
  int w = 0, h = 0, mode = 0, dpi = 0;
  ASSERT_EQ(load_image_memory(&grey, &w, &h, &mode, &dpi, kModeGreen, wsq.data(), static_cast<int>(wsq.size())), kFormatWsq);
  EXPECT_EQ(mode, kModeGrey);  // WSQ is grey whatever but RGB is asked
  ASSERT_EQ(load_image_memory(&rgb, &w, &h, &mode, &dpi, kModeRgb, wsq.data(), static_cast<int>(wsq.size())), kFormatWsq);
  EXPECT_EQ(mode, kModeRgb);
  // Compares a sample: 545 * 622 = 338990 pixels in steps of 997 make 341 checks. The step is no
  // multiple of the width, so the checks move across the columns.
  for (int i = 0; i < w * h; i += 997) {
    EXPECT_EQ(rgb[3 * i], grey[i]);
    EXPECT_EQ(rgb[3 * i + 2], grey[i]);
  }
  free_image(&grey);
  free_image(&rgb);
  // Without a buffer only the header is read.
  int rw = 0, rh = 0, rmode = -1, rdpi = -1;
  EXPECT_EQ(load_image_memory(nullptr, &rw, &rh, &rmode, &rdpi, kModeRgb, wsq.data(), static_cast<int>(wsq.size())), kFormatWsq);
  EXPECT_EQ(rw, 545);
  EXPECT_EQ(rh, 622);
  EXPECT_EQ(rmode, kModeGrey);
  EXPECT_EQ(rdpi, 500);
  // The frame header, which carries the size, lies beyond these 400 bytes, so even a header read
  // has nothing to report.
  const Bytes header(wsq.begin(), wsq.begin() + 400);  // comments and the first tables only
  EXPECT_EQ(load_image_memory(nullptr, &rw, &rh, &rmode, &rdpi, kRequestAuto, header.data(), 400), kFormatNone);
}

TEST_F(WsqReference, DamagedStreamsFailOrDecodeWithoutFault) {
  const Bytes wsq = facematch_test::ReadFile(kData + "/nist75_cmp00010.wsq");
  // A fixed seed makes the damage the same on each run, so a failure can be repeated.
  std::mt19937 random(33);
  int decoded = 0, refused = 0;
  // Cuts fall inside the leading segments, in the middle and just before the end. Either outcome
  // is accepted for them; what matters is that the decoder returns.
  for (std::size_t cut : {std::size_t{3}, std::size_t{40}, std::size_t{100}, std::size_t{500}, std::size_t{600},
                          wsq.size() / 2, wsq.size() - 3}) {
    WsqPicture picture;
    (DecodeWsq(wsq.data(), cut, picture) ? decoded : refused)++;
  }
  for (int round = 0; round < 12; ++round) {
    Bytes damaged = wsq;
    // The XOR value lies between 1 and 255, never 0, so each hit really changes the byte it lands
    // on.
    for (int k = 0; k < 4; ++k) damaged[random() % damaged.size()] ^= static_cast<unsigned char>(1 + random() % 255);
    WsqPicture picture;
    std::string error;
    // Damage may leave a stream that still decodes, so neither result is an error by itself.
    // Success must come with a pixel buffer that fits the reported size, and refusal with a
    // message.
    if (DecodeWsq(damaged.data(), damaged.size(), picture, &error)) {
      ++decoded;
      EXPECT_EQ(picture.pixels.size(), static_cast<std::size_t>(picture.width) * picture.height);
    } else {
      ++refused;
      EXPECT_FALSE(error.empty());
    }
  }
  // Guards against a decoder that accepts anything: some of the damaged streams have to be turned
  // down.
  EXPECT_GT(refused, 0);
}

TEST_F(WsqReference, TablesRedefinedAfterTheBlocksReadNoFurtherThanTheCodedData) {
  // The picture codes no coefficient for subbands 53 and 55 (their bin width is 0); a table after
  // the last block that gives them one must not make the decoder look for their coefficients.
  Bytes wsq = facematch_test::ReadFile(kData + "/jnbis_sample.wsq");
  std::size_t dqt = 0;
  while (dqt + 1 < wsq.size() && !(wsq[dqt] == 0xFF && wsq[dqt + 1] == 0xA5)) ++dqt;
  ASSERT_LT(dqt + 4, wsq.size());
  // The length is big-endian and counts its own two bytes but not the marker, so the copied table
  // is 2 + length bytes long.
  const std::size_t length = (wsq[dqt + 2] << 8) | wsq[dqt + 3];
  Bytes table(wsq.begin() + static_cast<std::ptrdiff_t>(dqt), wsq.begin() + static_cast<std::ptrdiff_t>(dqt + 2 + length));
  for (int band : {53, 55}) {
    // Skips the marker (2), the length (2) and the bin centre (3), then 6 bytes for each earlier
    // subband. Band 53 starts at 7 + 318 = 325 and band 55 at 337.
    const std::size_t at = 2 + 2 + 3 + 6 * static_cast<std::size_t>(band);
    // A scale byte of 1 moves the decimal point one place, so 0x1000 = 4096 reads as a bin width
    // of 409.6.
    table[at] = 1;
    table[at + 1] = 0x10;
    table[at + 2] = 0x00;
  }
  // The insertion below relies on the file ending in a two-byte marker: end - 2 is then after the
  // last block and before the end of the image.
  ASSERT_EQ(wsq[wsq.size() - 2], 0xFF);
  wsq.insert(wsq.end() - 2, table.begin(), table.end());
  WsqPicture picture;
  std::string error;
  EXPECT_TRUE(DecodeWsq(wsq.data(), wsq.size(), picture, &error)) << error;
  EXPECT_EQ(picture.width, 545);
}

// Bits to bytes, with 0xFF followed by a stuffed 0x00 as coded data needs.
class BitWriter {
 public:
  // Sends the lowest bits of value, highest first: Put(5, 3) appends 1, 0, 1. A byte is written
  // out as soon as its eighth bit arrives.
  void Put(unsigned value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      byte_ = static_cast<unsigned char>((byte_ << 1) | ((value >> i) & 1));
      if (++count_ == 8) Flush();
    }
  }
  // Fills the byte with 1s, then writes a restart marker.
  void Restart(int n) {
    while (count_ != 0) Put(1, 1);
    // The marker goes to out directly and not through Flush, which would put a 0x00 after its 0xFF
    // and turn it into data. Filling the byte first keeps the marker on a byte boundary.
    out.push_back(0xFF);
    // Restart markers cycle through B0 to B7.
    out.push_back(static_cast<unsigned char>(0xB0 + n % 8));
  }
  // Pads like Restart but adds no marker. On a byte boundary it writes nothing.
  void End() {
    while (count_ != 0) Put(1, 1);
  }
  Bytes out;

 private:
  void Flush() {
    out.push_back(byte_);
    if (byte_ == 0xFF) out.push_back(0x00);
    byte_ = 0;
    count_ = 0;
  }
  // The bits collected so far; between calls count_ is 0 to 7.
  unsigned char byte_ = 0;
  int count_ = 0;
};

// A small picture coded here with the reference file's filters and quantisation: each block holds
// +1, a run of five zeros and -1 (the rest of a block is zero); with restarts, a restart marker
// follows each of those symbols.
Bytes SmallWsq(const Bytes& reference, int width, int height, bool restarts) {
  // Copies a whole segment, marker and length included, from its first occurrence. The search has
  // no end check, so the reference must contain the marker.
  auto segment = [&](unsigned char marker) {
    std::size_t at = 0;
    while (!(reference[at] == 0xFF && reference[at + 1] == marker)) ++at;
    const std::size_t length = (reference[at + 2] << 8) | reference[at + 3];
    return Bytes(reference.begin() + static_cast<std::ptrdiff_t>(at),
                 reference.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
  };
  Bytes out = {0xFF, 0xA0};
  // Filters and quantisation are taken over unchanged and stand before the frame and the blocks
  // that depend on them.
  for (unsigned char marker : {0xA4, 0xA5}) {
    const Bytes s = segment(marker);
    out.insert(out.end(), s.begin(), s.end());
  }
  Bytes frame = segment(0xA2);
  // After the marker, the length and two single-byte fields, height is at bytes 6 and 7 and width
  // at 8 and 9, both big-endian. A height of 30 becomes 00 1E. The other frame values stay those
  // of the reference.
  frame[6] = static_cast<unsigned char>(height >> 8);
  frame[7] = static_cast<unsigned char>(height);
  frame[8] = static_cast<unsigned char>(width >> 8);
  frame[9] = static_cast<unsigned char>(width);
  out.insert(out.end(), frame.begin(), frame.end());
  // Table 0: four codes of 3 bits (000 +1, 001 -1, 010 a zero run in 16 bits, 011 one zero).
  Bytes table = {0xFF, 0xA6, 0x00, 0x17, 0x00};
  // Sixteen counts, one per code length, with 4 at length 3. Together with the length field (2),
  // the table number (1) and the four symbols they make the 0x17 = 23 declared above.
  for (int length = 1; length <= 16; ++length) table.push_back(length == 3 ? 4 : 0);
  // Codes are handed out in this order, so moving a symbol changes its bits. Small coefficients
  // are stored around 180: 181 is +1 and 179 is -1.
  for (unsigned char symbol : {181, 179, 106, 1}) table.push_back(symbol);
  out.insert(out.end(), table.begin(), table.end());
  // Counts on across the blocks, two markers in each, so the stream carries B0 to B5.
  int marker = 0;
  for (int block = 0; block < 3; ++block) {
    // Block header: marker, length 3 and the number of the table above.
    for (unsigned char b : {0xFF, 0xA3, 0x00, 0x03, 0x00}) out.push_back(b);
    BitWriter bits;
    bits.Put(0b000, 3);
    if (restarts) bits.Restart(marker++);
    bits.Put(0b010, 3);
    bits.Put(5, 16);
    if (restarts) bits.Restart(marker++);
    bits.Put(0b001, 3);
    // Without restarts a block is 25 bits, 000 010 0000000000000101 001, which pad to 08 00 14 FF;
    // the last byte then gets its stuffed 00. With restarts it is 1F FF B0 40 00 BF FF B1 3F.
    bits.End();
    out.insert(out.end(), bits.out.begin(), bits.out.end());
  }
  out.push_back(0xFF);
  out.push_back(0xA1);
  return out;
}

TEST_F(WsqReference, RestartMarkersBetweenSymbolsChangeNothing) {
  const Bytes reference = facematch_test::ReadFile(kData + "/nist75_cmp00010.wsq");
  // Even, odd and single-pixel sizes, since the subband split rounds differently for each.
  for (auto [w, h] : {std::pair{40, 30}, std::pair{37, 29}, std::pair{1, 1}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    WsqPicture plain, restarted;
    std::string error;
    const Bytes withoutRestarts = SmallWsq(reference, w, h, false);
    ASSERT_TRUE(DecodeWsq(withoutRestarts.data(), withoutRestarts.size(), plain, &error)) << error;
    const Bytes withRestarts = SmallWsq(reference, w, h, true);
    ASSERT_TRUE(DecodeWsq(withRestarts.data(), withRestarts.size(), restarted, &error)) << error;
    EXPECT_EQ(plain.width, w);
    EXPECT_EQ(plain.height, h);
    EXPECT_EQ(plain.pixels, restarted.pixels);
    // Two flat pictures would be equal whatever the markers did, so the coefficients must show up
    // as differing pixels. A single pixel has no contrast to check.
    if (w > 1) {
      EXPECT_NE(*std::min_element(plain.pixels.begin(), plain.pixels.end()),
                *std::max_element(plain.pixels.begin(), plain.pixels.end()));
    }
  }
}

TEST(WsqDecoder, RefusesNonsense) {
  const std::vector<Bytes> cases = {
      {},
      {0xFF, 0xA0},
      {0xFF, 0xA0, 0xFF, 0xA1},                          // no frame
      {0xFF, 0xA0, 0xFF, 0xA2, 0x00, 0x11, 0x00, 0xFF},  // short frame
      {0xFF, 0xD8, 0xFF, 0xA1},                          // not WSQ
  };
  // The empty case passes size 0 with a pointer that may be null. Each refusal has to explain
  // itself with a message.
  for (const Bytes& c : cases) {
    WsqPicture picture;
    std::string error;
    EXPECT_FALSE(DecodeWsq(c.data(), c.size(), picture, &error));
    EXPECT_FALSE(error.empty());
  }
}

// A later frame header replaces an earlier one: the size reported without pixels, the size checked
// against the call's bound and the size decoded are all the last one's.
TEST(WsqDecoder, TheLastFrameHeaderIsTheOneReportedCheckedAndDecoded) {
  // The frames differ in both dimensions, so a mix-up between first and last shows in either one.
  const Bytes wsq = testing_support::WsqOfFrames({{40, 30}, {300, 200}});
  const int length = static_cast<int>(wsq.size());
  int w = 0, h = 0, mode = -1, dpi = -1;
  EXPECT_EQ(load_image_memory(nullptr, &w, &h, &mode, &dpi, kRequestAuto, wsq.data(), length), kFormatWsq);
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 200);
  unsigned char* pixels = nullptr;
  ASSERT_EQ(load_image_memory(&pixels, &w, &h, &mode, &dpi, kRequestAuto, wsq.data(), length), kFormatWsq);
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 200);
  // Every one of the 60000 pixels must be mid-grey, which also shows the buffer was filled for the
  // larger frame.
  EXPECT_EQ(std::count(pixels, pixels + 300 * 200, 128), 300 * 200);
  free_image(&pixels);
  // The decoder checks each frame as it reads it, and takes its work before it allocates it.
  WsqPicture picture;
  std::string error;
  // One pixel short of the second frame's 60000, with ample bytes. The first frame, 40 * 30 = 1200
  // pixels, fits, so the refusal comes from the second.
  imaging::PictureBudget fewPixels{300 * 200 - 1, 1u << 30};
  EXPECT_FALSE(DecodeWsq(wsq.data(), wsq.size(), picture, &error, &fewPixels));
  EXPECT_EQ(error, "picture too large");
  // 240000 bytes would hold the finished 60000-byte picture but not the decoder's working memory
  // as well. After the refusal the budget must be back at its full amount.
  imaging::PictureBudget fewBytes{1u << 26, 300 * 200 * 4};
  EXPECT_FALSE(DecodeWsq(wsq.data(), wsq.size(), picture, &error, &fewBytes));
  EXPECT_EQ(fewBytes.left(), fewBytes.maxBytes());
  imaging::PictureBudget enough{1u << 26, 1u << 29};
  ASSERT_TRUE(DecodeWsq(wsq.data(), wsq.size(), picture, &error, &enough)) << error;
  // Working memory has been given back by now; just 300 * 200 = 60000 bytes remain charged.
  EXPECT_EQ(enough.maxBytes() - enough.left(), picture.pixels.size());  // the picture's bytes stay taken
}

}  // namespace
}  // namespace facematch
