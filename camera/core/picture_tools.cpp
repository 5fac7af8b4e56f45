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

// The picture with its top-left corner at (x, y) of the canvas; what lies outside is cut. Grey
// and alpha pictures are brought to the canvas's colours straight into it, part by part, so no
// converted copy of a whole picture is held.
void Put(cv::Mat& canvas, const cv::Mat& picture, long long x, long long y) {
  if (picture.empty()) return;
  const long long left = std::max(0LL, x), top = std::max(0LL, y);
  const long long right = std::min<long long>(canvas.cols, x + picture.cols);
  const long long bottom = std::min<long long>(canvas.rows, y + picture.rows);
  if (right <= left || bottom <= top) return;
  const cv::Rect area(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                      static_cast<int>(bottom - top));
  const cv::Mat from = picture(cv::Rect(static_cast<int>(left - x), static_cast<int>(top - y), area.width, area.height));
  cv::Mat to = canvas(area);  // same size and type: converting into it writes the canvas
  if (from.channels() == 3) from.copyTo(to);
  else cv::cvtColor(from, to, from.channels() == 4 ? cv::COLOR_BGRA2BGR : cv::COLOR_GRAY2BGR);
}

// Where the pictures of a mix lie on its canvas; width 0 when nothing is tiled.
struct Layout {
  long long width = 0, height = 0;
  std::vector<std::pair<long long, long long>> origins;  // x, y of each picture
};

// Counts and sizes in 64 bits: a page's count may be anything an int holds. A count beyond the
// pictures given still lays out its gaps; a canvas too large to make is refused.
Layout LayOut(const std::vector<cv::Size>& sizes, int mode, int per_column, int per_row, int gap) {
  Layout layout;
  const long long n = static_cast<long long>(sizes.size());
  if (n == 0) return layout;
  if (mode == 0) {
    if (per_row < 1) return layout;
    const long long rows = (n + per_row - 1) / per_row;
    std::vector<long long> heights(rows, 0), widths(rows, 0);
    for (long long r = 0; r < rows; ++r) {
      for (long long i = r * per_row; i < std::min(n, (r + 1) * per_row); ++i) {
        heights[r] = std::max<long long>(heights[r], sizes[i].height);
        widths[r] += sizes[i].width;
      }
      widths[r] += static_cast<long long>(gap) * (per_row - 1);
    }
    long long w = *std::max_element(widths.begin(), widths.end()), h = static_cast<long long>(gap) * (rows - 1);
    for (long long rh : heights) h += rh;
    if (!CanvasFits(w, h)) return layout;
    long long y = 0;
    for (long long r = 0; r < rows; ++r) {
      long long x = 0;
      for (long long i = r * per_row; i < std::min(n, (r + 1) * per_row); ++i) {
        layout.origins.emplace_back(x, y);
        x += sizes[i].width + static_cast<long long>(gap);
      }
      y += heights[r] + gap;
    }
    layout.width = w, layout.height = h;
    return layout;
  }
  if (mode == 1) {
    if (per_column <= 0) return layout;
    const long long columns = (n + per_column - 1) / per_column;
    long long widest = 0, tallest = 0;
    for (const auto& s : sizes) widest = std::max<long long>(widest, s.width), tallest = std::max<long long>(tallest, s.height);
    const long long tw = widest + gap, th = tallest + gap;
    const long long w = tw * columns, h = th * per_column;
    if (tw <= 0 || th <= 0 || !CanvasFits(w, h)) return layout;
    for (long long i = 0; i < n; ++i) layout.origins.emplace_back(tw * (i / per_column), th * (i % per_column));
    layout.width = w, layout.height = h;
    return layout;
  }
  return layout;
}

cv::Mat WhiteCanvas(const Layout& layout) {
  return cv::Mat(static_cast<int>(layout.height), static_cast<int>(layout.width), CV_8UC3, cv::Scalar(255, 255, 255));
}

}  // namespace

std::vector<std::string> SplitPathList(const std::string& list) {
  std::vector<std::string> paths;
  size_t start = 0;
  for (size_t semi; (semi = list.find(';', start)) != std::string::npos; start = semi + 1)
    if (semi > start) paths.push_back(list.substr(start, semi - start));
  return paths;
}

cv::Mat TilePictures(const std::vector<cv::Mat>& pictures, int mode, int per_column, int per_row, int gap) {
  std::vector<cv::Size> sizes;
  for (const auto& p : pictures) sizes.push_back(p.size());
  const Layout layout = LayOut(sizes, mode, per_column, per_row, gap);
  if (layout.width == 0) return {};
  cv::Mat canvas = WhiteCanvas(layout);
  for (size_t i = 0; i < pictures.size(); ++i) Put(canvas, pictures[i], layout.origins[i].first, layout.origins[i].second);
  return canvas;
}

