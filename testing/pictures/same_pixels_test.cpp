// Every picture the readers read today reads to the same pixels through every face that reads it:
// the image kit's Decode (BGR and as stored), pixcodec's im_decode (BGR and RGB) and facematch's
// loader (from memory and from a file, in the automatic, RGB, grey and BGRA modes). The table
// holds a digest of what each face gives for each fixture (testing/picture_fixtures.h), or that it
// refuses the fixture, so a change to any decoder that alters a single pixel, the size, the mode or
// the resolution a face reports fails here.
//
// A run with SAME_PIXELS_PRINT=1 prints the table as it reads now, in this file's syntax, and
// writes the kit's BGR decode of every fixture as PNG into the build folder for a person to look
// at. A change meant to alter what a face gives takes its rows from such a run and says why. The
// refusals are held too: a face that starts reading a fixture changes its row on purpose.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/imaging/image_kit.h"
#include "recognition/facematch/image_loader.h"
#include "recognition/pixcodec/pixcodec.h"
#include "testing/picture_fixtures.h"
#include "testing/temp_dir.h"

namespace {

using testing_support::PictureBytes;
using testing_support::PictureFixture;

// The order is fixed by the rest of the code: each value indexes a Digests array, a column of the
// table and kFaceNames. The four memory faces and the four file faces must each stay together in
// the order of kFacematchRequests, because ReadThroughEveryFace reaches them as kMemoryAuto + i
// and kFileAuto + i. A face put in the middle shifts every column after it. kFaces stays last,
// since it is the count, 12.
enum Face {
  kKitBgr,
  kKitAsStored,
  kPixcodecBgr,
  kPixcodecRgb,
  kMemoryAuto,
  kMemoryRgb,
  kMemoryGrey,
  kMemoryBgra,
  kFileAuto,
  kFileRgb,
  kFileGrey,
  kFileBgra,
  kFaces
};

// In the order of Face, for the failure messages. The number after a facematch name is the request
// passed to the loader. The array size is fixed by kFaces, so a name left out would compile and
// leave a null pointer at the end.
constexpr const char* kFaceNames[kFaces] = {"kit BGR",
                                            "kit as stored",
                                            "pixcodec BGR",
                                            "pixcodec RGB",
                                            "facematch memory -1",
                                            "facematch memory 0",
                                            "facematch memory 2",
                                            "facematch memory -3",
                                            "facematch file -1",
                                            "facematch file 0",
                                            "facematch file 2",
                                            "facematch file -3"};
// Entry i belongs to faces kMemoryAuto + i and kFileAuto + i. For example i = 2 is request 2,
// stored under kMemoryGrey (6) and kFileGrey (10).
constexpr int kFacematchRequests[4] = {-1, 0, 2, -3};

// A face that answers no picture.
constexpr std::uint64_t kRefused = 0;

using Digests = std::array<std::uint64_t, kFaces>;

// One row, found by its fixture name, with its digests in the order of Face. A row written with
// fewer than 12 digests still compiles: the rest become 0, which is kRefused, so the faces at the
// end would be expected to refuse the fixture.
struct Expected {
  const char* fixture;
  Digests digests;
};

// 64-bit FNV-1a.
class Digest {
 public:
  // Takes the value as eight bytes, lowest first, by shifting, so the digest does not depend on
  // the machine's byte order. 258 goes in as 02 01 and six zeros, -1 as eight FF bytes. The fixed
  // width keeps neighbouring numbers apart: sizes 1 x 23 and 12 x 3 cannot feed the same bytes.
  Digest& Int(std::int64_t value) {
    for (int i = 0; i < 8; ++i) Byte(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
    return *this;
  }
  // The size itself is not hashed, so callers put the width and height in first. Otherwise the
  // same bytes laid out as a wider or a taller picture would give one digest.
  Digest& Bytes(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) Byte(data[i]);
    return *this;
  }
  std::uint64_t value() const { return hash_; }

