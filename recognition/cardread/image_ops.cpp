#include "recognition/cardread/image_ops.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "recognition/cardread/diagnostics.h"
#include "recognition/cardread/geometry.h"
#include "recognition/cardread/settings.h"
#include "recognition/cardread/yq_error.h"

namespace cardread {
namespace {

// The largest picture the library takes or makes: 2 GiB of pixels.
constexpr uint64_t kMaxPictureBytes = uint64_t{INT32_MAX};

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using Pixels = std::unique_ptr<unsigned char, FreeDeleter>;

Pixels zeroed_pixels(int width, int height) {
  const size_t bytes = picture_bytes(width, height, 3);
  Pixels p(static_cast<unsigned char*>(std::calloc(bytes, 1)));
  if (!p) throw std::bad_alloc();
  return p;
}

im_pointf as_point(ocr_point p) { return {p.x, p.y}; }

// No quad whose corners lie in the picture has a side longer than its diagonal (and a pixel at
// either end); a longer crop would be blank pixels beyond the picture, so it is refused before
// anything is allocated.
void check_crop_fits(const ocr_image& img, int w, int h, ocr_image* cropped) {
  const double longest = std::ceil(std::hypot(double(img.width), double(img.height))) + 2;
  if (w <= longest && h <= longest) return;
  cropped->data = nullptr;
  if (w > longest) raise_error(kErrArgument, kMsgInvalidValue, "cropped->width", w);
  raise_error(kErrArgument, kMsgInvalidValue, "cropped->height", h);
}

// Byte offsets of red, green and blue in a pixel of the format.
struct Channels {
  int r, g, b;
};

Channels channels_of(const im_image& img) {
  if (img.format == YQ_RGB) return {0, 1, 2};
  if (img.format == YQ_BGR) return {2, 1, 0};
  raise_error(kErrArgument, kMsgInvalidFormat, img.format);
}

enum class Order { kBgr, kRgb };

template <typename Value>
void to_planes(const im_image& img, float* out, Order order, Value value) {
  const Channels ch = channels_of(img);
  const size_t plane = static_cast<size_t>(img.width) * static_cast<size_t>(img.height);
  const auto* pixels = static_cast<const uint8_t*>(img.data);
  const int first = order == Order::kBgr ? ch.b : ch.r;
  const int last = order == Order::kBgr ? ch.r : ch.b;
  for (size_t i = 0; i < plane; ++i) {
    const uint8_t* px = pixels + 3 * i;
    out[i] = value(px[first]);
    out[plane + i] = value(px[ch.g]);
    out[2 * plane + i] = value(px[last]);
  }
}

}  // namespace

size_t picture_bytes(int width, int height, int channels) {
  if (width <= 0 || height <= 0 || channels <= 0) throw std::bad_alloc();
  const uint64_t bytes = uint64_t(width) * uint64_t(height) * uint64_t(channels);
  if (bytes > kMaxPictureBytes) throw std::bad_alloc();
  return static_cast<size_t>(bytes);
}

void check_image(const ocr_image& img, const char* name) {
  const std::string base(name);
  if (!img.data) raise_error(kErrArgument, kMsgIsNull, (base + "->data").c_str());
  if (img.width <= 0) raise_error(kErrArgument, kMsgInvalidValue, (base + "->width").c_str(), img.width);
  if (img.height <= 0) raise_error(kErrArgument, kMsgInvalidValue, (base + "->height").c_str(), img.height);
  if (uint64_t(img.width) * uint64_t(img.height) * 3 > kMaxPictureBytes)
    raise_error(kErrArgument, kMsgInvalidValue, (base + "->height").c_str(), img.height);
}

im_image bgr_view(const ocr_image& img) { return im_image{img.data, YQ_BGR, img.width, img.height}; }

void crop_card(const ocr_image* img, const ocr_quad* corners, int mode, ocr_image* cropped) {
  check_not_null(img, "img");
  check_not_null(corners, "corners");
  check_not_null(cropped, "cropped");
  check_image(*img, "img");
  const ocr_point* p = corners->pt;
  const im_image source = bgr_view(*img);
  Pixels pixels;
  int w = 0, h = 0;
  if (mode != 0) {
    w = truncate_to_int(std::max(point_distance(p[0], p[1]), point_distance(p[2], p[3])));
    h = truncate_to_int(std::max(point_distance(p[0], p[3]), point_distance(p[1], p[2])));
    cropped->width = w;
    cropped->height = h;
    if (w < 2 || h < 2) {
      cropped->data = nullptr;
      raise_error(kErrSize, kMsgNormalizeSize, w, h);
    }
    check_crop_fits(*img, w, h, cropped);
    const float fw = static_cast<float>(w - 1), fh = static_cast<float>(h - 1);
    const im_pointf from[4] = {as_point(p[0]), as_point(p[1]), as_point(p[2]), as_point(p[3])};
    const im_pointf to[4] = {{0, 0}, {fw, 0}, {fw, fh}, {0, fh}};
    im_perspective_coeffs coeffs{};
    im_perspective_coeffs_pts4(from, to, &coeffs);
    pixels = zeroed_pixels(w, h);
    im_image target{pixels.get(), YQ_BGR, w, h};
    if (im_transform(&source, &coeffs, &target) != IM_OK) raise_error(kErrFailed, "image warp failed");
    dump_debug_image(target, "normalize1");
  } else {
    const BoxF b = box_of_points(p, 4);
    w = truncate_to_int(b.width);
    h = truncate_to_int(b.height);
    cropped->width = w;
    cropped->height = h;
    if (w < 2 || h < 2) {
      cropped->data = nullptr;
      raise_error(kErrSize, kMsgCropSize, w, h);
    }
    check_crop_fits(*img, w, h, cropped);
    const im_pointf from[3] = {{b.x, b.y}, {b.x + b.width, b.y + b.height}, {b.x, b.y + b.height}};
    const im_pointf to[3] = {{0, 0}, {b.width, b.height}, {0, b.height}};
    im_affine_coeffs coeffs{};
    im_affine_coeffs_pts_n(from, to, 3, &coeffs);
    pixels = zeroed_pixels(w, h);
    im_image target{pixels.get(), YQ_BGR, w, h};
    if (im_affine_transform(&source, &coeffs, &target) != IM_OK) raise_error(kErrFailed, "image warp failed");
    dump_debug_image(target, "normalize0");
  }
  cropped->data = pixels.release();
  log_message(kTagCardread, "ocr_crop_img finish");
}

int decode_image(const unsigned char* data, int length, ocr_image* out) {
  if (!data || !out || length == 0) return kErrArgument;
  im_image decoded{nullptr, YQ_BGR, 0, 0};
  if (im_decode(data, length, &decoded) != IM_OK) return kErrFailed;
  const size_t bytes = uint64_t(decoded.width) * uint64_t(decoded.height) * 3;
  auto* copy = static_cast<unsigned char*>(std::malloc(bytes));
  if (!copy) {
    im_free(decoded.data);
    return kErrFailed;
  }
  std::memcpy(copy, decoded.data, bytes);
  im_free(decoded.data);
  out->width = decoded.width;
  out->height = decoded.height;
  out->data = copy;
  return kOk;
}

int encode_image(const ocr_image* img, unsigned char** buf, int* len) {
  if (!img || !buf || !len || !img->data) return kErrArgument;
  if (img->width <= 0 || img->height <= 0 || uint64_t(img->width) * uint64_t(img->height) * 3 > kMaxPictureBytes)
    return kErrArgument;
  const im_image source = bgr_view(*img);
  unsigned char* encoded = nullptr;
  int length = 0;
  if (im_encode(&source, 80, &encoded, &length) != IM_OK || !encoded || length <= 0) return kErrFailed;
  auto* copy = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(length)));
  if (!copy) {
    im_free(encoded);
    return kErrFailed;
  }
  std::memcpy(copy, encoded, static_cast<size_t>(length));
  im_free(encoded);
  *buf = copy;
  *len = length;
  return kOk;
}

