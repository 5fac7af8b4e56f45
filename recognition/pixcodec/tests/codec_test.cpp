#include "recognition/pixcodec/codec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/declared_pictures.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace {

// A small picture whose every byte differs, so channel swaps and shifts show.
std::vector<unsigned char> Pattern(int w, int h) {
  std::vector<unsigned char> pixels(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7 % 251);
  return pixels;
}

im_image Over(std::vector<unsigned char>& pixels, int w, int h, int format = YQ_BGR) {
  return im_image{pixels.data(), format, w, h};
}

TEST(PixcodecCoding, PngFileRoundTripKeepsPixelsAndRgbSwapsChannels) {
  testing_support::TempDir dir;
  auto pixels = Pattern(5, 3);
  im_image picture = Over(pixels, 5, 3);
  const std::string path = dir / "p.png";
  ASSERT_EQ(pixcodec::Encode(&picture, 0, const_cast<char*>(path.c_str()), nullptr), IM_OK);

  im_image bgr{nullptr, YQ_BGR, 0, 0};
  ASSERT_EQ(pixcodec::Decode(path.c_str(), -1, &bgr), IM_OK);
  ASSERT_EQ(bgr.width, 5);
  ASSERT_EQ(bgr.height, 3);
  EXPECT_EQ(0, std::memcmp(bgr.data, pixels.data(), pixels.size()));

  im_image rgb{nullptr, YQ_RGB, 0, 0};
  ASSERT_EQ(pixcodec::Decode(path.c_str(), -1, &rgb), IM_OK);
  auto* p = static_cast<unsigned char*>(rgb.data);
  EXPECT_EQ(p[0], pixels[2]);
  EXPECT_EQ(p[1], pixels[1]);
  EXPECT_EQ(p[2], pixels[0]);
  pixcodec::Free(bgr.data);
  pixcodec::Free(rgb.data);
}

// Encoding reads the caller's picture and never writes it: a red-green-blue picture encoded twice,
// to memory or to a file, reads back as it was each time.
TEST(PixcodecCoding, EncodingLeavesTheCallersPixelsAlone) {
  testing_support::TempDir dir;
  const std::string path = dir / "p.png";
  // Smooth shades, red rising to the right, green downwards, blue constant: JPEG keeps them close.
  std::vector<unsigned char> pixels;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) pixels.insert(pixels.end(), {static_cast<unsigned char>(40 + 10 * x),
                                                              static_cast<unsigned char>(60 + 8 * y), 30});
  const auto original = pixels;
  im_image picture = Over(pixels, 16, 8, YQ_RGB);
  for (const bool toMemory : {true, false}) {
    SCOPED_TRACE(toMemory ? "memory" : "file");
    for (int round = 0; round < 2; ++round) {
      unsigned char* bytes = nullptr;
      int length = 0;
      ASSERT_EQ(toMemory ? im_encode(&picture, 100, &bytes, &length)
                         : im_encode(&picture, 0, const_cast<char*>(path.c_str()), nullptr),
                IM_OK);
      EXPECT_EQ(pixels, original) << "round " << round;
      im_image back{nullptr, YQ_RGB, 0, 0};
      ASSERT_EQ(toMemory ? im_decode(bytes, length, &back) : im_decode(path.c_str(), -1, &back), IM_OK);
      const auto* p = static_cast<const unsigned char*>(back.data);
      for (std::size_t i = 0; i < original.size(); ++i)
        ASSERT_NEAR(p[i], original[i], toMemory ? 12 : 0) << "round " << round << ", byte " << i;
      im_free(back.data);
      im_free(bytes);
    }
  }
}

TEST(PixcodecCoding, JpegBufferDecodesFromMemory) {
  std::vector<unsigned char> pixels(40 * 30 * 3, 200);
  im_image picture = Over(pixels, 40, 30);
  unsigned char* bytes = nullptr;
  int length = 0;
  ASSERT_EQ(pixcodec::Encode(&picture, 80, &bytes, &length), IM_OK);
  ASSERT_GT(length, 4);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xD8);

  im_image back{nullptr, YQ_BGR, 0, 0};
  ASSERT_EQ(pixcodec::Decode(bytes, length, &back), IM_OK);
  EXPECT_EQ(back.width, 40);
  EXPECT_EQ(back.height, 30);
  EXPECT_NEAR(static_cast<unsigned char*>(back.data)[0], 200, 3);
  pixcodec::Free(back.data);
  pixcodec::Free(bytes);
}