 private:
  // The byte is mixed in before the multiplication, which is what makes this the 1a variant. The
  // product is meant to wrap at 64 bits, which unsigned arithmetic defines. Each step depends on
  // the hash so far, so two swapped pixels change the result.
  void Byte(std::uint8_t b) { hash_ = (hash_ ^ b) * 0x100000001B3ull; }
  std::uint64_t hash_ = 0xCBF29CE484222325ull;
};

// Besides the pixels, this covers the bilevel flag and the density, which pixcodec's digest has no
// part for. Two fixtures can therefore share a pixcodec digest and differ here, as png/rgb-8 and
// png/rgb-8-interlaced do. When keep is given it receives the decoded image, and on a refusal it
// is left as it was.
std::uint64_t KitDigest(const PictureBytes& bytes, imaging::Channels channels,
                        imaging::Image* keep = nullptr) {
  imaging::Image image;
  if (!imaging::Decode(bytes, image, channels)) return kRefused;
  Digest d;
  // The order of these calls is part of every digest in the table: moving, adding or dropping one
  // changes all the kit's rows, although no decoder has changed.
  d.Int(image.width).Int(image.height).Int(image.channels).Int(image.bilevel);
  d.Int(image.density.x).Int(image.density.y).Bytes(image.pixels.data(), image.pixels.size());
  // Moved only after the pixels are hashed, because the move may leave image without them. The
  // digest itself is already held in d.
  if (keep) *keep = std::move(image);
  return d.value();
}

// length -1: data is a file path.
std::uint64_t PixcodecDigest(const void* data, int length, int format) {
  // The wanted channel order goes in with the struct, and image.format is hashed as it stands
  // after the call. Where red, green and blue are equal the two orders give the same bytes, so for
  // a grey picture such as png/grey-8 it is the format value that sets its BGR and RGB digests
  // apart.
  im_image image{nullptr, format, 0, 0};
  if (im_decode(data, length, &image) != IM_OK) return kRefused;
  Digest d;
  d.Int(image.width).Int(image.height).Int(image.format);
  // Both formats asked for here have three bytes a pixel, and the rows are read as following each
  // other without padding. The cast comes first so that the whole product is worked out in size_t;
  // in int, a very large picture could overflow it.
  d.Bytes(static_cast<const std::uint8_t*>(image.data),
          static_cast<std::size_t>(image.width) * image.height * 3);
  // The buffer goes back to pixcodec's own im_free, and only after Digest has read it. Nothing of
  // the picture is needed after that, as d holds only the hash.
  im_free(image.data);
  return d.value();
}

// path null: from memory.
std::uint64_t FacematchDigest(const PictureBytes& bytes, const char* path, int request) {
  // The loader hands its buffer back through this pointer and reports the rest through the four
  // numbers. They start at zero so that the digest never depends on leftover stack contents.
  unsigned char* pixels = nullptr;
  int width = 0, height = 0, mode = 0, dpi = 0;
  // The two loaders take the same outputs in the same order, but the file loader has its source
  // first and the memory loader has it last. With a path, bytes is not used at all, so the file
  // must already hold the fixture. Either way the result is the format found, with kFormatNone for
  // a refusal.
  const int format = path ? facematch::load_image_file(path, &pixels, &width, &height, &mode, &dpi, request)
                          : facematch::load_image_memory(&pixels, &width, &height, &mode, &dpi, request,
                                                         bytes.data(), static_cast<int>(bytes.size()));
  // A refusal is told by the returned format and not by a null buffer. free_image is called on
  // this way out as well as on the ordinary one, so each call of a loader is paired with one
  // release.
  if (format == facematch::kFormatNone) {
    facematch::free_image(&pixels);
    return kRefused;
  }
  Digest d;
  // The format found is hashed too, so equal pixels read from a PNG and from a BMP give different
  // digests here. The mode is the one the loader reports, which need not be the one requested: for
  // jpeg/grey the requests -1, 2 and -3 all give one digest, and only request 0 gives another.
  d.Int(format).Int(width).Int(height).Int(mode).Int(dpi);
  // The length has to come from the mode reported and not from the request. A grey picture asked
  // for as BGRA comes back just as it does for the grey request, so a length worked out for BGRA
  // would run past the end of the buffer.
  d.Bytes(pixels, static_cast<std::size_t>(width) * height * facematch::BytesPerPixel(mode));
  facematch::free_image(&pixels);
  return d.value();
}

// Only the presence of the variable counts, not its value: SAME_PIXELS_PRINT=0 turns printing on
// as well. To turn it off, unset it.
bool Printing() { return std::getenv("SAME_PIXELS_PRINT") != nullptr; }

// The kit's BGR decode as PNG in the build folder.
void KeepForEyes(const std::string& fixture, const imaging::Image& image) {
  // Fixture names contain a slash, which in a file name would point into a subfolder that is not
  // created here. So jpeg/grey is written as jpeg_grey.png.
  std::string name = fixture;
  for (char& c : name)
    if (c == '/') c = '_';
  // SAME_PIXELS_PICTURE_DIR is a macro that the build has to define as a string; without it this
  // file does not compile.
  const std::string folder = std::string(SAME_PIXELS_PICTURE_DIR) + "/same_pixels";
  // Called for every picture kept. It does nothing when the folder is already there, so neither
  // the order of the tests nor an earlier run matters.
  std::filesystem::create_directories(folder);
  imaging::EncodeFile(image, imaging::Format::kPng, folder + "/" + name + ".png");
}

// Every face that reads a fixture; faces listed in `only` when given.
Digests ReadThroughEveryFace(const PictureFixture& fixture, const std::string& path,
                             const std::set<Face>& only = {}) {
  // An empty set means every face, so the default argument reads them all, and there is no way to
  // ask for none.
  auto wanted = [&](Face face) { return only.empty() || only.count(face) != 0; };
  // All slots start at 0, which is kRefused. In the result, a face that was not asked for looks
  // the same as one that refused the fixture, so a caller that passes `only` must look at just the
  // faces it named.
  Digests out{};
  imaging::Image kept;
  // The image is kept only when printing; otherwise KitDigest gets a null pointer and the decoded
  // picture goes away with the call.
  if (wanted(kKitBgr))
    out[kKitBgr] = KitDigest(fixture.bytes, imaging::Channels::kBgr, Printing() ? &kept : nullptr);
  if (wanted(kKitAsStored)) out[kKitAsStored] = KitDigest(fixture.bytes, imaging::Channels::kAsStored);
  const int length = static_cast<int>(fixture.bytes.size());
  if (wanted(kPixcodecBgr)) out[kPixcodecBgr] = PixcodecDigest(fixture.bytes.data(), length, YQ_BGR);
  if (wanted(kPixcodecRgb)) out[kPixcodecRgb] = PixcodecDigest(fixture.bytes.data(), length, YQ_RGB);
  // One round for each request, reading it from memory and then from the file. Round 3 asks for -3
  // and fills slots 7 and 11, kMemoryBgra and kFileBgra.
  for (int i = 0; i < 4; ++i) {
    if (wanted(static_cast<Face>(kMemoryAuto + i)))
      out[kMemoryAuto + i] = FacematchDigest(fixture.bytes, nullptr, kFacematchRequests[i]);
    // The file faces read whatever is at path now, so the caller must have written this fixture
    // there first. A file left from the fixture before would be hashed under the wrong name.
    if (wanted(static_cast<Face>(kFileAuto + i)))
      out[kFileAuto + i] = FacematchDigest(fixture.bytes, path.c_str(), kFacematchRequests[i]);
  }
  // kept is still empty when not printing, when the kit's BGR face was not asked for and when the
  // kit refused the fixture. In each of these cases there is no picture to write.
  if (!kept.empty()) KeepForEyes(fixture.name, kept);
  return out;
}

// Refusals are written by name, so that a printed row can be pasted into the table and a failure
// message reads as the table does.
std::string Hex(std::uint64_t digest) {
  if (digest == kRefused) return "kRefused";
  // Room enough for the longest text: two characters for 0x, sixteen digits and the closing zero
  // make 19.
  char text[24];
  // Padded to sixteen digits, so a digest with a leading zero, such as 0x02d60043cb36b546, keeps
  // the width of the others. The cast is there because uint64_t is unsigned long on some
  // platforms, while %llx takes unsigned long long.
  std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(digest));
  return text;
}