int encode_image_file(const ocr_image* img, const char* path) {
  if (!img) return kErrFailed;
  if (!path) return guard([] { check_not_null(nullptr, "path"); });
  unsigned char* bytes = nullptr;
  int length = 0;
  const int code = encode_image(img, &bytes, &length);
  if (code != kOk) return code;
  Pixels owned(bytes);
  return guard([&] { write_file(path, owned.get(), static_cast<size_t>(length)); });
}

void write_file(const char* path, const void* data, size_t size) {
  FILE* file = std::fopen(path, "wb");
  if (!file) raise_error(kErrOpenFile, kMsgCannotOpen, path, "wb");
  const size_t written = std::fwrite(data, 1, size, file);
  const bool closed = std::fclose(file) == 0;
  if (written != size || !closed) raise_error(kErrWriteFile, kMsgCannotWrite, path, static_cast<int>(size));
}

int check_rgb_bgr(const im_image& img) {
  if (img.format != YQ_RGB && img.format != YQ_BGR) raise_error(kErrArgument, kMsgNotRgbBgr);
  return img.format;
}

void to_planes_bgr_unit(const im_image& img, float* out) {
  const float* t = unit_table();
  to_planes(img, out, Order::kBgr, [t](uint8_t v) { return t[v]; });
}
void to_planes_bgr_signed(const im_image& img, float* out) {
  const float* t = signed_table();
  to_planes(img, out, Order::kBgr, [t](uint8_t v) { return t[v]; });
}
void to_planes_bgr_raw(const im_image& img, float* out) {
  to_planes(img, out, Order::kBgr, [](uint8_t v) { return static_cast<float>(v); });
}
void to_planes_rgb_unit(const im_image& img, float* out) {
  const float* t = unit_table();
  to_planes(img, out, Order::kRgb, [t](uint8_t v) { return t[v]; });
}
void to_planes_rgb_signed(const im_image& img, float* out) {
  const float* t = signed_table();
  to_planes(img, out, Order::kRgb, [t](uint8_t v) { return t[v]; });
}
void to_planes_rgb_raw(const im_image& img, float* out) {
  to_planes(img, out, Order::kRgb, [](uint8_t v) { return static_cast<float>(v); });
}

