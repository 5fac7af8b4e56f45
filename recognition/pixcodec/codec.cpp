#include "recognition/pixcodec/codec.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "platform/imaging/picture_mat.h"

namespace pixcodec {
namespace {

// OpenCV's own limits for the sizes it warps; larger pictures are refused, not wrapped around.
constexpr int64_t kMaxPixels = int64_t{1} << 30;

int CvType(int format) {
  switch (format) {
    case YQ_RGB:
    case YQ_BGR:
      return CV_8UC3;
    case IM_FORMAT_U16:
      return CV_16UC1;
    case IM_FORMAT_GRAY:
      return CV_8UC1;
    default:
      return -1;
  }
}

// A Mat over the record's pixels, or an empty Mat when the record cannot describe one.
cv::Mat Wrap(const im_image* img) {
  if (!img || !img->data || img->width <= 0 || img->height <= 0) return {};
  if (int64_t{img->width} * img->height > kMaxPixels) return {};
  int type = CvType(img->format);
  if (type < 0) return {};
  return cv::Mat(img->height, img->width, type, img->data);
}


}  // namespace

int Decode(const void* data, int length, im_image* out) {
  if (!data || !out || length == 0 || length < -1) return IM_EARGUMENT;
  if (out->format != YQ_RGB && out->format != YQ_BGR) return IM_EFORMAT;
  try {
    // One call's budget holds the picture's bytes, the decoder's work, the picture and the copy
    // handed out; a file is read by the decoder, never here.
    imaging::PictureBudget budget = imaging::kKitBudget;
    const imaging::FollowOnScope handedOut(
        budget, [](const void*, int rows, int cols, int) { return std::uint64_t(rows) * cols * 3; }, nullptr);
    imaging::MatPicture decoded;
    const bool read =
        length == -1
            ? imaging::DecodeFileLikeOpenCvColour(static_cast<const char*>(data), budget, decoded)
            : imaging::DecodeLikeOpenCvColour(
                  std::span<const unsigned char>(static_cast<const unsigned char*>(data), static_cast<size_t>(length)),
                  budget, decoded);
    if (!read) return IM_EDECODE;
    cv::Mat& picture = decoded.pixels;
    const int width = picture.cols, height = picture.rows;
    // The decoded picture itself is handed out where it can be (released by im_free), turned to
    // red, green, blue in place when asked; else a copy.
    if (out->format == YQ_RGB) cv::cvtColor(picture, picture, cv::COLOR_BGR2RGB);
    void* pixels = imaging::TakePixels(decoded);
    if (!pixels) {
      const size_t size = picture.total() * 3;
      imaging::BudgetHold copy(budget, size);
      if (!copy) return IM_EDECODE;
      pixels = std::malloc(size);
      if (!pixels) return IM_EMEMORY;
      cv::Mat packed(height, width, CV_8UC3, pixels);  // written in place, never reallocated
      picture.copyTo(packed);
    }
    out->data = pixels;
    out->width = width;
    out->height = height;
    return IM_OK;
  } catch (const std::bad_alloc&) {
    return IM_EMEMORY;
  } catch (...) {
    return IM_EDECODE;
  }
}

int Encode(const im_image* img, int quality, void* out, int* length) {
  if (!img || !out) return IM_EARGUMENT;
  if (img->format == IM_FORMAT_U16) return IM_EFORMAT;
  cv::Mat picture = Wrap(img);
  if (picture.empty()) return CvType(img->format) < 0 ? IM_EFORMAT : IM_EARGUMENT;
  try {
    // The caller's pixels are only read: red-green-blue pictures are turned into a copy of their own.
    cv::Mat bgr;
    if (img->format == YQ_RGB) cv::cvtColor(picture, bgr, cv::COLOR_RGB2BGR);
    else bgr = picture;
    const int jpegQuality = quality > 0 ? (quality > 100 ? 100 : quality) : 95;
    if (!length) {
      std::vector<int> params{cv::IMWRITE_JPEG_QUALITY, jpegQuality};
      return cv::imwrite(static_cast<const char*>(out), bgr, params) ? IM_OK : IM_EENCODE;
    }
    std::vector<unsigned char> bytes;
    if (!cv::imencode(".jpg", bgr, bytes, {cv::IMWRITE_JPEG_QUALITY, jpegQuality}) || bytes.empty() ||
        bytes.size() > static_cast<size_t>(INT_MAX))
      return IM_EENCODE;
    auto* buffer = static_cast<unsigned char*>(std::malloc(bytes.size()));
    if (!buffer) return IM_EMEMORY;
    std::memcpy(buffer, bytes.data(), bytes.size());
    *static_cast<unsigned char**>(out) = buffer;
    *length = static_cast<int>(bytes.size());
    return IM_OK;
  } catch (const std::bad_alloc&) {
    return IM_EMEMORY;
  } catch (...) {
    // Unknown extensions and unwritable paths end up here.
    return IM_EENCODE;
  }
}

void Free(void* p) { std::free(p); }

int AffineCoeffs(const im_pointf* src, const im_pointf* dst, int count, im_affine_coeffs* out) {
  if (!src || !dst || !out || count != 3) return IM_EARGUMENT;
  try {
    cv::Point2f from[3], to[3];
    for (int i = 0; i < 3; ++i) {
      from[i] = {src[i].x, src[i].y};
      to[i] = {dst[i].x, dst[i].y};
    }
    cv::Mat m = cv::getAffineTransform(from, to);  // 2 x 3 doubles, row-major
    for (int i = 0; i < 6; ++i) out->a[i] = m.at<double>(i / 3, i % 3);
    return IM_OK;
  } catch (...) {
    return IM_EARGUMENT;
  }
}

int PerspectiveCoeffs(const im_pointf* src, const im_pointf* dst, im_perspective_coeffs* out) {
  if (!src || !dst || !out) return IM_EARGUMENT;
  try {
    cv::Point2f from[4], to[4];
    for (int i = 0; i < 4; ++i) {
      from[i] = {src[i].x, src[i].y};
      to[i] = {dst[i].x, dst[i].y};
    }
    cv::Mat m = cv::getPerspectiveTransform(from, to);  // 3 x 3 doubles, row-major
    for (int i = 0; i < 9; ++i) out->a[i] = m.at<double>(i / 3, i % 3);
    return IM_OK;
  } catch (...) {
    return IM_EARGUMENT;
  }
}

namespace {

int Warp(const im_image* src, const double* coeffs, bool perspective, im_image* dst) {
  if (!src || !coeffs || !dst || src->format != dst->format) return IM_EARGUMENT;
  cv::Mat from = Wrap(src);
  cv::Mat to = Wrap(dst);
  if (from.empty() || to.empty()) return IM_EARGUMENT;
  // OpenCV's remapping keeps coordinates in 16-bit integers.
  if (from.cols >= SHRT_MAX || from.rows >= SHRT_MAX || to.cols >= SHRT_MAX || to.rows >= SHRT_MAX)
    return IM_EWARP;
  for (int i = 0; i < (perspective ? 9 : 6); ++i)
    if (!std::isfinite(coeffs[i])) return IM_EWARP;
  try {
    // BORDER_TRANSPARENT leaves the destination pixels whose source lies outside untouched.
    if (perspective) {
      cv::Mat m(3, 3, CV_64F, const_cast<double*>(coeffs));
      cv::warpPerspective(from, to, m, to.size(), cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
    } else {
      cv::Mat m(2, 3, CV_64F, const_cast<double*>(coeffs));
      cv::warpAffine(from, to, m, to.size(), cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
    }
    // The destination Mat wraps the caller's buffer; OpenCV must not have replaced it.
    if (to.data != dst->data) return IM_EWARP;
    return IM_OK;
  } catch (const std::bad_alloc&) {
    return IM_EMEMORY;
  } catch (...) {
    return IM_EWARP;
  }
}

}  // namespace

int AffineTransform(const im_image* src, const im_affine_coeffs* coeffs, im_image* dst) {
  return Warp(src, coeffs ? coeffs->a : nullptr, false, dst);
}

int PerspectiveTransform(const im_image* src, const im_perspective_coeffs* coeffs, im_image* dst) {
  return Warp(src, coeffs ? coeffs->a : nullptr, true, dst);
}

const char* ErrorText(int code) {
  switch (code) {
    case IM_OK: return "success";
    case IM_EARGUMENT: return "bad argument";
    case IM_EFORMAT: return "unsupported pixel format";
    case IM_EDECODE: return "cannot decode picture";
    case IM_EENCODE: return "cannot encode picture";
    case IM_EMEMORY: return "out of memory";
    case IM_EWARP: return "cannot warp picture";
    default: return "unknown error";
  }
}

}  // namespace pixcodec
