#include "camera/core/watermark.h"

#include <cairo.h>
#include <pango/pangocairo.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <opencv2/imgproc.hpp>

#include "camera/core/picture.h"
#include "platform/clock.h"
#include "platform/code_page.h"
#include "platform/temp_folder.h"

namespace capturekit {

// The file a picture item was last read from, by what the file system says of it.
struct FileStamp {
  bool present = false;
  std::filesystem::file_time_type time{};
  uintmax_t size = 0;
  bool operator==(const FileStamp& o) const { return present == o.present && time == o.time && size == o.size; }
};

struct WatermarkRaster::State {
  // What the part below was made from.
  bool made = false;
  int kind = 0;
  WatermarkInfo info{};
  std::string text;
  int target_width = 0, target_height = 0;
  // The part of the item that falls on the target, and where.
  cv::Mat part;
  int x = 0, y = 0;
  // A picture item's file content, read again only when the file changes.
  std::string picture_path;
  FileStamp picture_stamp;
  bool picture_read = false;
  cv::Mat picture;
};

WatermarkRaster::WatermarkRaster() = default;
WatermarkRaster::~WatermarkRaster() = default;
WatermarkRaster::WatermarkRaster(const WatermarkRaster&) {}
WatermarkRaster& WatermarkRaster::operator=(const WatermarkRaster& other) {
  if (this != &other) state_.reset();
  return *this;
}
WatermarkRaster::WatermarkRaster(WatermarkRaster&&) noexcept = default;
WatermarkRaster& WatermarkRaster::operator=(WatermarkRaster&&) noexcept = default;

WatermarkRaster::State& WatermarkRaster::state() {
  if (!state_) state_ = std::make_unique<State>();
  return *state_;
}

size_t WatermarkRaster::kept_pixels() const { return state_ ? state_->part.total() + state_->picture.total() : 0; }

namespace {

std::atomic<long> g_picture_reads{0};

// Font height in pixels above which text is filled as outlines rather than drawn from glyph images.
constexpr int kLargestGlyphImage = 512;

std::string Field(const char* text, size_t width) { return std::string(text, strnlen(text, width)); }

FileStamp StampOf(const std::string& path) {
  std::error_code e1, e2;
  FileStamp s;
  s.time = std::filesystem::last_write_time(path, e1);
  s.size = std::filesystem::file_size(path, e2);
  s.present = !e1 && !e2;
  return s;
}

// The turn of a w x h picture by degrees (anticlockwise for positive angles) onto a canvas that
// holds the whole turned picture: the matrix from picture to canvas and the canvas's size.
struct Turn {
  cv::Matx23d matrix{1, 0, 0, 0, 1, 0};
  cv::Size size;
};

Turn TurnOf(cv::Size picture, int degrees) {
  Turn t;
  t.size = picture;
  if (degrees % 360 == 0) return t;
  cv::Point2f centre(picture.width / 2.0f, picture.height / 2.0f);
  cv::Mat r = cv::getRotationMatrix2D(centre, degrees, 1.0);
  cv::Rect2f box = cv::RotatedRect(cv::Point2f(), cv::Size2f(picture), static_cast<float>(degrees)).boundingRect2f();
  r.at<double>(0, 2) += box.width / 2.0 - centre.x;
  r.at<double>(1, 2) += box.height / 2.0 - centre.y;
  t.matrix = cv::Matx23d(r.ptr<double>());
  t.size = cv::Size(static_cast<int>(std::lround(box.width)), static_cast<int>(std::lround(box.height)));
  return t;
}

// The picture pixels that the part (in turned-canvas pixels) is made from, with room for the
// interpolation, inside the picture; empty when the part lies wholly beside the picture.
cv::Rect SourceOf(const Turn& turn, const cv::Rect& part, cv::Size picture) {
  if (turn.matrix == cv::Matx23d(1, 0, 0, 0, 1, 0)) return part & cv::Rect(cv::Point(), picture);
  cv::Matx23d inverse;
  cv::invertAffineTransform(turn.matrix, inverse);
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  for (cv::Point2d c : {cv::Point2d(part.x, part.y), cv::Point2d(part.x + part.width, part.y),
                        cv::Point2d(part.x, part.y + part.height), cv::Point2d(part.br())}) {
    cv::Vec3d p(c.x, c.y, 1);
    cv::Vec2d s = inverse * p;
    x0 = std::min(x0, s[0]), y0 = std::min(y0, s[1]), x1 = std::max(x1, s[0]), y1 = std::max(y1, s[1]);
  }
  const double margin = 2;
  double left = std::max(0.0, std::floor(x0 - margin)), top = std::max(0.0, std::floor(y0 - margin));
  double right = std::min<double>(picture.width, std::ceil(x1 + margin));
  double bottom = std::min<double>(picture.height, std::ceil(y1 + margin));
  if (right <= left || bottom <= top) return {};
  return cv::Rect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                  static_cast<int>(bottom - top));
}

// The part of the turned canvas made from source, the picture's pixels at origin.
cv::Mat TurnPart(const Turn& turn, const cv::Mat& source, cv::Point origin, const cv::Rect& part, const cv::Scalar& fill) {
  if (turn.matrix == cv::Matx23d(1, 0, 0, 0, 1, 0)) {
    if (source.size() == part.size()) return source;
    cv::Mat out(part.size(), source.type(), fill);
    cv::Rect inside = cv::Rect(origin, source.size()) & part;
    if (!inside.empty())
      source(inside - origin).copyTo(out(inside - part.tl()));
    return out;
  }
  // canvas = A * (s + origin) - part's corner, for s in source's pixels.
  cv::Matx23d m = turn.matrix;
  m(0, 2) += m(0, 0) * origin.x + m(0, 1) * origin.y - part.x;
  m(1, 2) += m(1, 0) * origin.x + m(1, 1) * origin.y - part.y;
  cv::Mat out;
  cv::warpAffine(source, out, cv::Mat(m), part.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, fill);
  return out;
}

// The text canvas's pixels inside region (canvas pixels), white where no text is.
cv::Mat TextPixels(const WatermarkInfo& info, const std::string& text, int cw, int ch, const cv::Rect& region) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, region.width, region.height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return {};
  }
  // Drawn as on the whole canvas; only the region's pixels are kept.
  cairo_surface_set_device_offset(surface, -region.x, -region.y);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  std::string face = platform::GbkToUtf8(Field(info.fontFace, sizeof info.fontFace));
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, face.empty() ? "宋体" : face.c_str());
  pango_font_description_set_weight(font, static_cast<PangoWeight>(800));
  pango_font_description_set_style(font, PANGO_STYLE_NORMAL);
  pango_font_description_set_absolute_size(font, static_cast<double>(info.size) * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  // The text goes in as it stands: a percent sign is a character, never a format.
  pango_layout_set_text(layout, platform::GbkToUtf8(text).c_str(), -1);
  cairo_set_source_rgb(cr, info.red / 255.0, info.green / 255.0, info.blue / 255.0);
  // The font's width is half its height a byte: a line wider than the canvas (which has room for
  // exactly that) is narrowed to fit. The line's bottom sits on the canvas's bottom edge.
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  if (logical.width > cw) cairo_scale(cr, static_cast<double>(cw) / logical.width, 1.0);
  cairo_move_to(cr, 0, ch - logical.height);
  if (info.size > kLargestGlyphImage) {
    // Filled as outlines, clipped to the region: the font's glyph images at this size would
    // cost more than the frame the text is drawn on.
    pango_cairo_layout_path(cr, layout);
    cairo_fill(cr);
  } else {
    pango_cairo_show_layout(cr, layout);
  }
  pango_font_description_free(font);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cv::Mat bgra(region.height, region.width, CV_8UC4, cairo_image_surface_get_data(surface),
               cairo_image_surface_get_stride(surface));
  cv::Mat pixels;
  cv::cvtColor(bgra, pixels, cv::COLOR_BGRA2BGR);
  cairo_surface_destroy(surface);
  return pixels;
}