// One row of a table in this file's syntax, the faces four to a line.
template <std::size_t N>
std::string Row(const std::string& fixture, const std::array<std::uint64_t, N>& digests) {
  // Opens two braces, one for the row and one for its digests. The last digest closes both.
  std::string row = "    {\"" + fixture + "\",\n     {";
  for (std::size_t i = 0; i < N; ++i) {
    row += Hex(digests[i]);
    // The end of the row is tested before the end of a line, since both fall on a multiple of
    // four. With 12 digests the line breaks after the 4th and the 8th, and the 12th closes the
    // row; with the 4 of a camera row there is no break at all.
    if (i + 1 == N)
      row += "}},\n";
    else
      row += (i + 1) % 4 ? ", " : ",\n      ";
  }
  return row;
}

// The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
// closed before any face opens it by name. Opening it also empties it: when one path is used again
// for a shorter fixture, no tail of the longer one is left.
void WriteFile(const std::string& path, const PictureBytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// ---- The table ----
// Faces in each row: kit BGR, kit as stored, pixcodec BGR, pixcodec RGB;
// facematch from memory -1 (automatic), 0 (RGB), 2 (grey), -3 (BGRA); the same from a file.
// clang-format off
const Expected kSmallPictures[] = {
    {"jpeg/baseline-420",
     {0x2e646a41ee9a3f2c, 0x2e646a41ee9a3f2c, 0x8ff1c6f6bafeccbe, 0xe2de1e3c4e955d61,
      0xa11e29ed53190727, 0xa11e29ed53190727, 0xba1a377baf1528d1, 0xa11e29ed53190727,
      0xa11e29ed53190727, 0xa11e29ed53190727, 0xba1a377baf1528d1, 0xa11e29ed53190727}},
    {"jpeg/baseline-422",
     {0x2fb5f39b1ea2ac9a, 0x2fb5f39b1ea2ac9a, 0xdd07edd3ba371da8, 0x38cf19b12c22111f,
      0x4769b55d284c6d81, 0x4769b55d284c6d81, 0xc659a450126f7be7, 0x4769b55d284c6d81,
      0x4769b55d284c6d81, 0x4769b55d284c6d81, 0xc659a450126f7be7, 0x4769b55d284c6d81}},
    {"jpeg/baseline-444-dots-per-cm",
     {0x161a975af7f6e5e6, 0x161a975af7f6e5e6, 0xd85f83864e41f408, 0xe648875ef7253b0f,
      0xf28f2b8b3849d8d0, 0xf28f2b8b3849d8d0, 0x262c00af8de189c0, 0xf28f2b8b3849d8d0,
      0xf28f2b8b3849d8d0, 0xf28f2b8b3849d8d0, 0x262c00af8de189c0, 0xf28f2b8b3849d8d0}},
    {"jpeg/progressive",
     {0x2e646a41ee9a3f2c, 0x2e646a41ee9a3f2c, 0x8ff1c6f6bafeccbe, 0xe2de1e3c4e955d61,
      0xa11e29ed53190727, 0xa11e29ed53190727, 0xba1a377baf1528d1, 0xa11e29ed53190727,
      0xa11e29ed53190727, 0xa11e29ed53190727, 0xba1a377baf1528d1, 0xa11e29ed53190727}},
    {"jpeg/arithmetic",
     {0x2e646a41ee9a3f2c, 0x2e646a41ee9a3f2c, 0x8ff1c6f6bafeccbe, 0xe2de1e3c4e955d61,
      0xa11e29ed53190727, 0xa11e29ed53190727, 0xba1a377baf1528d1, 0xa11e29ed53190727,
      0xa11e29ed53190727, 0xa11e29ed53190727, 0xba1a377baf1528d1, 0xa11e29ed53190727}},
    {"jpeg/grey",
     {0xd30adac17a097715, 0xcd7564b40b632971, 0x2961370d659343db, 0x0699dadd1d7e714c,
      0xb0aa873f0c1b872e, 0x3e274048104c2c0e, 0xb0aa873f0c1b872e, 0xb0aa873f0c1b872e,
      0xb0aa873f0c1b872e, 0x3e274048104c2c0e, 0xb0aa873f0c1b872e, 0xb0aa873f0c1b872e}},
    {"jpeg/restart-markers",
     {0x2e646a41ee9a3f2c, 0x2e646a41ee9a3f2c, 0x8ff1c6f6bafeccbe, 0xe2de1e3c4e955d61,
      0xa11e29ed53190727, 0xa11e29ed53190727, 0xba1a377baf1528d1, 0xa11e29ed53190727,
      0xa11e29ed53190727, 0xa11e29ed53190727, 0xba1a377baf1528d1, 0xa11e29ed53190727}},
    {"jpeg/exif-orientation-6",
     {0x2e646a41ee9a3f2c, 0x2e646a41ee9a3f2c, 0x8ff1c6f6bafeccbe, 0xe2de1e3c4e955d61,
      0x06bfc7f39b9a54fb, 0x06bfc7f39b9a54fb, 0xa120034d472e1dbd, 0x06bfc7f39b9a54fb,
      0x06bfc7f39b9a54fb, 0x06bfc7f39b9a54fb, 0xa120034d472e1dbd, 0x06bfc7f39b9a54fb}},
    {"jpeg/cmyk-adobe",
     {0xdd14df9a54cee9d1, 0xdd14df9a54cee9d1, 0x8862a9c9405175bf, 0xe38806558ccf0594,
      0x1bc8bc9a94605d54, 0x1bc8bc9a94605d54, 0x0e6d516b16b11f8f, 0x1bc8bc9a94605d54,
      0x1bc8bc9a94605d54, 0x1bc8bc9a94605d54, 0x0e6d516b16b11f8f, 0x1bc8bc9a94605d54}},
    {"png/rgb-8",
     {0x02d60043cb36b546, 0x02d60043cb36b546, 0xf32ca28869312ec4, 0xec1f62a139c0fec7,
      0x88d2dcaf8057012e, 0x88d2dcaf8057012e, 0x04787e803921bff8, 0x88d2dcaf8057012e,
      0x88d2dcaf8057012e, 0x88d2dcaf8057012e, 0x04787e803921bff8, 0x88d2dcaf8057012e}},
    {"png/rgba-8",
     {0x37d8ba9470c26156, 0xa138755028eb490a, 0xf32ca28869312ec4, 0xec1f62a139c0fec7,
      0x52d6faef88c2fa2b, 0x52d6faef88c2fa2b, 0xeccc0cfbb778eb69, 0xba13b919cb4d03ef,
      0x52d6faef88c2fa2b, 0x52d6faef88c2fa2b, 0xeccc0cfbb778eb69, 0xba13b919cb4d03ef}},
    {"png/rgb-16",
     {0x37d8ba9470c26156, 0x703e46d8b21ea085, 0xf32ca28869312ec4, 0xec1f62a139c0fec7,
      0x52d6faef88c2fa2b, 0x52d6faef88c2fa2b, 0xeccc0cfbb778eb69, 0x52d6faef88c2fa2b,
      0x52d6faef88c2fa2b, 0x52d6faef88c2fa2b, 0xeccc0cfbb778eb69, 0x52d6faef88c2fa2b}},
    {"png/rgba-16",
     {0x37d8ba9470c26156, 0xb7c52b29bcfa33b9, 0xf32ca28869312ec4, 0xec1f62a139c0fec7,
      0x52d6faef88c2fa2b, 0x52d6faef88c2fa2b, 0xeccc0cfbb778eb69, 0xba13b919cb4d03ef,
      0x52d6faef88c2fa2b, 0x52d6faef88c2fa2b, 0xeccc0cfbb778eb69, 0xba13b919cb4d03ef}},
    {"png/palette-trns",
     {0x37071ffd0572096c, 0xa1f6b342965381d5, 0x557855645dc560ee, 0xfede71d12c70e589,
      0x1d58061fa1e6563d, 0x1d58061fa1e6563d, 0xe4894d27fc5f3438, 0xcca0a8b267c30634,
      0x1d58061fa1e6563d, 0x1d58061fa1e6563d, 0xe4894d27fc5f3438, 0xcca0a8b267c30634}},
    {"png/grey-8",
     {0xc8b70293af82ce7f, 0xabcbf5121f9aa6b3, 0xd10f217cce4a41a1, 0xc2a824c697d24ba2,
      0xe3d5d5a619df9e1e, 0xeca5da60441e190e, 0xe3d5d5a619df9e1e, 0xe3d5d5a619df9e1e,
      0xe3d5d5a619df9e1e, 0xeca5da60441e190e, 0xe3d5d5a619df9e1e, 0xe3d5d5a619df9e1e}},
    {"png/grey-alpha-8",
     {0xc8b70293af82ce7f, 0xdf059108382fde1f, 0xd10f217cce4a41a1, 0xc2a824c697d24ba2,
      0xe3d5d5a619df9e1e, 0xeca5da60441e190e, 0xe3d5d5a619df9e1e, 0x2710d125cc2b109a,
      0xe3d5d5a619df9e1e, 0xeca5da60441e190e, 0xe3d5d5a619df9e1e, 0x2710d125cc2b109a}},
    {"png/grey-16",
     {0xc8b70293af82ce7f, 0x76524bbb3e4a3ac8, 0xd10f217cce4a41a1, 0xc2a824c697d24ba2,
      0xe3d5d5a619df9e1e, 0xeca5da60441e190e, 0xe3d5d5a619df9e1e, 0xe3d5d5a619df9e1e,
      0xe3d5d5a619df9e1e, 0xeca5da60441e190e, 0xe3d5d5a619df9e1e, 0xe3d5d5a619df9e1e}},
    {"png/grey-1",
     {0x154d2f7e34ecd746, 0x628fd4446ea3efa3, 0x21a3cfbe5b33f54c, 0x26190f40af714bcf,
      0x964701d2c1b56e99, 0xa2d698aca041031b, 0x964701d2c1b56e99, 0x964701d2c1b56e99,
      0x964701d2c1b56e99, 0xa2d698aca041031b, 0x964701d2c1b56e99, 0x964701d2c1b56e99}},
    {"png/rgb-8-interlaced",
     {0x37d8ba9470c26156, 0x37d8ba9470c26156, 0xf32ca28869312ec4, 0xec1f62a139c0fec7,
      0x52d6faef88c2fa2b, 0x52d6faef88c2fa2b, 0xeccc0cfbb778eb69, 0x52d6faef88c2fa2b,
      0x52d6faef88c2fa2b, 0x52d6faef88c2fa2b, 0xeccc0cfbb778eb69, 0x52d6faef88c2fa2b}},
    {"tiff/rgb-uncompressed",
     {0x02d60043cb36b546, 0x02d60043cb36b546, 0xf32ca28869312ec4, 0xec1f62a139c0fec7,
      kRefused, kRefused, kRefused, kRefused,
      0xa8eb3d1eeeac9c5b, 0xa8eb3d1eeeac9c5b, 0x1d0efb0a67319d0d, 0xa8eb3d1eeeac9c5b}},
    {"tiff/rgb-deflate-predictor",
     {0x02d60043cb36b546, 0x02d60043cb36b546, 0xf32ca28869312ec4, 0xec1f62a139c0fec7,
      kRefused, kRefused, kRefused, kRefused,
      0xa8eb3d1eeeac9c5b, 0xa8eb3d1eeeac9c5b, 0x1d0efb0a67319d0d, 0xa8eb3d1eeeac9c5b}},
    {"tiff/grey-8-packbits",
     {0x5d4684d660aa032f, 0xe9702cb49c7b91fb, 0xd10f217cce4a41a1, 0xc2a824c697d24ba2,
      kRefused, kRefused, kRefused, kRefused,
      0x124630613cd857fa, 0x92a046d256b0eb3e, 0x124630613cd857fa, 0x124630613cd857fa}},
    {"tiff/bilevel-uncompressed",
     {0x647e1d8b743cfc46, 0xc55362aa924c0d23, 0x21a3cfbe5b33f54c, 0x26190f40af714bcf,
      kRefused, kRefused, kRefused, kRefused,
      0x66cd7b607c225190, 0x7be76c3a56fb31ee, 0x66cd7b607c225190, 0x66cd7b607c225190}},
    {"tiff/bilevel-g4-miniswhite",
     {0x647e1d8b743cfc46, 0xc55362aa924c0d23, 0x21a3cfbe5b33f54c, 0x26190f40af714bcf,
      kRefused, kRefused, kRefused, kRefused,
      0x66cd7b607c225190, 0x7be76c3a56fb31ee, 0x66cd7b607c225190, 0x66cd7b607c225190}},
    {"tiff/rgb-16",
     {0xb4ebefc9cbc03b95, 0xb4ebefc9cbc03b95, 0x6f52f20bfb12674f, 0x531413a101f99b28,
      kRefused, kRefused, kRefused, kRefused,
      0x052235342a14ab2c, 0x052235342a14ab2c, 0xbb0dc9602d115d3a, 0x052235342a14ab2c}},
    {"tiff/palette-8",
     {0x3961113564a13b9c, 0x3961113564a13b9c, 0x557855645dc560ee, 0xfede71d12c70e589,
      kRefused, kRefused, kRefused, kRefused,
      0x2d920cf14f1fb9ed, 0x2d920cf14f1fb9ed, 0x326679164b3628b4, 0x2d920cf14f1fb9ed}},
    {"tiff/rgb-lzw-kit",
     {0x37d8ba9470c26156, 0x37d8ba9470c26156, 0xf32ca28869312ec4, 0xec1f62a139c0fec7,
      kRefused, kRefused, kRefused, kRefused,
      0xa0eea3fe0c1b3f8e, 0xa0eea3fe0c1b3f8e, 0x186360084faa607c, 0xa0eea3fe0c1b3f8e}},
    {"tiff/rgba-lzw-kit",
     {0x32197d38b1a6f3a0, 0x477b68374fab7862, 0x51c949631e238746, 0x477ed788afdcce01,
      kRefused, kRefused, kRefused, kRefused,
      0x834824439ddf192c, 0x834824439ddf192c, 0x48c4ea350f45a589, 0x834824439ddf192c}},
    {"bmp/palette-8-grey",
     {0xd33e8f0f42f96a7f, 0x70dd038bf1db5b33, 0xd10f217cce4a41a1, 0xc2a824c697d24ba2,
      0xe9546f125a57bf09, 0xb596be3c56dffd41, 0xe9546f125a57bf09, 0xe9546f125a57bf09,
      0xe9546f125a57bf09, 0xb596be3c56dffd41, 0xe9546f125a57bf09, 0xe9546f125a57bf09}},
    {"bmp/palette-8-colour",
     {0x418eac7898e8a56c, 0x418eac7898e8a56c, 0x557855645dc560ee, 0xfede71d12c70e589,
      0x90ba17768d41a74a, 0x90ba17768d41a74a, 0x7e56d7a9c41df173, 0x90ba17768d41a74a,
      0x90ba17768d41a74a, 0x90ba17768d41a74a, 0x7e56d7a9c41df173, 0x90ba17768d41a74a}},
    {"bmp/palette-4-colour",
     {0xe9d249aedf6ab93c, 0xe9d249aedf6ab93c, 0x2e0341bcbe504fb2, 0x611ec9fa6e62cdc9,
      0xd3af43e8a3fc6d1e, 0xd3af43e8a3fc6d1e, 0x3d8761b6d2c0ddef, 0xd3af43e8a3fc6d1e,
      0xd3af43e8a3fc6d1e, 0xd3af43e8a3fc6d1e, 0x3d8761b6d2c0ddef, 0xd3af43e8a3fc6d1e}},
    {"bmp/rgb-24",
     {0x426047100438fd56, 0x426047100438fd56, 0xf32ca28869312ec4, 0xec1f62a139c0fec7,
      0x94cf118860ac7634, 0x94cf118860ac7634, 0x9ed8cd45d9445a92, 0x94cf118860ac7634,
      0x94cf118860ac7634, 0x94cf118860ac7634, 0x9ed8cd45d9445a92, 0x94cf118860ac7634}},
    {"bmp/rgb-24-top-down",
     {0x426047100438fd56, 0x426047100438fd56, 0xf32ca28869312ec4, 0xec1f62a139c0fec7,
      0x94cf118860ac7634, 0x94cf118860ac7634, 0x9ed8cd45d9445a92, 0x94cf118860ac7634,
      0x94cf118860ac7634, 0x94cf118860ac7634, 0x9ed8cd45d9445a92, 0x94cf118860ac7634}},
    {"bmp/rgba-32",
     {0x426047100438fd56, 0x426047100438fd56, 0xf32ca28869312ec4, 0xec1f62a139c0fec7,
      0x94cf118860ac7634, 0x94cf118860ac7634, 0x9ed8cd45d9445a92, 0x8b2fcba9363678ea,
      0x94cf118860ac7634, 0x94cf118860ac7634, 0x9ed8cd45d9445a92, 0x8b2fcba9363678ea}},
    {"bmp/bilevel-1",
     {0x1fd4bbf9c8637346, 0xc6eaa60621cfba63, 0x21a3cfbe5b33f54c, 0x26190f40af714bcf,
      0x6957737198f1fc92, 0xa366362f399eca2c, 0x6957737198f1fc92, 0x6957737198f1fc92,
      0x6957737198f1fc92, 0xa366362f399eca2c, 0x6957737198f1fc92, 0x6957737198f1fc92}},
    {"pnm/p1-bits-text",
     {0x154d2f7e34ecd746, 0xb1a9d5b124de41a8, 0x21a3cfbe5b33f54c, 0x26190f40af714bcf,
      kRefused, kRefused, kRefused, kRefused,
      kRefused, kRefused, kRefused, kRefused}},
    {"pnm/p2-grey-text",
     {0xc8b70293af82ce7f, 0xabcbf5121f9aa6b3, 0xd10f217cce4a41a1, 0xc2a824c697d24ba2,
      kRefused, kRefused, kRefused, kRefused,
      kRefused, kRefused, kRefused, kRefused}},
    {"pnm/p3-rgb-text",
     {0x37d8ba9470c26156, 0x37d8ba9470c26156, 0xf32ca28869312ec4, 0xec1f62a139c0fec7,
      kRefused, kRefused, kRefused, kRefused,
      kRefused, kRefused, kRefused, kRefused}},
    {"pnm/p4-bits",
     {0x154d2f7e34ecd746, 0xb1a9d5b124de41a8, 0x21a3cfbe5b33f54c, 0x26190f40af714bcf,
      kRefused, kRefused, kRefused, kRefused,
      kRefused, kRefused, kRefused, kRefused}},
    {"pnm/p5-grey",
     {0xc8b70293af82ce7f, 0xabcbf5121f9aa6b3, 0xd10f217cce4a41a1, 0xc2a824c697d24ba2,
      kRefused, kRefused, kRefused, kRefused,
      kRefused, kRefused, kRefused, kRefused}},
    {"pnm/p6-rgb",
     {0x37d8ba9470c26156, 0x37d8ba9470c26156, 0xf32ca28869312ec4, 0xec1f62a139c0fec7,
      kRefused, kRefused, kRefused, kRefused,
      kRefused, kRefused, kRefused, kRefused}},
    {"pnm/p5-grey-16",
     {0xc8b70293af82ce7f, 0x76524bbb3e4a3ac8, 0xd10f217cce4a41a1, 0xc2a824c697d24ba2,
      kRefused, kRefused, kRefused, kRefused,
      kRefused, kRefused, kRefused, kRefused}},
    {"pnm/p6-rgb-16",
     {0x37d8ba9470c26156, 0x703e46d8b21ea085, 0xf32ca28869312ec4, 0xec1f62a139c0fec7,
      kRefused, kRefused, kRefused, kRefused,
      kRefused, kRefused, kRefused, kRefused}},
    {"pnm/p5-grey-maxval-1023",
     {0x53c4747bcc7a756d, 0x902ff9220a66b971, 0xdca55833e7316d63, 0xa6c2ad1571381a00,
      kRefused, kRefused, kRefused, kRefused,
      kRefused, kRefused, kRefused, kRefused}},
    {"pnm/p6-rgb-comments",
     {0x37d8ba9470c26156, 0x37d8ba9470c26156, 0xf32ca28869312ec4, 0xec1f62a139c0fec7,
      kRefused, kRefused, kRefused, kRefused,
      kRefused, kRefused, kRefused, kRefused}},
    {"ras/rgb-24-standard",
     {0x37d8ba9470c26156, 0x37d8ba9470c26156, 0xf32ca28869312ec4, 0xec1f62a139c0fec7,
      kRefused, kRefused, kRefused, kRefused,
      kRefused, kRefused, kRefused, kRefused}},
    {"ras/rgb-24-rgb-order",
     {kRefused, kRefused, kRefused, kRefused,
      kRefused, kRefused, kRefused, kRefused,
      kRefused, kRefused, kRefused, kRefused}},
    {"ras/palette-8",
     {0x37071ffd0572096c, 0x37071ffd0572096c, 0x557855645dc560ee, 0xfede71d12c70e589,
      kRefused, kRefused, kRefused, kRefused,
      kRefused, kRefused, kRefused, kRefused}},
    {"ras/grey-8",
     {0xc8b70293af82ce7f, 0xe6dac4d6bcbb10ae, 0xd10f217cce4a41a1, 0xc2a824c697d24ba2,
      kRefused, kRefused, kRefused, kRefused,
      kRefused, kRefused, kRefused, kRefused}},
    {"j2k/rgb-kit",
     {0x37d8ba9470c26156, 0x37d8ba9470c26156, 0xf32ca28869312ec4, 0xec1f62a139c0fec7,
      0x2a6f8613c02f64c2, 0x2a6f8613c02f64c2, 0xfbb9e4eb8e482200, 0x2a6f8613c02f64c2,
      0x2a6f8613c02f64c2, 0x2a6f8613c02f64c2, 0xfbb9e4eb8e482200, 0x2a6f8613c02f64c2}},
    {"j2k/grey-kit",
     {0xc8b70293af82ce7f, 0xabcbf5121f9aa6b3, kRefused, kRefused,
      0xa9c0de460b0b31bf, 0xf3dfba3a80d5a1eb, 0xa9c0de460b0b31bf, 0xa9c0de460b0b31bf,
      0xa9c0de460b0b31bf, 0xf3dfba3a80d5a1eb, 0xa9c0de460b0b31bf, 0xa9c0de460b0b31bf}},
    {"j2k/bilevel-kit",
     {0x154d2f7e34ecd746, 0x628fd4446ea3efa3, kRefused, kRefused,
      0x0abde3be95385b52, 0x0abde3be95385b52, 0xc71434fd1a2de114, 0x0abde3be95385b52,
      0x0abde3be95385b52, 0x0abde3be95385b52, 0xc71434fd1a2de114, 0x0abde3be95385b52}},
    {"j2k/grey-12",
     {0xc7479129d4fecc0f, 0x142c094548312553, kRefused, kRefused,
      0x6b678b599c6e54a1, 0x6b678b599c6e54a1, 0x72729755334331b1, 0x6b678b599c6e54a1,
      0x6b678b599c6e54a1, 0x6b678b599c6e54a1, 0x72729755334331b1, 0x6b678b599c6e54a1}},
    {"j2k/ycc-420",
     {kRefused, kRefused, kRefused, kRefused,
      0xa9c0de460b0b31bf, 0xf3dfba3a80d5a1eb, 0xa9c0de460b0b31bf, 0xa9c0de460b0b31bf,
      0xa9c0de460b0b31bf, 0xf3dfba3a80d5a1eb, 0xa9c0de460b0b31bf, 0xa9c0de460b0b31bf}},
    {"jp2/rgb-boxed-kit",
     {0x37d8ba9470c26156, 0x37d8ba9470c26156, 0xf32ca28869312ec4, 0xec1f62a139c0fec7,
      0x6d12aefd51d0817d, 0x6d12aefd51d0817d, 0xb354ccf3c08e6673, 0x6d12aefd51d0817d,
      0x6d12aefd51d0817d, 0x6d12aefd51d0817d, 0xb354ccf3c08e6673, 0x6d12aefd51d0817d}},
    {"jp2/grey-openjpeg",
     {0xc8b70293af82ce7f, 0xabcbf5121f9aa6b3, 0xd10f217cce4a41a1, 0xc2a824c697d24ba2,
      0x85f9b7ad032a3a88, 0x5f9498d13c704694, 0x85f9b7ad032a3a88, 0x85f9b7ad032a3a88,
      0x85f9b7ad032a3a88, 0x5f9498d13c704694, 0x85f9b7ad032a3a88, 0x85f9b7ad032a3a88}},
    {"gif/rgb-kit",
     {0xeeee5adade8722b4, 0xeeee5adade8722b4, kRefused, kRefused,
      kRefused, kRefused, kRefused, kRefused,
      kRefused, kRefused, kRefused, kRefused}},
    {"gif/grey-kit",
     {0xc8b70293af82ce7f, 0xc8b70293af82ce7f, kRefused, kRefused,
      kRefused, kRefused, kRefused, kRefused,
      kRefused, kRefused, kRefused, kRefused}},
    {"gif/interlaced-frame-on-screen",
     {0x7c126ab503993b1b, 0x7c126ab503993b1b, kRefused, kRefused,
      kRefused, kRefused, kRefused, kRefused,
      kRefused, kRefused, kRefused, kRefused}},
    {"pgx/grey-kit",
     {0xc8b70293af82ce7f, 0xabcbf5121f9aa6b3, kRefused, kRefused,
      kRefused, kRefused, kRefused, kRefused,
      kRefused, kRefused, kRefused, kRefused}},
    {"pgx/bilevel-kit",
     {0x154d2f7e34ecd746, 0x628fd4446ea3efa3, kRefused, kRefused,
      kRefused, kRefused, kRefused, kRefused,
      kRefused, kRefused, kRefused, kRefused}},
    {"pgx/grey-12",
     {0x9ef14bcbc57440f3, 0xc6fd76a1b334ccab, kRefused, kRefused,
      kRefused, kRefused, kRefused, kRefused,
      kRefused, kRefused, kRefused, kRefused}},
};
// clang-format on

// The fixtures' formats, each a test of its own.
const std::string kGroups[] = {"jpeg", "png", "tiff", "bmp", "pnm", "ras", "j2k", "jp2", "gif", "pgx"};

// The part before the first slash: tiff/rgb-16 gives tiff. A name with no slash comes back whole,
// because find then returns npos and substr takes everything.
std::string Group(const std::string& fixture) { return fixture.substr(0, fixture.find('/')); }

// The fixtures are made on the first call and kept for the rest of the process, so the tests of
// all formats in one run share a single list and don't make it again. The reference stays valid
// until the program ends, and the list must not be changed.
const std::vector<PictureFixture>& Fixtures() {
  static const std::vector<PictureFixture> fixtures = testing_support::SmallPictureFixtures();
  return fixtures;
}

// Null when the table has no row for the fixture, which callers must test for. The first match is
// returned, so a second row of the same name would never be compared; NamesEveryFixtureOnce fails
// on such a row. The pointer leads into the static table and stays valid.
const Expected* ExpectedFor(const std::string& fixture) {
  for (const Expected& row : kSmallPictures)
    if (fixture == row.fixture) return &row;
  return nullptr;
}

// The parameter is one of kGroups, the format whose fixtures the test reads.
class SamePixels : public ::testing::TestWithParam<std::string> {};

// Each format goes through the whole list of fixtures and picks out its own. A wrong digest or a
// missing row does not stop the loop, so a single run shows every fixture and face that changed.
TEST_P(SamePixels, EveryFaceReadsWhatItReadToday) {
  testing_support::TempDir dir;
  std::string printed;
  int fixtures = 0;
  for (const PictureFixture& fixture : Fixtures()) {
    // Skipped before the count, so that fixtures counts only this format's pictures.
    if (Group(fixture.name) != GetParam()) continue;
    SCOPED_TRACE(fixture.name);
    ++fixtures;
    // An empty fixture ends the test for this format at once, and with it the printing at the end:
    // a table printed without that fixture would look complete.
    ASSERT_FALSE(fixture.bytes.empty()) << "the fixture was not made";
    // The name has no extension, so the file faces cannot take the format from it, and every
    // fixture of the format uses the same path in turn.
    const std::string path = dir / "picture";
    WriteFile(path, fixture.bytes);
    const Digests read = ReadThroughEveryFace(fixture, path);
    // Added before the row is looked up, so a new fixture's digests are printed even though the
    // test fails for want of its row. That is how the first row for it can be had.
    printed += Row(fixture.name, read);
    const Expected* expected = ExpectedFor(fixture.name);
    if (!expected) {
      ADD_FAILURE() << "no row in the table";
      continue;
    }
    // Compared as text, so that a failure shows hexadecimal digests or kRefused in place of long
    // decimal numbers. Each face is checked on its own, and the pattern of failures helps to place
    // a change: all twelve faces at once, or only the facematch ones.
    for (int face = 0; face < kFaces; ++face)
      EXPECT_EQ(Hex(read[face]), Hex(expected->digests[face])) << kFaceNames[face];
  }
  // Without this, a format whose fixtures had all been renamed or removed would pass with nothing
  // read.
  EXPECT_GT(fixtures, 0);
  // Printed in one piece after the loop, so the failure messages of single fixtures do not fall
  // between the rows.
  if (Printing()) std::printf("%s", printed.c_str());
}

// The format becomes the end of the test's name, so one format can be run with a filter.
// GoogleTest accepts only letters, digits and underscores there, and no name twice, which holds
// for a new entry in kGroups too.
INSTANTIATE_TEST_SUITE_P(Formats, SamePixels, ::testing::ValuesIn(kGroups),
                         [](const auto& info) { return info.param; });

// The table and the fixtures name the same pictures, each in a group above.
TEST(SamePixelsTable, NamesEveryFixtureOnce) {
  const std::set<std::string> groups(std::begin(kGroups), std::end(kGroups));
  std::set<std::string> names;
  for (const PictureFixture& fixture : Fixtures()) {
    // insert reports false for a name already there, so a repeated fixture fails here under its
    // own name.
    EXPECT_TRUE(names.insert(fixture.name).second) << fixture.name;
    // A fixture whose prefix is not in kGroups would be picked by none of the SamePixels tests and
    // so never compared. This check is what makes such a fixture fail.
    EXPECT_EQ(groups.count(Group(fixture.name)), 1u) << fixture.name;
  }
  std::set<std::string> rows;
  for (const Expected& row : kSmallPictures) {
    EXPECT_TRUE(rows.insert(row.fixture).second) << row.fixture;
    // Finds rows left behind when a fixture is removed or renamed, which the SamePixels tests
    // cannot see because they start from the fixtures. The opposite case, a fixture without a row,
    // fails there.
    EXPECT_EQ(names.count(row.fixture), 1u) << row.fixture;
  }
}

// pixcodec reads a file (length -1, data the path) as it reads the same bytes from memory.
TEST(SamePixelsFiles, PixcodecReadsAFileAsTheSameBytesInMemory) {
  testing_support::TempDir dir;
  for (const char* name : {"jpeg/exif-orientation-6", "png/rgb-16", "tiff/rgb-deflate-predictor"}) {
    SCOPED_TRACE(name);
    const Expected* expected = ExpectedFor(name);
    // Has to stop the test, since expected is dereferenced below.
    ASSERT_NE(expected, nullptr);
    // Goes through the list to find the bytes by name. Each of the three fixtures replaces the one
    // before at the same path.
    for (const PictureFixture& fixture : Fixtures())
      if (fixture.name == name) WriteFile(dir / "picture", fixture.bytes);
    const std::string path = dir / "picture";
    // The file is held against the table's pixcodec columns, whose digests come from memory, so
    // the table needs no columns of its own for pixcodec reading files.
    EXPECT_EQ(Hex(PixcodecDigest(path.c_str(), -1, YQ_BGR)), Hex(expected->digests[kPixcodecBgr]));
    EXPECT_EQ(Hex(PixcodecDigest(path.c_str(), -1, YQ_RGB)), Hex(expected->digests[kPixcodecRgb]));
  }
}

// ---- Camera-sized pictures: one decode per face ----

constexpr Face kCameraFaces[] = {kKitBgr, kPixcodecBgr, kMemoryAuto, kFileAuto};

// The digests follow kCameraFaces and not Face, so a position here is not a Face value: position 1
// is kPixcodecBgr (2) and position 3 is kFileAuto (8).
struct CameraExpected {
  const char* fixture;
  std::array<std::uint64_t, 4> digests;  // the faces of kCameraFaces
};

// clang-format off
const CameraExpected kCameraPictures[] = {
    {"jpeg/camera-13mp-progressive",
     {0x57929b22bb6fea72, 0x945bdc0794b16230, 0x93e8513a719d7e73, 0x93e8513a719d7e73}},
    {"j2k/two-sided-page",
     {0x66eef1b309a3f897, 0xf65f0ad99097ead5, kRefused, kRefused}},
};
// clang-format on

void ReadsAsToday(const PictureFixture& fixture) {
  // A failed ASSERT only leaves this function, not the test that called it. That is enough as long
  // as the call is the last thing the test does.
  ASSERT_FALSE(fixture.bytes.empty()) << "the fixture was not made";
  testing_support::TempDir dir;
  const std::string path = dir / "picture";
  WriteFile(path, fixture.bytes);
  // Only the four faces of kCameraFaces decode the picture, since each decode of one this large
  // takes long. The other eight slots of the result stay 0 and are not looked at.
  const Digests all =
      ReadThroughEveryFace(fixture, path, std::set<Face>(std::begin(kCameraFaces), std::end(kCameraFaces)));
  std::array<std::uint64_t, 4> read{};
  // Packs the chosen slots together in the order of kCameraFaces, so they line up with the table's
  // four columns and Row prints them on a single line.
  for (std::size_t i = 0; i < read.size(); ++i) read[i] = all[kCameraFaces[i]];
  // Printed before the row is looked up, so a new picture's digests can be had from a run that
  // then fails for want of a row.
  if (Printing()) std::printf("%s", Row(fixture.name, read).c_str());
  const CameraExpected* expected = nullptr;
  for (const CameraExpected& row : kCameraPictures)
    if (fixture.name == row.fixture) expected = &row;
  ASSERT_NE(expected, nullptr) << "no row in the table for " << fixture.name;
  // The face's name is looked up through kCameraFaces; using i alone would report position 1 as
  // "kit as stored" when it is pixcodec BGR.
  for (std::size_t i = 0; i < read.size(); ++i)
    EXPECT_EQ(Hex(read[i]), Hex(expected->digests[i])) << kFaceNames[kCameraFaces[i]];
}

TEST(SamePixelsCamera, ProgressivePhotoOf13Megapixels) { ReadsAsToday(testing_support::CameraPhotoJpeg()); }

// The table expects facematch to refuse this picture both from memory and from a file, although it
// reads the small code stream j2k/rgb-kit. If it starts to read this one, the test fails until the
// row is changed.
TEST(SamePixelsCamera, TwoSidedPageAsJpeg2000CodeStream) { ReadsAsToday(testing_support::TwoSidedPageJ2k()); }

}  // namespace