TEST(PixcodecCoding, FailuresLeaveTheOutputAlone) {
  testing_support::TempDir dir;
  const unsigned char garbage[] = {1, 2, 3, 4, 5};
  int marker = 0;
  im_image out{&marker, YQ_BGR, 7, 9};
  EXPECT_EQ(pixcodec::Decode(garbage, 0, &out), IM_EARGUMENT);
  EXPECT_EQ(pixcodec::Decode(garbage, -2, &out), IM_EARGUMENT);
  EXPECT_EQ(pixcodec::Decode(garbage, sizeof garbage, &out), IM_EDECODE);
  EXPECT_EQ(pixcodec::Decode((dir / "missing.png").c_str(), -1, &out), IM_EDECODE);
  out.format = 5;
  EXPECT_EQ(pixcodec::Decode(garbage, sizeof garbage, &out), IM_EFORMAT);
  EXPECT_EQ(out.data, &marker);
  EXPECT_EQ(out.width, 7);
  EXPECT_EQ(out.height, 9);

  std::vector<unsigned char> pixels(12, 1);
  im_image picture = Over(pixels, 2, 2);
  const std::string unwritable = dir / "no/such/folder/x.png";
  EXPECT_EQ(pixcodec::Encode(&picture, 0, const_cast<char*>(unwritable.c_str()), nullptr), IM_EENCODE);
  const std::string unknown = dir / "x.unknownext";
  EXPECT_EQ(pixcodec::Encode(&picture, 0, const_cast<char*>(unknown.c_str()), nullptr), IM_EENCODE);
  im_image u16{pixels.data(), IM_FORMAT_U16, 2, 2};
  unsigned char* bytes = nullptr;
  int length = 0;
  EXPECT_EQ(pixcodec::Encode(&u16, 80, &bytes, &length), IM_EFORMAT);
  im_image empty{nullptr, YQ_BGR, 2, 2};
  EXPECT_EQ(pixcodec::Encode(&empty, 80, &bytes, &length), IM_EARGUMENT);
  EXPECT_EQ(bytes, nullptr);
}

// Every picture's header is checked before its decoder allocates for it: files and buffers that
// declare more than pixcodec decodes (2^28 pixels, or 1 GiB for the decoder's buffers and the copy
// handed out) are refused, as is a whole, valid picture of 16385 x 16385 pixels, and a small PNG
// under texts that inflate to gigabytes is read without them; the next call decodes.
TEST(PixcodecCoding, PicturesDeclaringMoreThanTheBoundAreRefusedBeforeDecoding) {
  testing_support::TempDir dir;
  std::vector<testing_support::DeclaredPicture> pictures = testing_support::HostilePictures();
  // Whole pictures up to the largest the budget takes decode for real: the bench measures them.
  std::erase_if(pictures, [](const auto& p) { return p.name.find(", whole") != std::string::npos; });
  // One bit a pixel, every row filtered and zero: a few kilobytes that decode for real.
  const uLong side = 16385, row = 1 + (side + 7) / 8;
  std::vector<Bytef> raw(row * side, 0), packed(compressBound(raw.size()));
  uLongf size = packed.size();
  ASSERT_EQ(compress2(packed.data(), &size, raw.data(), raw.size(), 9), Z_OK);
  packed.resize(size);
  pictures.push_back({"png 16385x16385 grey, 1 bit, whole", testing_support::DeclaredPng(side, side, 0, 1, packed)});
  std::vector<unsigned char> pixels(40 * 30 * 3, 90);
  im_image small = Over(pixels, 40, 30);
  unsigned char* good = nullptr;
  int goodLength = 0;
  ASSERT_EQ(im_encode(&small, 90, &good, &goodLength), IM_OK);
  for (const auto& [name, bytes] : pictures) {
    SCOPED_TRACE(name);
    const std::string path = dir / "picture";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // A small picture under metadata that is left unread decodes; every other is refused.
    const bool metadata = name.find("texts") != std::string::npos;
    for (const int length : {static_cast<int>(bytes.size()), -1}) {
      im_image out{nullptr, YQ_BGR, 0, 0};
      const void* data = length == -1 ? static_cast<const void*>(path.c_str()) : bytes.data();
      EXPECT_EQ(im_decode(data, length, &out), metadata ? IM_OK : IM_EDECODE);
      EXPECT_EQ(out.width, metadata ? 16 : 0);
      im_free(out.data);
    }
    im_image out{nullptr, YQ_BGR, 0, 0};
    ASSERT_EQ(im_decode(good, goodLength, &out), IM_OK);
    EXPECT_EQ(out.width, 40);
    im_free(out.data);
  }
  im_free(good);
}

TEST(PixcodecCoding, GreyMasksAreWrittenAsPictures) {
  testing_support::TempDir dir;
  std::vector<unsigned char> mask{0, 255, 255, 0};
  im_image picture{mask.data(), IM_FORMAT_GRAY, 2, 2};
  const std::string path = dir / "m.png";
  ASSERT_EQ(pixcodec::Encode(&picture, 0, const_cast<char*>(path.c_str()), nullptr), IM_OK);
  im_image back{nullptr, YQ_BGR, 0, 0};
  ASSERT_EQ(pixcodec::Decode(path.c_str(), -1, &back), IM_OK);
  auto* p = static_cast<unsigned char*>(back.data);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[3], 255);
  EXPECT_EQ(p[4], 255);
  pixcodec::Free(back.data);
}

