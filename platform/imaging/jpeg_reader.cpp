// JPEG through libjpeg, read as OpenCV's imdecode reads it: the same requests of libjpeg (its
// defaults but the output colour space), the same channels for each read, the same rows when the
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

// The tables of the JPEG standard's annex K.3, which motion-JPEG frames leave out: numbers of codes
// of each length 1..16, then the symbols.
struct StandardTable {
  std::uint8_t counts[16];
  std::uint8_t symbols[162];
};
constexpr StandardTable kLumaDc{{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
                                {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
constexpr StandardTable kChromaDc{{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
                                  {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
constexpr StandardTable kLumaAc{
    {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
    {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
     0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
     0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
     0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
     0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
     0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
     0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
     0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
     0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}};
constexpr StandardTable kChromaAc{
    {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
    {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
     0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
     0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
     0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
     0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
     0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
     0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
     0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
     0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}};

void SetTable(j_decompress_ptr info, JHUFF_TBL*& slot, const StandardTable& table) {
  if (!slot) slot = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(info));
  slot->bits[0] = 0;
  std::memcpy(slot->bits + 1, table.counts, sizeof table.counts);
  std::memset(slot->huffval, 0, sizeof slot->huffval);
  std::memcpy(slot->huffval, table.symbols, sizeof table.symbols);
}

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
  if (!info.ac_huff_tbl_ptrs[0] && !info.ac_huff_tbl_ptrs[1] && !info.dc_huff_tbl_ptrs[0] &&
      !info.dc_huff_tbl_ptrs[1]) {
    SetTable(&info, info.dc_huff_tbl_ptrs[0], kLumaDc);
    SetTable(&info, info.dc_huff_tbl_ptrs[1], kChromaDc);
    SetTable(&info, info.ac_huff_tbl_ptrs[0], kLumaAc);
    SetTable(&info, info.ac_huff_tbl_ptrs[1], kChromaAc);
  }
  info.out_color_space = channels == 1 ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_EXT_BGR;
  const std::uint64_t width = info.image_width, height = info.image_height;
  const std::uint64_t library = jpeg_limits::LibraryBytes(info);
  const std::uint64_t ours = cmyk ? width * 4 : 0;
  const std::uint64_t picture = width * height * static_cast<std::uint64_t>(channels);
  r.hold = BudgetHold(*r.budget, library + ours + picture);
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
