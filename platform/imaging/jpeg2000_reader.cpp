// JPEG 2000 through OpenJPEG: the kit's reader of code streams, and JP2 files and code streams as
// OpenCV reads them.
#include <openjpeg.h>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/imaging/decoders.h"
#include "platform/imaging/opencv_codecs.h"
#include "platform/imaging/jpeg2000_measure.h"
#include "platform/imaging/opj_memory.h"
#include "platform/imaging/opj_messages.h"

namespace imaging::detail {

namespace {

// OpenJPEG's decoder over the bytes with its header read: what it reads in front of every decode.
struct OpjReading {
  std::unique_ptr<opj_codec_t, void (*)(opj_codec_t*)> codec{nullptr, &opj_destroy_codec};
  std::unique_ptr<opj_stream_t, void (*)(opj_stream_t*)> stream{nullptr, &opj_stream_destroy};
  std::unique_ptr<opj_image_t, void (*)(opj_image_t*)> picture{nullptr, &opj_image_destroy};
  OpjMemory source;
  std::string message;
};

// Reads the header (after the tile grid's caps, which bound what that reading sets up) and
// measures what decoding it costs OpenJPEG; false with *error when the picture is refused.
bool ReadAndMeasure(Bytes bytes, OPJ_CODEC_FORMAT format, const std::string& tag, OpjReading& r,
                    Jpeg2000Cost& cost, std::string* error) {
  const Jpeg2000Check grid = Jpeg2000TilesFit(bytes);
  if (grid != Jpeg2000Check::kFits) return Fail(error, tag + ": " + Jpeg2000CheckText(grid));
  r.codec.reset(opj_create_decompress(format));
  r.source = OpjMemory{bytes};
  r.stream.reset(OpenOpjMemoryStream(r.source));
  if (!r.codec || !r.stream) return Fail(error, tag + ": no memory");
  opj_set_error_handler(r.codec.get(), &OpjError, &r.message);
  opj_set_warning_handler(r.codec.get(), &OpjQuiet, nullptr);
  opj_set_info_handler(r.codec.get(), &OpjQuiet, nullptr);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  opj_image_t* raw = nullptr;
  if (!opj_setup_decoder(r.codec.get(), &parameters) || !opj_read_header(r.stream.get(), r.codec.get(), &raw))
    return Fail(error, tag + ": " + (r.message.empty() ? std::string("bad header") : r.message));
  r.picture.reset(raw);
  const Jpeg2000Check check = MeasureJpeg2000(bytes, r.codec.get(), *raw, cost);
  if (check == Jpeg2000Check::kTooMuchWork) return Fail(error, tag + ": picture too large");
  if (check != Jpeg2000Check::kFits) return Fail(error, tag + ": " + Jpeg2000CheckText(check));
  return true;
}

}  // namespace

bool DecodeJ2k(Bytes bytes, PictureBudget& budget, MatPicture& out, std::string* error) {
  OpjReading r;
  Jpeg2000Cost cost;
  if (!ReadAndMeasure(bytes, OPJ_CODEC_J2K, "j2k", r, cost, error)) return false;
  opj_image_t* const picture = r.picture.get();
  const OPJ_UINT32 n = picture->numcomps;
  if (n != 1 && n != 3 && n != 4) return Fail(error, "j2k: unsupported components");
  const OPJ_UINT32 w = picture->x1 - picture->x0, h = picture->y1 - picture->y0;
  if (picture->x1 <= picture->x0 || picture->y1 <= picture->y0 || !budget.PixelsFit(w, h))
    return Fail(error, "j2k: picture too large");
  for (OPJ_UINT32 c = 0; c < n; ++c)
    if (picture->comps[c].dx != 1 || picture->comps[c].dy != 1 || picture->comps[c].prec < 1 ||
        picture->comps[c].prec > 16)
      return Fail(error, "j2k: unsupported components");
  // What OpenJPEG decodes: every sample at its precision.
  OPJ_UINT32 precision = 1;
  for (OPJ_UINT32 c = 0; c < n; ++c) precision = std::max(precision, picture->comps[c].prec);
  budget.WillDecode(static_cast<int>(h), static_cast<int>(w), static_cast<int>(n), precision > 8 ? 2 : 1);
  // OpenJPEG's samples and structures, and the picture handed out (a byte a sample).
  BudgetHold hold(budget, cost.libraryBytes + std::uint64_t{w} * h * n +
                              budget.AfterDecode(static_cast<int>(h), static_cast<int>(w), CV_8UC(static_cast<int>(n))));
  if (!hold) return Fail(error, "j2k: picture too large");
  opj_codec_t* const codec = r.codec.get();
  opj_stream_t* const stream = r.stream.get();
  std::string& message = r.message;
  if (!opj_decode(codec, stream, picture) || !opj_end_decompress(codec, stream))
    return Fail(error, "j2k: " + (message.empty() ? std::string("cannot decode") : message));
  for (OPJ_UINT32 c = 0; c < n; ++c)
    if (!picture->comps[c].data || picture->comps[c].w != w || picture->comps[c].h != h)
      return Fail(error, "j2k: damaged");
  cv::Mat pixels(static_cast<int>(h), static_cast<int>(w), CV_8UC(static_cast<int>(n)));
  std::uint8_t* const data = pixels.ptr<std::uint8_t>(0);
  static constexpr int kToBgr[4] = {2, 1, 0, 3};  // red, green, blue, alpha into blue, green, red, alpha
  for (OPJ_UINT32 c = 0; c < n; ++c) {
    const opj_image_comp_t& comp = picture->comps[c];
    const std::int64_t top = (std::int64_t{1} << comp.prec) - 1, offset = comp.sgnd ? top / 2 + 1 : 0;
    const std::size_t slot = n == 1 ? 0 : static_cast<std::size_t>(kToBgr[c]);
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
      const std::int64_t v = std::clamp<std::int64_t>(comp.data[i] + offset, 0, top);
      data[i * n + slot] = static_cast<std::uint8_t>(v * 255 / top);
    }
  }
  out.pixels = pixels;
  hold.Shrink(pixels.total() * pixels.elemSize());
  out.hold = std::move(hold);
  return true;
}