// Keeps only the rows and columns that show something (alpha above 0); moves the corner along.
void TrimTransparent(cv::Mat& part, int& x, int& y) {
  if (part.empty() || part.channels() != 4) return;
  cv::Mat alpha;
  cv::extractChannel(part, alpha, 3);
  cv::Rect shown = cv::boundingRect(alpha);
  if (shown.empty()) {
    part.release();
    return;
  }
  if (shown.size() == part.size()) return;
  part = part(shown).clone();
  x += shown.x, y += shown.y;
}

// The part of a text item inside view (turned-canvas pixels); empty when it draws nothing.
cv::Mat TextPart(const WatermarkInfo& info, const std::string& text, const Turn& turn, int cw, int ch,
                 const cv::Rect& view) {
  cv::Rect region = SourceOf(turn, view, cv::Size(cw, ch));
  if (region.empty()) return {};
  cv::Mat pixels = TextPixels(info, text, cw, ch, region);
  if (pixels.empty()) return {};
  cv::Mat canvas = TurnPart(turn, pixels, region.tl(), view, cv::Scalar(255, 255, 255));
  cv::Mat out(canvas.rows, canvas.cols, CV_8UC4);
  for (int y = 0; y < canvas.rows; ++y) {
    const uint8_t* s = canvas.ptr<uint8_t>(y);
    uint8_t* d = out.ptr<uint8_t>(y);
    for (int x = 0; x < canvas.cols; ++x, s += 3, d += 4) {
      d[0] = s[0], d[1] = s[1], d[2] = s[2];
      bool text_colour = s[0] == info.blue && s[1] == info.green && s[2] == info.red;
      d[3] = text_colour ? info.opacity : 0;
    }
  }
  return out;
}

