#include "camera/core/picture_tools.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "camera/core/picture.h"

namespace capturekit {
namespace {

constexpr int kSubWidth = 640, kSubHeight = 480;
constexpr int kResampleFromW = 1280, kResampleFromH = 960, kResampleToW = 1152, kResampleToH = 864;
// The tiled canvas is saved as JPEG, whose sides end at 65500; its pixels are held at once, so
// their number is bounded like a decoded picture's.
constexpr long long kLargestCanvasSide = 65500;
constexpr long long kLargestCanvasPixels = 1LL << 28;

bool CanvasFits(long long w, long long h) {
  return w > 0 && h > 0 && w <= kLargestCanvasSide && h <= kLargestCanvasSide && w * h <= kLargestCanvasPixels;
}

// The picture with its top-left corner at (x, y) of the canvas; what lies outside is cut.
void Put(cv::Mat& canvas, const cv::Mat& picture, long long x, long long y) {
  if (picture.empty()) return;
  const long long left = std::max(0LL, x), top = std::max(0LL, y);
  const long long right = std::min<long long>(canvas.cols, x + picture.cols);
  const long long bottom = std::min<long long>(canvas.rows, y + picture.rows);
  if (right <= left || bottom <= top) return;
  const cv::Rect area(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                      static_cast<int>(bottom - top));
  ToBgr(picture)(cv::Rect(static_cast<int>(left - x), static_cast<int>(top - y), area.width, area.height))
      .copyTo(canvas(area));
}

}  // namespace

std::vector<std::string> SplitPathList(const std::string& list) {
  std::vector<std::string> paths;
  size_t start = 0;
  for (size_t semi; (semi = list.find(';', start)) != std::string::npos; start = semi + 1)
    if (semi > start) paths.push_back(list.substr(start, semi - start));
  return paths;
}

// Counts and sizes in 64 bits: a page's count may be anything an int holds. A count beyond the
// pictures given still lays out its gaps; a canvas too large to make is refused.
cv::Mat TilePictures(const std::vector<cv::Mat>& pictures, int mode, int per_column, int per_row, int gap) {
  const long long n = static_cast<long long>(pictures.size());
  if (n == 0) return {};
  if (mode == 0) {
    if (per_row < 1) return {};
    const long long rows = (n + per_row - 1) / per_row;
    std::vector<long long> heights(rows, 0), widths(rows, 0);
    for (long long r = 0; r < rows; ++r) {
      for (long long i = r * per_row; i < std::min(n, (r + 1) * per_row); ++i) {
        heights[r] = std::max<long long>(heights[r], pictures[i].rows);
        widths[r] += pictures[i].cols;
      }
      widths[r] += static_cast<long long>(gap) * (per_row - 1);
    }
    long long w = *std::max_element(widths.begin(), widths.end()), h = static_cast<long long>(gap) * (rows - 1);
    for (long long rh : heights) h += rh;
    if (!CanvasFits(w, h)) return {};
    cv::Mat canvas(static_cast<int>(h), static_cast<int>(w), CV_8UC3, cv::Scalar(255, 255, 255));
    long long y = 0;
    for (long long r = 0; r < rows; ++r) {
      long long x = 0;
      for (long long i = r * per_row; i < std::min(n, (r + 1) * per_row); ++i) {
        Put(canvas, pictures[i], x, y);
        x += pictures[i].cols + static_cast<long long>(gap);
      }
      y += heights[r] + gap;
    }
    return canvas;
  }
  if (mode == 1) {
    if (per_column <= 0) return {};
    const long long columns = (n + per_column - 1) / per_column;
    long long widest = 0, tallest = 0;
    for (const auto& p : pictures) widest = std::max<long long>(widest, p.cols), tallest = std::max<long long>(tallest, p.rows);
    const long long tw = widest + gap, th = tallest + gap;
    const long long w = tw * columns, h = th * per_column;
    if (tw <= 0 || th <= 0 || !CanvasFits(w, h)) return {};
    cv::Mat canvas(static_cast<int>(h), static_cast<int>(w), CV_8UC3, cv::Scalar(255, 255, 255));
    for (long long i = 0; i < n; ++i)
      Put(canvas, pictures[i], tw * (i / per_column), th * (i % per_column));
    return canvas;
  }
  return {};
}

bool ImagesMix(const std::string& paths, int mode, int per_column, int per_row, int gap, const std::string& out) {
  std::vector<cv::Mat> pictures;
  for (const auto& path : SplitPathList(paths)) {
    Picture p;
    pictures.push_back(LoadPicture(path, p) ? p.pixels : cv::Mat());
  }
  cv::Mat canvas = TilePictures(pictures, mode, per_column, per_row, gap);
  return !canvas.empty() && SavePicture(Picture{canvas, 0, 0}, out, kFormatJpeg);
}

bool CombineMainSub(const std::string& main_path, const std::string& sub_path, const std::string& out) {
  Picture main, sub;
  if (!LoadPicture(main_path, main) || !LoadPicture(sub_path, sub)) return false;
  cv::Mat small;
  cv::resize(sub.pixels, small, cv::Size(kSubWidth, kSubHeight), 0, 0, cv::INTER_NEAREST);
  cv::Mat& m = main.pixels;
  if (m.channels() == 1) m = ToBgr(m);
  int x0 = m.cols - small.cols, y0 = m.rows - small.rows;
  for (int y = 0; y < small.rows; ++y) {
    int ty = y0 + y;
    if (ty < 0 || ty >= m.rows) continue;
    for (int x = 0; x < small.cols; ++x) {
      int tx = x0 + x;
      if (tx < 0 || tx >= m.cols) continue;
      const uint8_t* s = small.ptr<uint8_t>(y) + static_cast<size_t>(x) * small.channels();
      uint8_t* t = m.ptr<uint8_t>(ty) + static_cast<size_t>(tx) * m.channels();
      int a = small.channels() == 4 ? s[3] : 255;
      for (int c = 0; c < 3; ++c) {
        int v = small.channels() == 1 ? s[0] : s[c];
        t[c] = static_cast<uint8_t>((t[c] * (255 - a) + v * a) / 255);
      }
    }
  }
  return SavePicture(main, out, main.format);
}

bool Resample(const std::string& path) {
  Picture p;
  if (!LoadPicture(path, p) || p.pixels.cols != kResampleFromW || p.pixels.rows != kResampleFromH) return false;
  cv::resize(p.pixels, p.pixels, cv::Size(kResampleToW, kResampleToH), 0, 0, cv::INTER_NEAREST);
  return SavePicture(p, path, p.format);
}

cv::Mat BarcodeRegion(const cv::Mat& picture, int left, int top, int right, int bottom) {
  cv::Rect cut = cv::Rect(left, top, right - left, bottom - top) & cv::Rect(0, 0, picture.cols, picture.rows);
  if (cut.area() <= 0) return picture;
  cv::Mat region = picture(cut).clone();
  if (region.cols % 4 != 0) {
    int w = (region.cols + 3) / 4 * 4;
    int h = std::max(1, w * region.rows / region.cols);
    cv::resize(region, region, cv::Size(w, h), 0, 0, cv::INTER_NEAREST);
  }
  return region;
}

}  // namespace capturekit
