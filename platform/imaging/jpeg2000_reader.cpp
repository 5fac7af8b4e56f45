// JPEG 2000 through OpenJPEG: the kit's reader of code streams, and JP2 files and code streams as
// OpenCV reads them.
#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/imaging/decoders.h"
#include "platform/imaging/opj_messages.h"
#include "platform/imaging/picture_bounds.h"

namespace imaging::detail {

namespace {

struct OpjSource {
  Bytes bytes;
  std::size_t at = 0;
};

OPJ_SIZE_T OpjRead(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* src = static_cast<OpjSource*>(user);
  if (src->at >= src->bytes.size()) return static_cast<OPJ_SIZE_T>(-1);
  const std::size_t n = std::min<std::size_t>(count, src->bytes.size() - src->at);
  std::memcpy(buffer, src->bytes.data() + src->at, n);
  src->at += n;
  return n;
}
OPJ_OFF_T OpjSkip(OPJ_OFF_T count, void* user) {
  auto* src = static_cast<OpjSource*>(user);
  if (count < 0) return -1;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), src->bytes.size() - src->at);
  src->at += n;
  return static_cast<OPJ_OFF_T>(n);
}
OPJ_BOOL OpjSeek(OPJ_OFF_T offset, void* user) {
  auto* src = static_cast<OpjSource*>(user);
  if (offset < 0 || static_cast<std::uint64_t>(offset) > src->bytes.size()) return OPJ_FALSE;
  src->at = static_cast<std::size_t>(offset);
  return OPJ_TRUE;
}

}  // namespace

bool DecodeJ2k(Bytes bytes, PictureBudget& budget, MatPicture& out, std::string* error) {
  PictureHeader header;
  const HeaderCheck check = CheckPictureBytes(bytes, {budget.maxPixels(), budget.left(), 0}, &header);
  if (check != HeaderCheck::kFits) return Fail(error, std::string("j2k: ") + HeaderCheckText(check));
  BudgetHold hold(budget, header.decoderBytes);
  if (!hold) return Fail(error, "j2k: picture too large");

  std::string message;
  std::unique_ptr<opj_codec_t, void (*)(opj_codec_t*)> codec(opj_create_decompress(OPJ_CODEC_J2K), &opj_destroy_codec);
  std::unique_ptr<opj_stream_t, void (*)(opj_stream_t*)> stream(opj_stream_default_create(OPJ_TRUE),
                                                                &opj_stream_destroy);
  if (!codec || !stream) return Fail(error, "j2k: no memory");
  opj_set_error_handler(codec.get(), &OpjError, &message);
  opj_set_warning_handler(codec.get(), &OpjQuiet, nullptr);
  opj_set_info_handler(codec.get(), &OpjQuiet, nullptr);
  OpjSource source{bytes};
  opj_stream_set_user_data(stream.get(), &source, nullptr);
  opj_stream_set_user_data_length(stream.get(), bytes.size());
  opj_stream_set_read_function(stream.get(), &OpjRead);
  opj_stream_set_skip_function(stream.get(), &OpjSkip);
  opj_stream_set_seek_function(stream.get(), &OpjSeek);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  opj_image_t* raw = nullptr;
  if (!opj_setup_decoder(codec.get(), &parameters) || !opj_read_header(stream.get(), codec.get(), &raw))
    return Fail(error, "j2k: " + (message.empty() ? std::string("bad header") : message));
  std::unique_ptr<opj_image_t, void (*)(opj_image_t*)> picture(raw, &opj_image_destroy);
  const OPJ_UINT32 n = picture->numcomps;
  if (n != 1 && n != 3 && n != 4) return Fail(error, "j2k: unsupported components");
  const OPJ_UINT32 w = picture->x1 - picture->x0, h = picture->y1 - picture->y0;
  if (picture->x1 <= picture->x0 || picture->y1 <= picture->y0 || !budget.PixelsFit(w, h))
    return Fail(error, "j2k: bad size");
  for (OPJ_UINT32 c = 0; c < n; ++c)
    if (picture->comps[c].dx != 1 || picture->comps[c].dy != 1 || picture->comps[c].prec < 1 ||
        picture->comps[c].prec > 16)
      return Fail(error, "j2k: unsupported components");
  if (!opj_decode(codec.get(), stream.get(), picture.get()) || !opj_end_decompress(codec.get(), stream.get()))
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
  return DecodeWithOpenCv(bytes, read, budget, out, error);
}

}  // namespace imaging::detail