void resize_normalize(const im_image& img, float* out, int target_width, int target_height, const char* dump_name) {
  const int format = check_rgb_bgr(img);
  const size_t bytes = picture_bytes(target_width, target_height, 3);
  std::unique_ptr<unsigned char[]> scratch(new unsigned char[bytes]);
  std::memset(scratch.get(), 255, bytes);
  const float w = static_cast<float>(img.width), h = static_cast<float>(img.height);
  const float tw = static_cast<float>(target_width), th = static_cast<float>(target_height);
  const im_pointf from[3] = {{0, 0}, {w, 0}, {w, h}};
  const im_pointf to[3] = {{0, 0}, {tw, 0}, {tw, th}};
  im_affine_coeffs coeffs{};
  im_affine_coeffs_pts_n(from, to, 3, &coeffs);
  im_image target{scratch.get(), format, target_width, target_height};
  if (im_affine_transform(&img, &coeffs, &target) != IM_OK) raise_error(kErrFailed, "image warp failed");
  dump_debug_image(target, dump_name);
  static constexpr float kMean[3] = {0.485f, 0.456f, 0.406f};
  static constexpr float kStd[3] = {0.229f, 0.224f, 0.225f};
  const size_t plane = static_cast<size_t>(target_width) * static_cast<size_t>(target_height);
  for (size_t i = 0; i < plane; ++i)
    for (int k = 0; k < 3; ++k) out[k * plane + i] = (scratch[3 * i + k] / 255.0f - kMean[k]) / kStd[k];
}

}  // namespace cardread
