#include "camera/core/picture.h"

#include <strings.h>

#include <cstring>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/file_system.h"
#include "platform/imaging/image_kit.h"
#include "platform/imaging/picture_mat.h"

namespace capturekit {
namespace {

imaging::Format KitFormat(int format) {
  switch (format) {
    case kFormatBmp: return imaging::Format::kBmp;
    case kFormatJpeg: return imaging::Format::kJpeg;
    case kFormatPng: return imaging::Format::kPng;
    case kFormatTiff: return imaging::Format::kTiff;
    case kFormatJpc: return imaging::Format::kJ2k;
    case kFormatPgx: return imaging::Format::kPgx;
    default: return imaging::Format::kUnknown;
  }
}

int FormatOfKit(imaging::Format format) {
  switch (format) {
    case imaging::Format::kBmp: return kFormatBmp;
    case imaging::Format::kPng: return kFormatPng;
    case imaging::Format::kTiff: return kFormatTiff;
    case imaging::Format::kJ2k: return kFormatJpc;
    case imaging::Format::kPgx: return kFormatPgx;
    case imaging::Format::kJp2: return kFormatJp2;
    case imaging::Format::kPnm: return kFormatPnm;
    case imaging::Format::kSunRaster: return kFormatRas;
    default: return kFormatJpeg;
  }
}

// TGA: uncompressed true colour (or grey), bottom-up rows; the format has no resolution field.
// put(data, size) takes the header, then each row; false from it ends the writing.
template <typename Put>
bool WriteTga(const cv::Mat& m, Put put) {
  cv::Mat p = m.channels() == 1 ? m : (m.channels() == 4 ? m : ToBgr(m));
  uint8_t header[18] = {};
  header[2] = p.channels() == 1 ? 3 : 2;
  header[12] = static_cast<uint8_t>(p.cols & 0xFF), header[13] = static_cast<uint8_t>(p.cols >> 8);
  header[14] = static_cast<uint8_t>(p.rows & 0xFF), header[15] = static_cast<uint8_t>(p.rows >> 8);
  header[16] = static_cast<uint8_t>(8 * p.channels());
  header[17] = p.channels() == 4 ? 8 : 0;
  if (p.cols > 0xFFFF || p.rows > 0xFFFF) return false;
  if (!put(header, sizeof header)) return false;
  size_t row = static_cast<size_t>(p.cols) * p.channels();
  for (int y = p.rows - 1; y >= 0; --y)
    if (!put(p.ptr<uint8_t>(y), row)) return false;
  return true;
}

bool EncodeTga(const cv::Mat& m, std::vector<uint8_t>& out) {
  out.clear();
  return WriteTga(m, [&out](const uint8_t* data, size_t size) {
    out.insert(out.end(), data, data + size);
    return true;
  });
}

bool SaveTga(const cv::Mat& m, const std::string& path) {
  platform::ReplacingFile file(path);
  uint64_t at = 0;
  const bool written = file.IsOpen() && WriteTga(m, [&file, &at](const uint8_t* data, size_t size) {
    const bool ok = file.WriteAt(at, data, size);
    at += size;
    return ok;
  });
  return written && file.Commit();
}

// The picture as the kit's writers take it, where its pixels lie: PGX holds grey (source keeps the
// grey copy); the JPEG writer skips alpha itself.
imaging::ImageView KitView(const Picture& picture, imaging::Format kit, cv::Mat& source) {
  source = kit == imaging::Format::kPgx ? ToGrey(picture.pixels) : picture.pixels;
  imaging::ImageView view;
  view.width = source.cols;
  view.height = source.rows;
  view.channels = source.channels();
  view.stride = source.step[0];
  view.pixels = source.data;
  view.density = {picture.dpi, picture.dpi};
  view.bilevel = picture.bilevel && source.channels() == 1;
  return view;
}

// What a writer holds beside the picture: libjpeg's colour conversion and subsampling rows and its
// coefficient rows, libpng's filter rows, libtiff's strip, our own row copies (all well within so
// many rows of the picture), and the codecs' tables and output buffers.
constexpr uint64_t kRowsHeld = 64;
constexpr uint64_t kWriterTables = uint64_t{2} << 20;
// OpenJPEG's encoder holds the picture as 32-bit samples twice (the picture it is given and its
// tile) with the code-blocks' coding state beside them: 8 bytes a sample measured on noise.
constexpr uint64_t kJpeg2000BytesPerSample = 10;

}  // namespace

int FileFormatFromExtension(const std::string& path) {
  static constexpr struct {
    const char* extension;
    int format;
  } kTable[] = {{"bmp", kFormatBmp}, {"png", kFormatPng}, {"tif", kFormatTiff}, {"tiff", kFormatTiff},
                {"jp2", kFormatJp2}, {"JPC", kFormatJpc},   {"pgx", kFormatPgx},  {"pnm", kFormatPnm},
                {"tga", kFormatTga}, {"ras", kFormatRas},   {"pdf", kFormatPdf}};
  const auto dot = path.rfind('.');
  const std::string extension = dot == std::string::npos ? path : path.substr(dot + 1);
  for (const auto& entry : kTable)
    if (strcasecmp(extension.c_str(), entry.extension) == 0) return entry.format;
  return kFormatJpeg;
}

cv::Mat ToGrey(const cv::Mat& m) {
  if (m.channels() == 1) return m;
  cv::Mat g;
  cv::cvtColor(m, g, m.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
  return g;
}

cv::Mat ToBgr(const cv::Mat& m) {
  if (m.channels() == 3) return m;
  cv::Mat c;
  cv::cvtColor(m, c, m.channels() == 4 ? cv::COLOR_BGRA2BGR : cv::COLOR_GRAY2BGR);
  return c;
}

void RotateQuarter(cv::Mat& m, int code) {
  if (m.empty()) return;
  if (code == 1) cv::rotate(m, m, cv::ROTATE_90_CLOCKWISE);
  else if (code == 2) cv::rotate(m, m, cv::ROTATE_180);
  else if (code == 3) cv::rotate(m, m, cv::ROTATE_90_COUNTERCLOCKWISE);
}

int QuarterOfAngle(int degrees) {
  if (degrees == 90) return 1;
  if (degrees == 180) return 2;
  if (degrees == 270 || degrees == -90) return 3;
  return 0;
}

cv::Mat FromBottomUp(const uint8_t* buffer, int width, int height) {
  cv::Mat bottom_up(height, width, CV_8UC3, const_cast<uint8_t*>(buffer));
  cv::Mat picture;
  cv::flip(bottom_up, picture, 0);
  return picture;
}

bool EncodePicture(const Picture& picture, int format, std::vector<uint8_t>& out, int jpeg_quality) {
  const cv::Mat& m = picture.pixels;
  if (m.empty() || m.depth() != CV_8U) return false;
  imaging::Format kit = KitFormat(format);
  if (kit != imaging::Format::kUnknown) {
    cv::Mat source;
    imaging::EncodeOptions options;
    options.jpegQuality = jpeg_quality;
    return imaging::Encode(KitView(picture, kit, source), kit, out, options);
  }
  if (format == kFormatTga) return EncodeTga(m, out);
  // Formats without a resolution field, through OpenCV's own writers.
  const char* ext = format == kFormatJp2 ? ".jp2" : format == kFormatPnm ? (m.channels() == 1 ? ".pgm" : ".ppm")
                    : format == kFormatRas ? ".ras" : nullptr;
  if (!ext) return false;
  try {
    return cv::imencode(ext, m.channels() == 4 ? ToBgr(m) : m, out);
  } catch (const cv::Exception&) {
    return false;
  }
}

uint64_t SaveWorkBytes(int format, int width, int height, int channels) {
  if (width <= 0 || height <= 0 || channels <= 0) return 0;
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  const uint64_t written = pixels * (channels == 1 ? 1 : 3);  // the samples a writer without alpha takes
  const uint64_t colourCopy = channels == 4 ? written : 0;    // alpha dropped before OpenCV's writers
  const uint64_t streaming = kWriterTables + kRowsHeld * static_cast<uint64_t>(width) * static_cast<uint64_t>(channels);
  switch (format) {
    case kFormatBmp:
    case kFormatJpeg:
    case kFormatPng:
    case kFormatTiff:
    case kFormatTga: return streaming;
    case kFormatPgx: return streaming + (channels == 1 ? 0 : pixels);  // the grey copy
    case kFormatJpc: return streaming + kJpeg2000BytesPerSample * written;
    // OpenCV encodes into memory: the whole encoding (a JPEG 2000 file without loss is no larger
    // than its samples; PNM and Sun raster are the samples), the vector it grows in twice over.
    case kFormatJp2: return streaming + colourCopy + kJpeg2000BytesPerSample * written + 2 * written;
    case kFormatPnm:
    case kFormatRas: return streaming + colourCopy + 2 * written;
    default: return 0;
  }
}

bool SavePicture(const Picture& picture, const std::string& path, int format, int jpeg_quality,
                 imaging::PictureBudget* budget) {
  const cv::Mat& m = picture.pixels;
  if (path.empty() || m.empty() || m.depth() != CV_8U) return false;
  imaging::PictureBudget own = imaging::kKitBudget;
  imaging::BudgetHold work(budget ? *budget : own, SaveWorkBytes(format, m.cols, m.rows, m.channels()));
  if (!work) return false;
  const imaging::Format kit = KitFormat(format);
  if (kit != imaging::Format::kUnknown) {
    cv::Mat source;
    imaging::EncodeOptions options;
    options.jpegQuality = jpeg_quality;
    return imaging::EncodeFile(KitView(picture, kit, source), kit, path, options);
  }
  if (format == kFormatTga) return SaveTga(m, path);
  std::vector<uint8_t> bytes;
  if (!EncodePicture(picture, format, bytes, jpeg_quality)) return false;
  return platform::ReplaceFileContents(path, bytes.data(), bytes.size());
}

bool LoadPicture(const std::string& path, Picture& out, imaging::PictureBudget& budget) {
  out = Picture{};
  // The kit reads every format written here; a picture it refuses (for its size, too) goes to no
  // other reader. The file's bytes are held while the picture is decoded; the decoded matrix is
  // the picture kept: no copy of it is made.
  imaging::MatPicture picture;
  if (!imaging::DecodeFileToMat(path, imaging::Channels::kAsStored, budget, picture)) return false;
  out.pixels = std::move(picture.pixels);
  out.hold = std::move(picture.hold);
  out.dpi = picture.density.x;
  out.format = FormatOfKit(picture.format);
  out.bilevel = picture.bilevel;
  return true;
}

std::vector<uint8_t> PackedDib(const cv::Mat& m) {
  cv::Mat bgr = ToBgr(m);
  const int w = bgr.cols, h = bgr.rows;
  const size_t row = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
  std::vector<uint8_t> dib(40 + row * h, 0);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(dib.data() + at, &v, 4); };
  put32(0, 40);
  put32(4, static_cast<uint32_t>(w));
  put32(8, static_cast<uint32_t>(h));
  dib[12] = 1;
  dib[14] = 24;
  put32(20, static_cast<uint32_t>(row * h));
  for (int y = 0; y < h; ++y) std::memcpy(dib.data() + 40 + row * (h - 1 - y), bgr.ptr<uint8_t>(y), static_cast<size_t>(w) * 3);
  return dib;
}

cv::Mat FromPackedDib(const uint8_t* dib, size_t length) {
  if (!dib || length < 40) return {};
  int32_t w = 0, h = 0;
  uint16_t bits = 0;
  std::memcpy(&w, dib + 4, 4);
  std::memcpy(&h, dib + 8, 4);
  std::memcpy(&bits, dib + 14, 2);
  if (bits != 24 || w <= 0 || h <= 0 || w > 65535 || h > 65535) return {};
  const size_t row = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
  if (length < 40 + row * h) return {};
  cv::Mat m(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y) std::memcpy(m.ptr<uint8_t>(y), dib + 40 + row * (h - 1 - y), static_cast<size_t>(w) * 3);
  return m;
}

}  // namespace capturekit