// The call holds the canvas, the pictures it keeps and one decode at a time, all in its budget,
// however long the list. The layout needs every picture's size before the canvas is made, so a
// first pass decodes each picture in turn and keeps it while it fits; a file that does not load
// even with nothing kept lays out as 0 x 0, as it always has. Then kept pictures give way to the
// canvas, the last first, and those not kept are decoded again, one at a time, when their turn to
// be drawn comes. A list that fits is so decoded once and mixed as it always was; pictures are
// drawn in the list's order, so where gaps overlap them the later one still lies on top. A picture
// that loaded alone but cannot be decoded again beside the canvas refuses the whole call (nothing
// is written) rather than pass the bound; so does a file whose size changed between the passes.
bool ImagesMix(const std::string& paths, int mode, int per_column, int per_row, int gap, const std::string& out,
               imaging::PictureBudget& budget) {
  struct Entry {
    std::string path;
    cv::Size size;  // 0 x 0 for a file that does not load
    Picture kept;   // empty when not kept
  };
  std::vector<Entry> entries;
  auto drop = [&entries](size_t from) {
    for (size_t i = from; i < entries.size(); ++i) entries[i].kept = Picture{};
  };
  // The last picture kept at or after from; entries.size() when none is.
  auto lastKept = [&entries](size_t from) {
    for (size_t i = entries.size(); i > from; --i)
      if (!entries[i - 1].kept.pixels.empty()) return i - 1;
    return entries.size();
  };
  for (auto& path : SplitPathList(paths)) {
    Entry entry{std::move(path), {}, {}};
    bool loaded = LoadPicture(entry.path, entry.kept, budget);
    // Perhaps no room beside what is kept: the last kept picture gives way, then all of them, so
    // whether a file loads is decided as with nothing kept, in at most three tries.
    if (!loaded && lastKept(0) < entries.size()) {
      entries[lastKept(0)].kept = Picture{};
      loaded = LoadPicture(entry.path, entry.kept, budget);
    }
    if (!loaded && lastKept(0) < entries.size()) {
      drop(0);
      loaded = LoadPicture(entry.path, entry.kept, budget);
    }
    if (loaded) entry.size = entry.kept.pixels.size();
    entries.push_back(std::move(entry));
  }
  std::vector<cv::Size> sizes;
  for (const auto& e : entries) sizes.push_back(e.size);
  const Layout layout = LayOut(sizes, mode, per_column, per_row, gap);
  if (layout.width == 0) return false;

  const uint64_t canvasBytes = static_cast<uint64_t>(layout.width) * static_cast<uint64_t>(layout.height) * 3;
  imaging::BudgetHold canvasHold(budget, canvasBytes);
  for (size_t last; !canvasHold && (last = lastKept(0)) < entries.size();) {
    entries[last].kept = Picture{};
    canvasHold = imaging::BudgetHold(budget, canvasBytes);
  }
  if (!canvasHold) return false;
  cv::Mat canvas = WhiteCanvas(layout);
  for (size_t i = 0; i < entries.size(); ++i) {
    Entry& e = entries[i];
    if (e.size.empty()) continue;
    Picture again;
    const Picture* picture = &e.kept;
    if (e.kept.pixels.empty()) {
      bool loaded = LoadPicture(e.path, again, budget);
      if (!loaded && lastKept(i + 1) < entries.size()) {  // later pictures give way, decoded again in turn
        drop(i + 1);
        loaded = LoadPicture(e.path, again, budget);
      }
      if (!loaded || again.pixels.size() != e.size) return false;
      picture = &again;
    }
    Put(canvas, picture->pixels, layout.origins[i].first, layout.origins[i].second);
    e.kept = Picture{};
  }
  return SavePicture(Picture{canvas, 0, 0}, out, kFormatJpeg, kDefaultJpegQuality, &budget);
}

bool ImagesMix(const std::string& paths, int mode, int per_column, int per_row, int gap, const std::string& out) {
  imaging::PictureBudget budget = imaging::kKitBudget;
  return ImagesMix(paths, mode, per_column, per_row, gap, out, budget);
}

// Main, sub, the sub brought to the corner's size and the written output, all in the call's budget.
// What follows the sub's decode is taken before it (known once the main picture is decoded), so a
// sub that leaves no room for the rest is refused before its decoder runs, and nothing is written.
bool CombineMainSub(const std::string& main_path, const std::string& sub_path, const std::string& out,
                    imaging::PictureBudget& budget) {
  Picture main, sub;
  if (!LoadPicture(main_path, main, budget)) return false;
  cv::Mat& m = main.pixels;
  const int channels = m.channels() == 1 ? 3 : m.channels();
  imaging::BudgetHold colour(budget, m.channels() == 1 ? static_cast<uint64_t>(m.total()) * 3 : 0);
  imaging::BudgetHold corner(budget, uint64_t{kSubWidth} * kSubHeight * 4);
  imaging::BudgetHold save(budget, SaveWorkBytes(main.format, m.cols, m.rows, channels));
  if (!colour || !corner || !save || !LoadPicture(sub_path, sub, budget)) return false;
  cv::Mat small;
  cv::resize(sub.pixels, small, cv::Size(kSubWidth, kSubHeight), 0, 0, cv::INTER_NEAREST);
  sub = Picture{};
  if (m.channels() == 1) {
    m = ToBgr(m);
    main.hold = std::move(colour);  // the grey is gone, its colour copy stays
  }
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
  small.release();
  corner.Release();
  save.Release();  // taken again by the save itself
  return SavePicture(main, out, main.format, kDefaultJpegQuality, &budget);
}

bool CombineMainSub(const std::string& main_path, const std::string& sub_path, const std::string& out) {
  imaging::PictureBudget budget = imaging::kKitBudget;
  return CombineMainSub(main_path, sub_path, out, budget);
}

bool Resample(const std::string& path) {
  imaging::PictureBudget budget = imaging::kKitBudget;
  Picture p;
  if (!LoadPicture(path, p, budget) || p.pixels.cols != kResampleFromW || p.pixels.rows != kResampleFromH) return false;
  cv::resize(p.pixels, p.pixels, cv::Size(kResampleToW, kResampleToH), 0, 0, cv::INTER_NEAREST);
  return SavePicture(p, path, p.format, kDefaultJpegQuality, &budget);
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