bool DecodeJpeg2000(Bytes bytes, CvRead read, PictureBudget& budget, MatPicture& out, std::string* error) {
  const bool codeStream = bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0x4F;
  const std::string tag = codeStream ? "j2k" : "jp2";
  std::uint64_t bytesHeld;
  {
    OpjReading r;
    Jpeg2000Cost cost;
    if (!ReadAndMeasure(bytes, codeStream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2, tag, r, cost, error)) return false;
    if (!budget.PixelsFit(cost.width, cost.height)) return Fail(error, tag + ": picture too large");
    // OpenCV's picture: three channels of a byte for a colour read, else one a component at the
    // depth of the deepest; a read of one channel from a colour palette goes through three, and
    // a colour conversion in place copies the picture once more.
    const std::uint64_t depth = cost.maxPrecision <= 8    ? 1
                                : cost.maxPrecision <= 16 ? 2
                                : cost.maxPrecision <= 23 ? 4
                                                          : 8;
    const std::uint64_t pixels = cost.width * cost.height;
    const std::uint64_t mat = read == CvRead::kColour ? pixels * 3 : pixels * cost.streamComponents * depth;
    bytesHeld = cost.libraryBytes + mat + std::max(mat, pixels * 3 * depth);
    const int channels = static_cast<int>(std::clamp<std::uint64_t>(cost.streamComponents, 1, 4));
    // What OpenJPEG decodes, whatever OpenCV makes of it: every component at its precision.
    budget.WillDecode(static_cast<int>(cost.height), static_cast<int>(cost.width),
                      static_cast<int>(std::min<std::uint64_t>(cost.streamComponents, 1u << 14)), static_cast<int>(depth));
    bytesHeld += budget.AfterDecode(static_cast<int>(cost.height), static_cast<int>(cost.width),
                                    read == CvRead::kColour ? CV_8UC3
                                                            : CV_MAKETYPE(depth == 1 ? CV_8U : CV_16U, channels));
  }
  BudgetHold hold(budget, bytesHeld);
  if (!hold) return Fail(error, tag + ": picture too large");
  const cv::Mat raw(1, static_cast<int>(bytes.size()), CV_8U, const_cast<std::uint8_t*>(bytes.data()));
  const int flags =
      read == CvRead::kColour ? cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION : cv::IMREAD_UNCHANGED;
  cv::Mat pixels = CvImdecode(raw, flags);
  if (pixels.empty()) return Fail(error, "not a picture");
  hold.Shrink(pixels.total() * pixels.elemSize());
  out.pixels = pixels;
  out.hold = std::move(hold);
  return true;
}

}  // namespace imaging::detail