TEST(PixcodecCoefficients, RowMajorSourceToDestination) {
  const im_pointf src[3] = {{0, 0}, {10, 0}, {0, 20}};
  const im_pointf dst[3] = {{5, 7}, {25, 7}, {5, 47}};  // scale 2, then shift (5, 7)
  im_affine_coeffs affine{};
  ASSERT_EQ(pixcodec::AffineCoeffs(src, dst, 3, &affine), IM_OK);
  const double expected[6] = {2, 0, 5, 0, 2, 7};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(affine.a[i], expected[i], 1e-9) << i;
  EXPECT_EQ(pixcodec::AffineCoeffs(src, dst, 4, &affine), IM_EARGUMENT);

  const im_pointf quad[4] = {{10, 10}, {50, 12}, {48, 40}, {12, 38}};
  const im_pointf rect[4] = {{0, 0}, {99, 0}, {99, 49}, {0, 49}};
  im_perspective_coeffs h{};
  ASSERT_EQ(pixcodec::PerspectiveCoeffs(quad, rect, &h), IM_OK);
  for (int i = 0; i < 4; ++i) {
    const double w = h.a[6] * quad[i].x + h.a[7] * quad[i].y + h.a[8];
    EXPECT_NEAR((h.a[0] * quad[i].x + h.a[1] * quad[i].y + h.a[2]) / w, rect[i].x, 1e-4);
    EXPECT_NEAR((h.a[3] * quad[i].x + h.a[4] * quad[i].y + h.a[5]) / w, rect[i].y, 1e-4);
  }
}

TEST(PixcodecWarp, KeepsThePreFillWhereTheSourceEnds) {
  std::vector<unsigned char> pixels(4 * 4 * 3, 10);
  im_image src = Over(pixels, 4, 4);
  std::vector<unsigned char> canvas(8 * 8 * 3, 255);
  im_image dst = Over(canvas, 8, 8);
  const im_affine_coeffs identity{{1, 0, 0, 0, 1, 0}};
  ASSERT_EQ(pixcodec::AffineTransform(&src, &identity, &dst), IM_OK);
  EXPECT_EQ(canvas[(1 * 8 + 1) * 3], 10);  // inside the source
  EXPECT_EQ(canvas[(6 * 8 + 6) * 3], 255);  // beyond it: the caller's fill
  EXPECT_EQ(canvas[(1 * 8 + 7) * 3 + 2], 255);

  std::fill(canvas.begin(), canvas.end(), 255);
  const im_perspective_coeffs shift{{1, 0, 4, 0, 1, 4, 0, 0, 1}};
  ASSERT_EQ(pixcodec::PerspectiveTransform(&src, &shift, &dst), IM_OK);
  EXPECT_EQ(canvas[(1 * 8 + 1) * 3], 255);
  EXPECT_EQ(canvas[(5 * 8 + 5) * 3], 10);

  im_image grey{pixels.data(), IM_FORMAT_GRAY, 4, 4};
  EXPECT_EQ(pixcodec::AffineTransform(&grey, &identity, &dst), IM_EARGUMENT);  // formats differ
  const im_affine_coeffs broken{{NAN, 0, 0, 0, 1, 0}};
  EXPECT_EQ(pixcodec::AffineTransform(&src, &broken, &dst), IM_EWARP);
}

// A caller of libpixcodec.so sees the im_ functions and nothing else: none of the C++ of what is
// linked into it (the image kit's header check, OpenCV glue) can be bound to by name.
TEST(PixcodecLibrary, ExportsTheImFunctionsOnly) {
  testing_support::TempDir dir;
  testing_support::ChildProcess nm;
  ASSERT_TRUE(nm.Start("/usr/bin/nm", {"-D", "--defined-only", PIXCODEC_LIBRARY}, dir.path(), dir / "symbols"));
  ASSERT_EQ(nm.Wait(std::chrono::seconds(30)), 0) << testing_support::ReadFile(dir / "symbols");
  std::istringstream lines(testing_support::ReadFile(dir / "symbols"));
  std::set<std::string> exported;
  for (std::string line; std::getline(lines, line);) exported.insert(line.substr(line.find_last_of(' ') + 1));
  const std::set<std::string> faces = {"im_affine_coeffs_pts", "im_affine_coeffs_pts_n", "im_affine_transform",
                                       "im_decode",            "im_encode",              "im_error_text",
                                       "im_free",              "im_perspective_coeffs_pts4", "im_transform"};
  EXPECT_EQ(exported, faces);
}

}  // namespace