// The canvas of a text item: size x h by size; false when the item draws nothing.
bool TextCanvas(const WatermarkInfo& info, const std::string& text, int& cw, int& ch) {
  int h = (static_cast<int>(text.size()) + 1) / 2;
  int size = info.size;
  if (h == 0 || size <= 0 || size > 4096 || static_cast<long>(size) * h > 16384) return false;
  cw = size * h, ch = size;
  return true;
}

bool IsPng(const std::string& path) {
  return path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".png") == 0;
}

// A picture item's pixels as the turn takes them (1 channel widened to 3).
cv::Mat ReadPicture(const std::string& path) {
  ++g_picture_reads;
  imaging::PictureBudget budget = imaging::kKitBudget;
  Picture picture;
  if (path.empty() || !LoadPicture(path, picture, budget)) return {};
  return picture.pixels.channels() == 1 ? ToBgr(picture.pixels) : picture.pixels;
}

// The part of a picture item inside view (turned-canvas pixels).
cv::Mat PicturePart(const WatermarkInfo& info, const std::string& path, const cv::Mat& picture, const Turn& turn,
                    const cv::Rect& view) {
  cv::Scalar fill = picture.channels() == 4 ? cv::Scalar(0, 0, 0, 0) : cv::Scalar(255, 255, 255);
  cv::Rect region = SourceOf(turn, view, picture.size());
  cv::Mat m = region.empty() ? cv::Mat(view.size(), picture.type(), fill)
                             : TurnPart(turn, picture(region), region.tl(), view, fill);
  if (IsPng(path)) return m;  // a PNG keeps its own alpha (or none: then it is copied)
  cv::Mat out;
  cv::cvtColor(ToBgr(m), out, cv::COLOR_BGR2BGRA);
  std::vector<cv::Mat> planes;
  cv::split(out, planes);
  planes[3].setTo(info.opacity);
  cv::merge(planes, out);
  return out;
}

// The part of the turned item that falls on a fw x fh target, in the item's canvas, and where
// it goes; false when nothing of it does.
bool VisiblePart(const WatermarkInfo& info, cv::Size turned, int fw, int fh, cv::Rect& view, int& x, int& y) {
  int px = 0, py = 0;
  if (!PlaceWatermark(info, turned.width, turned.height, fw, fh, px, py)) return false;
  long left = std::max<long>(px, 0), top = std::max<long>(py, 0);
  long right = std::min<long>(static_cast<long>(px) + turned.width, fw);
  long bottom = std::min<long>(static_cast<long>(py) + turned.height, fh);
  if (right <= left || bottom <= top) return false;
  view = cv::Rect(static_cast<int>(left - px), static_cast<int>(top - py), static_cast<int>(right - left),
                  static_cast<int>(bottom - top));
  x = static_cast<int>(left), y = static_cast<int>(top);
  return true;
}

// Makes again the part of the item that falls on a fw x fh target.
void Remake(WatermarkItem& item, const std::string& text, int fw, int fh, WatermarkRaster::State& s) {
  s.part.release();
  const WatermarkInfo& info = item.info;
  cv::Rect view;
  if (item.kind < 3) {
    int cw = 0, ch = 0;
    if (!TextCanvas(info, text, cw, ch)) return;
    Turn turn = TurnOf(cv::Size(cw, ch), info.angle);
    if (!VisiblePart(info, turn.size, fw, fh, view, s.x, s.y)) return;
    s.part = TextPart(info, text, turn, cw, ch, view);
  } else {
    if (s.picture.empty()) return;
    Turn turn = TurnOf(s.picture.size(), info.angle);
    if (!VisiblePart(info, turn.size, fw, fh, view, s.x, s.y)) return;
    s.part = PicturePart(info, s.picture_path, s.picture, turn, view);
  }
  TrimTransparent(s.part, s.x, s.y);
}

}  // namespace

