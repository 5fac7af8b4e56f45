// JPEG through libjpeg, read as OpenCV's imdecode reads it: the same requests of libjpeg (its
// defaults but the output colour space; libjpeg supplies the standard Huffman tables to a
// sequential picture that has none, as motion JPEG frames do, and imdecode adds none), the same channels for each read, the same rows when the
// data ends early; and within the call's budget, with libjpeg held to what was taken for it.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "platform/imaging/decoders.h"
#include "platform/imaging/jpeg_limits.h"

namespace imaging::detail {

namespace {

// The bytes in memory, all there is: at their end libjpeg suspends where it would wait for more,
// as it does under imdecode (no end marker is made up).
void NoOp(j_decompress_ptr) {}
boolean NoMoreBytes(j_decompress_ptr) { return FALSE; }
void SkipBytes(j_decompress_ptr info, long count) {
  jpeg_source_mgr* source = info->src;
  if (count <= 0) return;
  const std::size_t skip = static_cast<std::size_t>(count) < source->bytes_in_buffer ? static_cast<std::size_t>(count)
                                                                                    : source->bytes_in_buffer;
  source->next_input_byte += skip;
  source->bytes_in_buffer -= skip;
}

// One read: libjpeg's state and everything the read sets, outside the frame that libjpeg's errors
// jump back to.
struct JpegRead {
  jpeg_decompress_struct info{};
  struct {
    jpeg_error_mgr base;
    std::jmp_buf jump;
  } errors{};
  jpeg_source_mgr source{};
  jpeg_limits::ScanWatch watch;
  bool created = false;
  // What the read asks and makes.
  CvRead read = CvRead::kColour;
  PictureBudget* budget = nullptr;
  BudgetHold hold;
  cv::Mat pixels;
  std::vector<std::uint8_t> cmykRow;
  int rowsRead = 0;
  bool rowsDone = false;  // every row handed out (libjpeg's later complaints leave the picture as it is)
  const char* refusal = nullptr;

  ~JpegRead() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

[[noreturn]] void JumpBack(j_common_ptr info) {
  auto* errors = reinterpret_cast<decltype(JpegRead::errors)*>(info->err);
  std::longjmp(errors->jump, 1);
}
void Quiet(j_common_ptr, int) {}

// imdecode's conversion of libjpeg's CMYK to blue, green, red.
void CmykToBgr(const std::uint8_t* cmyk, std::uint8_t* bgr, int width) {
  for (int x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
    const int k = cmyk[3];
    bgr[2] = static_cast<std::uint8_t>(k - ((255 - cmyk[0]) * k >> 8));
    bgr[1] = static_cast<std::uint8_t>(k - ((255 - cmyk[1]) * k >> 8));
    bgr[0] = static_cast<std::uint8_t>(k - ((255 - cmyk[2]) * k >> 8));
  }
}

// The read itself; libjpeg's errors leave it by a jump, so it keeps everything in r.
void Steps(JpegRead& r, const std::uint8_t* data, std::size_t size) {
  jpeg_decompress_struct& info = r.info;
  r.source.next_input_byte = data;
  r.source.bytes_in_buffer = size;
  r.source.init_source = NoOp;
  r.source.fill_input_buffer = NoMoreBytes;
  r.source.skip_input_data = SkipBytes;
  r.source.resync_to_restart = jpeg_resync_to_restart;
  r.source.term_source = NoOp;
  info.src = &r.source;
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    r.refusal = "not a picture";  // the bytes end before the first scan
    return;
  }
  if (!r.budget->PixelsFit(info.image_width, info.image_height)) {
    r.refusal = "jpeg: picture too large";
    return;
  }
  // imdecode's channels: one for a one-component picture read as stored, else three.
  const int channels = r.read == CvRead::kUnchanged && info.num_components == 1 ? 1 : 3;
  const bool cmyk = channels == 3 && info.num_components == 4;
  info.out_color_space = channels == 1 ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_EXT_BGR;
  const std::uint64_t width = info.image_width, height = info.image_height;
  const std::uint64_t library = jpeg_limits::LibraryBytes(info);
  const std::uint64_t ours = cmyk ? width * 4 : 0;
  const std::uint64_t picture = width * height * static_cast<std::uint64_t>(channels);
  r.budget->WillDecode(static_cast<int>(height), static_cast<int>(width), info.num_components, 1);
  r.hold = BudgetHold(*r.budget, library + ours + picture +
                                    r.budget->AfterDecode(static_cast<int>(height), static_cast<int>(width),
                                                          CV_8UC(channels)));
  if (!r.hold) {
    r.refusal = "jpeg: picture too large";
    return;
  }
  r.watch.Install(info, library);
  r.pixels.create(static_cast<int>(height), static_cast<int>(width), CV_8UC(channels));
  if (cmyk) r.cmykRow.resize(width * 4);
  if (!jpeg_start_decompress(&info)) {
    r.refusal = "not a picture";  // the data of a picture of several scans ends early
    return;
  }
  for (; r.rowsRead < static_cast<int>(height); ++r.rowsRead) {
    std::uint8_t* row = r.pixels.ptr(r.rowsRead);
    JSAMPROW into = cmyk ? r.cmykRow.data() : row;
    // The data ends early: imdecode hands the last row read out again for each row left.
    if (jpeg_read_scanlines(&info, &into, 1) != 1) break;
    if (cmyk) CmykToBgr(r.cmykRow.data(), row, static_cast<int>(width));
  }
  r.rowsDone = true;
  if (r.rowsRead == static_cast<int>(height)) jpeg_finish_decompress(&info);
}

bool Protected(JpegRead& r, const std::uint8_t* data, std::size_t size) {
  if (setjmp(r.errors.jump)) return false;
  jpeg_create_decompress(&r.info);
  r.created = true;
  Steps(r, data, size);
  return true;
}

}  // namespace

bool DecodeJpeg(Bytes bytes, CvRead read, PictureBudget& budget, MatPicture& out, std::string* error) {
  // imdecode knows a JPEG by its first three bytes.
  if (bytes.size() < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF) return Fail(error, "not a picture");
  JpegRead r;
  r.read = read;
  r.budget = &budget;
  r.info.err = jpeg_std_error(&r.errors.base);
  r.errors.base.error_exit = JumpBack;
  r.errors.base.emit_message = Quiet;
  const bool finished = Protected(r, bytes.data(), bytes.size());
  if (!finished && !r.rowsDone) {
    if (r.watch.ended()) return Fail(error, "jpeg: too many scans");
    if (r.errors.base.msg_code == JERR_NO_BACKING_STORE) return Fail(error, "jpeg: picture too large");
    return Fail(error, "not a picture");
  }
  if (r.refusal) return Fail(error, r.refusal);
  const int height = r.pixels.rows;
  if (r.rowsRead < height) {
    if (r.rowsRead == 0) r.pixels.setTo(0);
    for (int y = r.rowsRead == 0 ? height : r.rowsRead; y < height; ++y)
      std::memcpy(r.pixels.ptr(y), r.pixels.ptr(r.rowsRead - 1), r.pixels.cols * r.pixels.elemSize());
  }
  r.hold.Shrink(r.pixels.total() * r.pixels.elemSize());
  out.pixels = r.pixels;
  out.hold = std::move(r.hold);
  return true;
}

}  // namespace imaging::detail