std::string WatermarkText(const WatermarkItem& item, int counter) {
  char buffer[64];
  switch (item.kind) {
    case 0: {
      platform::LocalTime t = platform::NowLocal();
      std::snprintf(buffer, sizeof buffer, "%04d%02d%02d-%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                    t.second);
      return buffer;
    }
    case 1:
      std::snprintf(buffer, sizeof buffer, "Image%05d", counter);
      return buffer;
    case 2:
      return Field(item.info.text, sizeof item.info.text);
    default:
      return {};
  }
}

cv::Mat RenderWatermark(const WatermarkItem& item, int counter) {
  const WatermarkInfo& info = item.info;
  if (item.kind >= 3) {
    std::string path = Field(info.picturePath, sizeof info.picturePath);
    cv::Mat picture = ReadPicture(path);
    if (picture.empty()) return {};
    Turn turn = TurnOf(picture.size(), info.angle);
    return PicturePart(info, path, picture, turn, cv::Rect(cv::Point(), turn.size));
  }
  std::string text = WatermarkText(item, counter);
  int cw = 0, ch = 0;
  if (!TextCanvas(info, text, cw, ch)) return {};
  Turn turn = TurnOf(cv::Size(cw, ch), info.angle);
  return TextPart(info, text, turn, cw, ch, cv::Rect(cv::Point(), turn.size));
}

bool PlaceWatermark(const WatermarkInfo& info, int w, int h, int fw, int fh, int& x, int& y) {
  if (info.positionMode == 0) {
    x = info.x, y = info.y;
    return true;
  }
  if (info.positionMode != 1) return false;
  switch (info.anchor) {
    case 0: x = 0, y = 0; return true;
    case 1: x = fw - w, y = 0; return true;
    case 2: x = fw - w, y = fh - h; return true;
    case 3: x = 0, y = fh - h; return true;
    case 4: x = (fw - w) / 2, y = (fh - h) / 2; return true;
    default: return false;
  }
}

void BlendWatermark(cv::Mat& target, const cv::Mat& mark, int x0, int y0) {
  if (target.empty() || mark.empty()) return;
  const int tc = target.channels(), mc = mark.channels();
  for (int my = 0; my < mark.rows; ++my) {
    long ty = static_cast<long>(y0) + my;
    if (ty < 0 || ty >= target.rows) continue;
    const uint8_t* m = mark.ptr<uint8_t>(my);
    uint8_t* t = target.ptr<uint8_t>(static_cast<int>(ty));
    for (int mx = 0; mx < mark.cols; ++mx) {
      long tx = static_cast<long>(x0) + mx;
      if (tx < 0 || tx >= target.cols) continue;
      const uint8_t* p = m + static_cast<size_t>(mx) * mc;
      int a = mc == 4 ? p[3] : 255;
      if (a == 0) continue;  // most of a text item: leaves the target as it is
      uint8_t* q = t + static_cast<size_t>(tx) * tc;
      if (tc == 1) {
        int grey = (p[0] * 114 + p[1] * 587 + p[2] * 299) / 1000;
        q[0] = static_cast<uint8_t>((q[0] * (255 - a) + grey * a) / 255);
      } else {
        for (int c = 0; c < 3; ++c) q[c] = static_cast<uint8_t>((q[c] * (255 - a) + p[c] * a) / 255);
      }
    }
  }
}

void DrawWatermarks(std::vector<WatermarkItem>& items, int counter, cv::Mat* target,
                    const std::unique_lock<std::recursive_mutex>& held) {
  if (!held.owns_lock() || !target || target->empty()) return;
  const int fw = target->cols, fh = target->rows;
  for (WatermarkItem& item : items) {
    WatermarkRaster::State& s = item.raster.state();
    std::string text = item.kind < 3 ? WatermarkText(item, counter) : std::string();
    if (item.kind >= 3) {
      std::string path = Field(item.info.picturePath, sizeof item.info.picturePath);
      FileStamp stamp = StampOf(path);
      if (!s.picture_read || path != s.picture_path || !(stamp == s.picture_stamp)) {
        s.picture = stamp.present ? ReadPicture(path) : cv::Mat();
        s.picture_path = path;
        s.picture_stamp = stamp;
        s.picture_read = true;
        s.made = false;
      }
    }
    bool same = s.made && s.kind == item.kind && std::memcmp(&s.info, &item.info, sizeof s.info) == 0 &&
                s.text == text && s.target_width == fw && s.target_height == fh;
    if (!same) {
      Remake(item, text, fw, fh, s);
      s.made = true;
      s.kind = item.kind;
      s.info = item.info;
      s.text = text;
      s.target_width = fw, s.target_height = fh;
    }
    if (!s.part.empty()) BlendWatermark(*target, s.part, s.x, s.y);
  }
}

std::string QrTemporaryName() {
  std::string dir = platform::ProcessTempDirectory();
  if (dir.empty()) return {};
  std::string name = dir + "kcq1.tmp";
  { std::ofstream touch(name, std::ios::binary | std::ios::trunc); }
  return dir + "kcq1.png";
}

long WatermarkPictureReads() { return g_picture_reads; }

}  // namespace capturekit
