// The preview state of a grabber: the display rectangle, zoom and pan, the selection and the
// mouse modes that edit it, the welcome screen, and the painting of each frame into the window.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "camera/core/sample_grabber.h"
#include "camera/core/watermark.h"
#include "platform/code_page.h"
#include "platform/window/window_surface.h"

namespace capturekit {
namespace {

// Turns each captured frame into what the window shows and mouse input into changes of that view.
// Draw takes the current frame, PreparePicture applies the crop, mirror, turn, colour and
// watermark steps, and PaintPicture scales the result into a cairo canvas and presents it; without
// a usable frame the welcome text is painted instead. DisplayRect is the shared geometry:
// painting, selection and zoom rely on the rectangle and fit factor it works out. The view state
// is guarded by the recursive view_lock_, the frame and the last painted picture by frame_lock_,
// and where both are needed view_lock_ is taken first.
constexpr int kMargin = 5;  // of the hit test
constexpr int kHandleSize = 4;

int Width(const KcRect& r) { return r.right - r.left; }
int Height(const KcRect& r) { return r.bottom - r.top; }
// Also false for a rectangle whose edges are swapped, since its width or height is then negative.
bool HasArea(const KcRect& r) { return Width(r) > 0 && Height(r) > 0; }
bool Inside(const KcRect& inner, const KcRect& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right && inner.bottom <= outer.bottom;
}
void Normalise(KcRect& r) {
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
}
bool In(int code, std::initializer_list<int> codes) { return std::find(codes.begin(), codes.end(), code) != codes.end(); }

// Takes the codes of HitTest: 1 to 4 are the corners clockwise from the top left, 5 to 8 the left,
// top, right and bottom edges, 9 the inside. Opposite corners and opposite edges share a cursor.
platform::CursorShape CursorOf(int code) {
  switch (code) {
    case 1: case 3: return platform::CursorShape::SizeNWSE;
    case 2: case 4: return platform::CursorShape::SizeNESW;
    case 5: case 7: return platform::CursorShape::SizeWE;
    case 6: case 8: return platform::CursorShape::SizeNS;
    case 9: return platform::CursorShape::SizeAll;
    default: return platform::CursorShape::Arrow;
  }
}

// Draws with (x, y) as the top-left corner of the text, not its baseline. The text must already be
// UTF-8, so callers convert their GBK strings first.
void DrawText(cairo_t* cr, const std::string& utf8, int height, double x, double y) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("宋体");
  pango_font_description_set_weight(font, PANGO_WEIGHT_NORMAL);
  // An absolute size is in device units rather than points, so height is in pixels whatever the
  // screen resolution.
  pango_font_description_set_absolute_size(font, height * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, utf8.c_str(), -1);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(font);
  g_object_unref(layout);
}

}  // namespace

// The inside is tested first, then the left band, the top, the right band and the bottom, each
// reaching kMargin to both sides of its edge. For {0, 0, 100, 100}, (5, 5) gives 9, (4, 4) gives 1
// and (4, 50) gives 5. A rectangle less than 10 wide has no inside left, and where its side bands
// overlap the left one wins.
int HitTest(int x, int y, const KcRect& r) {
  const int l = r.left, t = r.top, rr = r.right, b = r.bottom, m = kMargin;
  if (l + m <= x && x < rr - m && t + m <= y && y < b - m) return 9;
  if (l - m < x && x < l + m && t - m < y && y < b + m) {
    if (y < t + m) return 1;
    if (t + m < y && y < b - m) return 5;
    if (y > b - m) return 4;
    return 0;
  }
  if (l + m < x && x < rr - m && t - m < y && y < t + m) return 6;
  if (rr - m < x && x < rr + m && t - m < y && y < b + m) {
    if (y < t + m) return 2;
    if (t + m < y && y < b - m) return 7;
    if (y > b - m) return 3;
    return 0;
  }
  if (l + m < x && x < rr - m && b - m < y && y < b + m) return 8;
  return 0;
}

// Leaves r untouched when it returns false, so callers must check the result before using it.
bool CSampleGrabberCB::ClientRect(KcRect& r) {
  int w = 0, h = 0;
  if (!window_ || !platform::GetClientSize(window_, w, h)) return false;
  r = {0, 0, w, h};
  return true;
}

// Places a w x h picture in the client area: fitted with its proportions kept (stretched when
// show_mode_ is 1), then zoomed about the centre, then panned. A 1600 x 900 picture in 800 x 600
// gets height 450, so {0, 75, 800, 525}; with zoom 2 that grows to {-400, -150, 1200, 750}. The
// result may therefore reach beyond the window. It is not a pure query: it stores fit_factor_ and
// may call the zoom callback.
KcRect CSampleGrabberCB::DisplayRect(const KcRect& client, int w, int h) {
  std::lock_guard<std::recursive_mutex> g(view_lock_);
  KcRect d = client;
  double cw = Width(client), ch = Height(client);
  if (show_mode_ != 1 && w > 0 && h > 0 && ch > 0) {
    if (static_cast<double>(w) / h < cw / ch) {
      double width = static_cast<double>(w) * ch / h;
      d.left = static_cast<int>(client.left + (cw - width) / 2);
      d.right = static_cast<int>(client.left + (cw + width) / 2);
    } else {
      double height = static_cast<double>(h) * cw / w;
      d.top = static_cast<int>(client.top + (ch - height) / 2);
      d.bottom = static_cast<int>(client.top + (ch + height) / 2);
    }
  }
  if (w > 0) {
    // Window pixels per picture pixel before zooming, 800 / 1600 = 0.5 in the example above.
    // ZoomStep and Zoom multiply it by zoom_factor_ to get the real scale.
    fit_factor_ = static_cast<float>(Width(d)) / w;
    // -1 marks a ratio not yet reported, as ResetVideo leaves it, so the fit ratio is announced
    // once here and not at every paint. The callback runs with view_lock_ held.
    if (reported_ratio_ == -1.0f) {
      reported_ratio_ = fit_factor_;
      if (zoom_cb_) zoom_cb_(fit_factor_);
    }
  }
  int dw = Width(d), dh = Height(d);
  int gx = (static_cast<int>(zoom_factor_ * dw) - dw) / 2;
  int gy = (static_cast<int>(zoom_factor_ * dh) - dh) / 2;
  d.left -= gx, d.right += gx, d.top -= gy, d.bottom += gy;
  d.left += pan_x_, d.right += pan_x_, d.top += pan_y_, d.bottom += pan_y_;
  return d;
}

// Converts the selection from window to picture coordinates, or gives an empty rectangle in modes
// without a selection and when the selection is not wholly on the displayed picture. With the
// picture shown at {0, 75, 800, 525} and 1600 x 900 in size, the window point (100, 175) becomes
// (200, 200).
KcRect CSampleGrabberCB::SelectionInPicture(int w, int h) {
  std::lock_guard<std::recursive_mutex> g(view_lock_);
  KcRect none{0, 0, 0, 0}, client;
  if (mouse_mode_ < 1 || mouse_mode_ > 3 || !HasArea(selection_) || !ClientRect(client)) return none;
  KcRect d = DisplayRect(client, w, h);
  if (!HasArea(d) || !Inside(selection_, d)) return none;
  int dw = Width(d), dh = Height(d);
  // Multiplying before dividing keeps the precision that integer division would otherwise lose.
  return {(selection_.left - d.left) * w / dw, (selection_.top - d.top) * h / dh, (selection_.right - d.left) * w / dw,
          (selection_.bottom - d.top) * h / dh};
}

// The edges of a scan size are stored as fractions of the picture, so one entry serves any
// resolution. Without a valid choice the whole picture is returned. It also refreshes scan_name_,
// which PaintPicture writes beside the selection in mode 2.
KcRect CSampleGrabberCB::ScanSizeRect(int w, int h) {
  std::lock_guard<std::recursive_mutex> g(view_lock_);
  if (selected_scan_ < 0 || selected_scan_ >= static_cast<int>(scan_sizes_.size())) return {0, 0, w, h};
  const ScanSize& s = scan_sizes_[selected_scan_];
  scan_name_ = s.name;
  return {static_cast<int>(s.left * w), static_cast<int>(s.top * h), static_cast<int>(s.right * w),
          static_cast<int>(s.bottom * h)};
}

void CSampleGrabberCB::SetOutlinePainter(OutlinePainter painter) {
  std::lock_guard<std::recursive_mutex> g(view_lock_);
  outline_painter_ = std::move(painter);
}

void CSampleGrabberCB::SelectScanSize(int i) {
  std::lock_guard<std::recursive_mutex> g(view_lock_);
  // An index outside the list keeps the previous choice.
  if (i >= 0 && i < static_cast<int>(scan_sizes_.size())) selected_scan_ = i;
}
void CSampleGrabberCB::SetThresholdMode(int mode) {
  std::lock_guard<std::recursive_mutex> g(view_lock_);
  threshold_mode_ = mode;
}
void CSampleGrabberCB::SetThresholdValue(int value) {
  std::lock_guard<std::recursive_mutex> g(view_lock_);
  threshold_ = value;
}
int CSampleGrabberCB::threshold_mode() {
  std::lock_guard<std::recursive_mutex> g(view_lock_);
  return threshold_mode_;
}
int CSampleGrabberCB::threshold_value() {
  std::lock_guard<std::recursive_mutex> g(view_lock_);
  return threshold_;
}
bool CSampleGrabberCB::mirror() {
  std::lock_guard<std::recursive_mutex> g(view_lock_);
  return mirror_;
}
bool CSampleGrabberCB::flip() {
  std::lock_guard<std::recursive_mutex> g(view_lock_);
  return flip_;
}
int CSampleGrabberCB::mouse_mode() {
  std::lock_guard<std::recursive_mutex> g(view_lock_);
  return mouse_mode_;
}
void CSampleGrabberCB::SetSelection(const KcRect& r) {
  std::lock_guard<std::recursive_mutex> g(view_lock_);
  selection_ = r;
}

cv::Mat CSampleGrabberCB::CopyFrame() {
  std::lock_guard<std::mutex> g(frame_lock_);
  size_t whole = static_cast<size_t>(frame_width_) * frame_height_ * 3;
  if (frame_width_ <= 0 || frame_height_ <= 0 || !frame_copy_ || frame_copy_->size() < whole) return {};
  // This matrix only wraps the shared bytes; the flip below writes into new memory, so the
  // returned picture stays valid after frame_lock_ is released and the frame is replaced.
  cv::Mat bottom_up(frame_height_, frame_width_, CV_8UC3, frame_copy_->data());
  cv::Mat picture;
  cv::flip(bottom_up, picture, 0);
  return picture;
}

KcRect CSampleGrabberCB::selection() {
  std::lock_guard<std::recursive_mutex> g(view_lock_);
  return selection_;
}

void CSampleGrabberCB::SetVisible(bool v) { visible_ = v; }

void CSampleGrabberCB::SetRotation(int degrees) {
  {
    std::lock_guard<std::recursive_mutex> g(view_lock_);
    while (degrees < 0) degrees += 360;
    // The stored angle is always 0 to 359, so -90 becomes 270. PreparePicture turns only for
    // quarter turns; another angle leaves the picture as it is.
    rotation_ = degrees % 360;
  }
  Draw();
}

void CSampleGrabberCB::SetColorMode(int mode) {
  std::lock_guard<std::recursive_mutex> g(view_lock_);
  color_mode_ = mode;
}

void CSampleGrabberCB::SetWelcome(const std::string& ansi_text) {
  std::lock_guard<std::recursive_mutex> g(view_lock_);
  welcome_ = ansi_text;
}

void CSampleGrabberCB::SetWelcomeBackground(uint8_t r, uint8_t g, uint8_t b) {
  // The lock is not called g here as elsewhere, because g is the green value.
  std::lock_guard<std::recursive_mutex> lock(view_lock_);
  welcome_bg_[0] = r, welcome_bg_[1] = g, welcome_bg_[2] = b;
  // Text in exactly the new background colour would vanish, so it takes the inverse: blue text on
  // a new blue background (0, 0, 255) becomes (255, 255, 0).
  if (welcome_fg_[0] == r && welcome_fg_[1] == g && welcome_fg_[2] == b) {
    welcome_fg_[0] = 255 - r, welcome_fg_[1] = 255 - g, welcome_fg_[2] = 255 - b;
  }
}

void CSampleGrabberCB::SetMouseMode(int mode) {
  std::lock_guard<std::recursive_mutex> g(view_lock_);
  mouse_mode_ = mode;
  // With an empty selection the next left press starts a new one instead of testing for a hit on
  // the old.
  if (mode == 1) selection_ = {0, 0, 0, 0};
  // Mode 3 needs a frame and a window to place its selection; without them the mode is set but the
  // selection stays as it was.
  if (mode != 3 || frame_width_ <= 0 || frame_height_ <= 0) return;
  KcRect client;
  if (!ClientRect(client)) return;
  int w = frame_width_, h = frame_height_;
  KcRect d = DisplayRect(client, w, h);
  // Centres the fixed size in picture pixels, then maps it to the window. For 400 x 300 in a 1600
  // x 900 frame shown at {0, 75, 800, 525}, px is 600 and py 300, which gives the selection {300,
  // 225, 500, 375}.
  int px = (w - fixed_width_) / 2, py = (h - fixed_height_) / 2;
  int dw = Width(d), dh = Height(d);
  selection_ = {d.left + dw * px / w, d.top + dh * py / h, d.left + dw * (px + fixed_width_) / w,
                d.top + dh * (py + fixed_height_) / h};
}

void CSampleGrabberCB::SetShowMode(int mode) {
  std::lock_guard<std::recursive_mutex> g(view_lock_);
  show_mode_ = mode;
}
void CSampleGrabberCB::SetMirror(bool on) {
  std::lock_guard<std::recursive_mutex> g(view_lock_);
  mirror_ = on;
}
void CSampleGrabberCB::SetFlip(bool on) {
  std::lock_guard<std::recursive_mutex> g(view_lock_);
  flip_ = on;
}
void CSampleGrabberCB::SetZoomCB(ZoomCB cb) {
  std::lock_guard<std::recursive_mutex> g(view_lock_);
  zoom_cb_ = cb;
}

void CSampleGrabberCB::SetSubImage(int x, int y, int w, int h) {
  std::lock_guard<std::recursive_mutex> g(view_lock_);
  sub_x_ = x, sub_y_ = y, sub_w_ = w, sub_h_ = h;
}

void CSampleGrabberCB::ResetVideo() {
  {
    std::lock_guard<std::recursive_mutex> g(view_lock_);
    // Makes the next DisplayRect report the fit ratio again, which happens in the Draw below if
    // there is a frame to show.
    reported_ratio_ = -1.0f;
    zoom_factor_ = 1.0f;
    pan_x_ = pan_y_ = 0;
  }
  Draw();
}

// Multiplies the current zoom by f. The limits apply to the scale on screen, not to zoom_factor_,
// so a step that passes one is shortened to land on it: with fit 0.5, zoom 1 and a maximum of 0.6,
// f = 1.25 would give 0.625 and is cut to 1.2.
void CSampleGrabberCB::ZoomStep(float f) {
  {
    std::lock_guard<std::recursive_mutex> g(view_lock_);
    float ratio = zoom_factor_ * f * fit_factor_;
    if (ratio < min_ratio_ || ratio > max_ratio_) {
      ratio = std::clamp(ratio, min_ratio_, max_ratio_);
      f = ratio / (zoom_factor_ * fit_factor_);
    }
    zoom_flag_ = 0;
    reported_ratio_ = ratio;
    if (zoom_cb_) zoom_cb_(ratio);
    zoom_factor_ *= f;
    // The pan is the distance of the picture's centre from the window's centre, so scaling it by
    // the same factor keeps the same picture point in the middle of the window.
    pan_x_ = static_cast<int>(pan_x_ * f);
    pan_y_ = static_cast<int>(pan_y_ * f);
  }
  Draw();
}

// Sets an absolute scale, where ZoomStep takes a relative one. With fit 0.5 and zoom 1, a ratio of
// 1 gives f = 2, and a pan of 30 becomes 60.
void CSampleGrabberCB::Zoom(float ratio) {
  {
    std::lock_guard<std::recursive_mutex> g(view_lock_);
    // Out-of-range ratios are ignored, not clamped. Written as a negated test so that a NaN, which
    // fails both comparisons, is refused too.
    if (!(ratio >= min_ratio_ && ratio <= max_ratio_)) return;
    zoom_flag_ = 0;
    reported_ratio_ = ratio;
    if (zoom_cb_) zoom_cb_(ratio);
    float f = ratio / (fit_factor_ * zoom_factor_);
    zoom_factor_ *= f;
    pan_x_ = static_cast<int>(pan_x_ * f);
    pan_y_ = static_cast<int>(pan_y_ * f);
  }
  Draw();
}

void CSampleGrabberCB::OnWheel(int delta) {
  float f = 0;
  {
    std::lock_guard<std::recursive_mutex> g(view_lock_);
    if (delta <= 0 && reported_ratio_ > min_ratio_) f = 1.0f / step_;
    if (delta > 0 && reported_ratio_ < max_ratio_) f = step_;
    // f is still 0 when the limit in the wheel's direction has been reached; the selection must
    // not change size then either.
    if (f == 0) return;
    // Grows or shrinks the selection about its own centre: with a step of 1.25, a width of 200
    // gains 25 on each side and becomes 250.
    int gx = static_cast<int>((f - 1) * Width(selection_) / 2), gy = static_cast<int>((f - 1) * Height(selection_) / 2);
    selection_.left -= gx, selection_.right += gx, selection_.top -= gy, selection_.bottom += gy;
  }
  ZoomStep(f);
}

// A press either starts a new selection or picks up the existing one. The hit code found here
// stays in force for the whole drag, so the same edge keeps moving even when the pointer runs
// ahead of it.
void CSampleGrabberCB::OnLeftPress(int x, int y) {
  std::lock_guard<std::recursive_mutex> g(view_lock_);
  anchor_x_ = x, anchor_y_ = y;
  if (Width(selection_) == 0) {
    selection_ = {x, y, x, y};
    new_selection_ = true;
    dragging_ = true;
    return;
  }
  new_selection_ = false;
  hit_code_ = HitTest(x, y, selection_);
  if (mouse_mode_ == 1 || mouse_mode_ == 3) platform::SetWindowCursor(window_, CursorOf(hit_code_));
  // A press outside only clears the selection. new_selection_ is false and the code 0 moves no
  // edge, so it takes the following press to draw a new one.
  if (mouse_mode_ == 1 && hit_code_ == 0) selection_ = {0, 0, 0, 0};
  if (mouse_mode_ == 2 && hit_code_ == 9) platform::SetWindowCursor(window_, platform::CursorShape::SizeAll);
  dragging_ = true;
}

void CSampleGrabberCB::OnLeftRelease() {
  std::lock_guard<std::recursive_mutex> g(view_lock_);
  dragging_ = false;
  new_selection_ = false;
}

void CSampleGrabberCB::OnRightPress() {
  std::lock_guard<std::recursive_mutex> g(view_lock_);
  // The fixed selection of mode 3 is placed only by SetMouseMode, so a right click must not remove
  // it.
  if (mouse_mode_ != 3) selection_ = {0, 0, 0, 0};
}

// Shortens a step so that the edges it moves stay within the part of the picture visible at the
// last paint; each list names the codes that move that edge. With the selection's left at 10 and
// the visible left at 0, dx = -30 becomes -10. Takes no lock: the caller holds view_lock_.
void CSampleGrabberCB::ClampMove(int& dx, int& dy, int code) {
  const KcRect& v = visible_rect_;
  const KcRect& s = selection_;
  if (dx < 0 && In(code, {1, 4, 5, 9})) dx = std::max(dx, v.left - s.left);
  if (dx > 0 && In(code, {2, 3, 7, 9})) dx = std::min(dx, v.right - s.right);
  if (dy < 0 && In(code, {1, 2, 6, 9})) dy = std::max(dy, v.top - s.top);
  if (dy > 0 && In(code, {3, 4, 8, 9})) dy = std::min(dy, v.bottom - s.bottom);
}

// Called with view_lock_ held. It may leave the edges swapped when the pointer crosses the
// opposite side, and OnMouseMove puts them in order afterwards.
void CSampleGrabberCB::DragSelection(int x, int y, bool fixed_ratio) {
  KcRect& s = selection_;
  if (new_selection_ && !fixed_ratio) {
    // Rebuilt from the press point at every move. The anchor is not advanced on this path, so the
    // drag can change direction freely.
    s = {anchor_x_, anchor_y_, x, y};
    const KcRect& v = visible_rect_;
    if (anchor_x_ < v.left) s.left = v.left;
    else if (anchor_y_ < v.top) s.top = v.top;
    else if (x > v.right) s.right = v.right;
    else if (y > v.bottom) s.bottom = v.bottom;
    return;
  }
  platform::SetWindowCursor(window_, CursorOf(hit_code_));
  int dx = x - anchor_x_, dy = y - anchor_y_;
  ClampMove(dx, dy, hit_code_);
  switch (hit_code_) {
    case 1: s.left += dx, s.top += dy; break;
    case 2: s.right += dx, s.top += dy; break;
    case 3: s.right += dx, s.bottom += dy; break;
    case 4: s.left += dx, s.bottom += dy; break;
    case 5: s.left += dx; break;
    case 6: s.top += dy; break;
    case 7: s.right += dx; break;
    case 8: s.bottom += dy; break;
    case 9: s.left += dx, s.right += dx, s.top += dy, s.bottom += dy; break;
    default: break;
  }
  if (fixed_ratio) {
    const int fw = fixed_width_, fh = fixed_height_;
    if (In(hit_code_, {1, 2, 3, 4})) {
      // At a corner the width decides and the bottom edge follows, even when the top was dragged:
      // for a fixed size of 400 x 300, a width of 200 gives a height of 150.
      s.bottom = s.top + (s.right - s.left) * fh / fw;
    } else if (In(hit_code_, {5, 7})) {
      // From a side edge the height follows the width, shared between top and bottom: at 400 x
      // 300, a selection 200 wide and 100 high gives m = 25 and ends 150 high about the same
      // middle.
      int m = ((s.right - s.left) * fh / fw + s.top - s.bottom) / 2;
      s.top -= m, s.bottom += m;
    } else if (In(hit_code_, {6, 8})) {
      // The same for the top and bottom edges, with the width following the height: 180 high and
      // 200 wide gives m = 20 and a width of 240.
      int m = ((s.bottom - s.top) * fw / fh + s.left - s.right) / 2;
      s.left -= m, s.right += m;
    }
  }
  // Steps are measured from the last move; without this the earlier distance would be added again
  // each time.
  anchor_x_ = x, anchor_y_ = y;
}

void CSampleGrabberCB::OnMouseMove(int x, int y) {
  {
    std::lock_guard<std::recursive_mutex> g(view_lock_);
    if (!dragging_) {
      int code = HitTest(x, y, selection_);
      if (mouse_mode_ == 1) platform::SetWindowCursor(window_, CursorOf(code));
      if (mouse_mode_ == 2 && code == 9) platform::SetWindowCursor(window_, platform::CursorShape::SizeAll);
      // Without a button held only the cursor can change, so nothing is repainted.
      return;
    }
    if (mouse_mode_ == 0) {
      pan_x_ += x - anchor_x_, pan_y_ += y - anchor_y_;
      anchor_x_ = x, anchor_y_ = y;
    } else if (mouse_mode_ == 1 || mouse_mode_ == 3) {
      if (mouse_mode_ == 3 && new_selection_) return;  // the fixed selection is only moved and sized
      DragSelection(x, y, mouse_mode_ == 3);
      Normalise(selection_);
    } else if (mouse_mode_ == 2) {
      // In mode 2 the selection mirrors the chosen scan size and can be moved but not resized.
      // PreparePicture rebuilds it from the stored fractions at each paint, so a move lasts only
      // if it is written back to them below.
      KcRect before = selection_;
      if (!new_selection_ && hit_code_ == 9) {
        int dx = x - anchor_x_, dy = y - anchor_y_;
        ClampMove(dx, dy, 9);
        selection_.left += dx, selection_.right += dx, selection_.top += dy, selection_.bottom += dy;
        anchor_x_ = x, anchor_y_ = y;
      }
      Normalise(selection_);
      KcRect client;
      int w = frame_width_, h = frame_height_;
      bool changed = std::memcmp(&before, &selection_, sizeof before) != 0;
      if (changed && !new_selection_ && w > 0 && h > 0 && ClientRect(client) &&
          selected_scan_ >= 0 && selected_scan_ < static_cast<int>(scan_sizes_.size())) {
        KcRect d = DisplayRect(client, w, h);
        KcRect own = ScanSizeRect(w, h);
        int dw = Width(d), dh = Height(d);
        if (dw > 0 && dh > 0) {
          // Where the stored fractions would be shown now, with the same rounding as in
          // PreparePicture, to tell which edges really moved.
          KcRect shown{d.left + dw * own.left / w, d.top + dh * own.top / h, d.left + dw * own.right / w,
                       d.top + dh * own.bottom / h};
          ScanSize& s = scan_sizes_[selected_scan_];
          // From a window edge to picture pixels and then to a fraction: with d.left 0, dw 800 and
          // w 1600, edge 100 is pixel 200 and fraction 0.125.
          auto px = [&](int edge) { return static_cast<float>((edge - d.left) * w / dw) / w; };
          auto py = [&](int edge) { return static_cast<float>((edge - d.top) * h / dh) / h; };
          // Edges that did not move keep their exact fraction; converting them back through whole
          // pixels would let them drift.
          if (selection_.left != shown.left) s.left = px(selection_.left);
          if (selection_.right != shown.right) s.right = px(selection_.right);
          if (selection_.top != shown.top) s.top = py(selection_.top);
          if (selection_.bottom != shown.bottom) s.bottom = py(selection_.bottom);
          scan_name_ = s.name;
        }
      }
    }
  }
  Draw();
}

namespace {

// The picture read top-down, with pixels of its own: what a step that changes pixels works on.
void TopDown(cv::Mat& picture, bool& bottom_up, bool& own) {
  if (bottom_up) {
    cv::Mat turned;
    cv::flip(picture, turned, 0);
    picture = turned;
    bottom_up = false;
    own = true;
  } else if (!own) {
    picture = picture.clone();
    own = true;
  }
}

}  // namespace

CSampleGrabberCB::Shown CSampleGrabberCB::PreparePicture(const FrameBytes& frame, int w, int h) {
  // The frame copy is shown as it lies, bottom-up, until a step has to change pixels: most
  // frames are only scaled into the window.
  Shown shown{cv::Mat(h, w, CV_8UC3, frame->data()), true, false, frame};
  cv::Mat& picture = shown.picture;
  KcRect client;
  if (mouse_mode_ == 2 && ClientRect(client)) {
    KcRect d = DisplayRect(client, w, h);
    KcRect r = ScanSizeRect(w, h);
    int dw = Width(d), dh = Height(d);
    // Done before PaintPicture draws the selection, so it follows zoom, pan and window size at
    // every frame.
    selection_ = {d.left + dw * r.left / w, d.top + dh * r.top / h, d.left + dw * r.right / w, d.top + dh * r.bottom / h};
  }
  if (sub_x_ >= 0 && sub_y_ >= 0 && sub_w_ > 0 && sub_h_ > 0 && sub_x_ < w && sub_w_ <= w && sub_y_ < h && sub_h_ <= h) {
    cv::Rect cut(sub_x_, sub_y_, sub_w_, sub_h_);
    cut &= cv::Rect(0, 0, w, h);  // the region may still reach past the far edge
    // The region is given from the top while the rows still lie bottom-up here: with h = 900, a
    // cut at y = 100 of height 200 is rows 600 to 799. This is only a view and copies no pixels.
    if (cut.area() > 0) picture = picture(cv::Rect(cut.x, h - cut.y - cut.height, cut.width, cut.height));
  }
  // Mirroring left to right does not touch the row order, so bottom_up stays as it is.
  if (mirror_) {
    cv::Mat mirrored;
    cv::flip(picture, mirrored, 1);
    picture = mirrored;
    shown.own = true;
  }
  if (flip_) shown.bottom_up = !shown.bottom_up;  // the same rows, read the other way
  int turn = rotation_ == 90 ? cv::ROTATE_90_CLOCKWISE
             : rotation_ == 180 ? cv::ROTATE_180
             : rotation_ == 270 || rotation_ == -90 ? cv::ROTATE_90_COUNTERCLOCKWISE
                                                     : -1;
  if (turn >= 0) {
    // Rows stored upside down would make a quarter turn go the wrong way round. A shared picture
    // that is already top-down needs no clone, because the rotation writes to a new matrix.
    if (shown.bottom_up) TopDown(picture, shown.bottom_up, shown.own);
    cv::Mat turned;
    cv::rotate(picture, turned, turn);
    picture = turned;
    shown.own = true;
  }
  if (color_mode_ == 1 || color_mode_ == 2) {
    cv::Mat grey;
    cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
    if (color_mode_ == 2) {
      // Mode 0 computes the threshold from the picture, mode 1 takes the value set, and any other
      // uses 0, which turns every pixel above 0 white. Pixels equal to the threshold become black.
      int t = threshold_mode_ == 0 ? AutomaticThreshold(grey) : threshold_mode_ == 1 ? threshold_ : 0;
      cv::threshold(grey, grey, t, 255, cv::THRESH_BINARY);
    }
    cv::Mat colour;  // never into picture: it may still be the frame copy's pixels
    cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
    picture = colour;
    shown.own = true;
  }
  {
    // The marks come last, so they are not mirrored, turned or greyed with the picture. The
    // overlay lock is held from the emptiness test through the drawing.
    std::unique_lock<std::recursive_mutex> held(OverlayLock());
    if (!watermarks_.empty()) {
      TopDown(picture, shown.bottom_up, shown.own);  // the frame copy never carries them
      DrawWatermarks(watermarks_, picture_counter_, &picture, held);
    }
  }
  // Once the pixels are its own, the picture no longer needs the frame's bytes and lets go of
  // them. Otherwise shown.frame must stay set, since the matrix points into them.
  if (shown.own) shown.frame.reset();
  return shown;
}

// Keeps one surface between paints and replaces it when the window size changes. Cairo reports a
// failed creation through the surface's status, not a null pointer, so a bad surface is destroyed
// and cleared and the next paint can try again.
bool CSampleGrabberCB::Canvas(int cw, int ch) {
  if (canvas_ && (cairo_image_surface_get_width(canvas_) != cw || cairo_image_surface_get_height(canvas_) != ch)) {
    cairo_surface_destroy(canvas_);
    canvas_ = nullptr;
  }
  if (!canvas_) canvas_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, cw, ch);
  if (cairo_surface_status(canvas_) == CAIRO_STATUS_SUCCESS) return true;
  cairo_surface_destroy(canvas_);
  canvas_ = nullptr;
  return false;
}

void CSampleGrabberCB::PaintWelcome(int cw, int ch) {
  if (!Canvas(cw, ch)) return;
  cairo_surface_t* surface = canvas_;
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, welcome_bg_[0] / 255.0, welcome_bg_[1] / 255.0, welcome_bg_[2] / 255.0);
  cairo_paint(cr);
  int length = static_cast<int>(welcome_.size());
  if (length > 0) {
    // The length counts GBK bytes: a Chinese character takes two and is about as wide as high, so
    // the text is roughly height * length / 2 wide. At cw = 640 and 20 bytes the height is 61 and
    // the width 610, which leaves 15 pixels on each side. In a very narrow window the height is
    // not positive and only the background is painted.
    int height = (2 * cw - 60) / length;
    if (height > 0) {
      cairo_set_source_rgb(cr, welcome_fg_[0] / 255.0, welcome_fg_[1] / 255.0, welcome_fg_[2] / 255.0);
      DrawText(cr, platform::GbkToUtf8(welcome_), height, (cw - height * length / 2) / 2, (ch - height) / 2);
    }
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  platform::PresentPicture(window_, cairo_image_surface_get_data(surface), cairo_image_surface_get_stride(surface), cw, ch);
}

// Runs with view_lock_ held. The pixels are written straight into the canvas memory first and
// cairo draws the selection and outline over them, so the flush before and the mark_dirty after
// the direct writes are both needed.
void CSampleGrabberCB::PaintPicture(Shown& shown, int cw, int ch) {
  if (!Canvas(cw, ch)) return;
  cairo_surface_t* surface = canvas_;
  cairo_surface_flush(surface);
  uint8_t* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  cv::Mat& picture = shown.picture;
  const int W = picture.cols, H = picture.rows;
  KcRect d = DisplayRect({0, 0, cw, ch}, W, H);
  // Kept for the mouse handling: ClampMove and DragSelection limit the selection to it.
  visible_rect_ = {std::max(d.left, 0), std::max(d.top, 0), std::min(d.right, cw), std::min(d.bottom, ch)};
  const KcRect& v = visible_rect_;
  bool shows = HasArea(v) && HasArea(d) && W > 0 && H > 0;
  auto white = [&](int row, int from, int to) {
    if (to > from) std::memset(data + static_cast<size_t>(row) * stride + from * 4, 0xFF, static_cast<size_t>(to - from) * 4);
  };
  // Only the area around the picture is whitened, as the scaling overwrites the rest; with nothing
  // to show the whole canvas turns white.
  for (int y = 0; y < ch; ++y) {
    if (!shows || y < v.top || y >= v.bottom) {
      white(y, 0, cw);
    } else {
      white(y, 0, v.left);
      white(y, v.right, cw);
    }
  }
  if (shows) {
    // Only the part of the picture that lands inside the window is scaled.
    double sx = static_cast<double>(W) / Width(d), sy = static_cast<double>(H) / Height(d);
    // Maps the visible window area back to picture pixels, rounding outwards and keeping at least
    // one pixel each way. For 1600 x 900 shown at {-400, -150, 1200, 750} in an 800 x 600 window,
    // the part is x 400 to 1200 and y 150 to 750.
    int x0 = std::clamp(static_cast<int>(std::floor((v.left - d.left) * sx)), 0, W - 1);
    int y0 = std::clamp(static_cast<int>(std::floor((v.top - d.top) * sy)), 0, H - 1);
    int x1 = std::clamp(static_cast<int>(std::ceil((v.right - d.left) * sx)), x0 + 1, W);
    int y1 = std::clamp(static_cast<int>(std::ceil((v.bottom - d.top) * sy)), y0 + 1, H);
    // In bottom-up rows the part starts at H - y1, counted from the other end.
    cv::Rect part(x0, shown.bottom_up ? H - y1 : y0, x1 - x0, y1 - y0);
    // Wraps the canvas memory. The conversion below matches this area in size and type, so it
    // writes directly into the canvas.
    cv::Mat area(ch, cw, CV_8UC4, data, stride);
    area = area(cv::Rect(v.left, v.top, Width(v), Height(v)));
    // OpenCV hands nothing inside a parallel_for_ body to its pool: scaling a window's worth of
    // pixels is quick on this thread, and the pool's workers would spin for it every frame.
    cv::parallel_for_(cv::Range(0, 1), [&](const cv::Range&) {
      cv::resize(picture(part), scaled_, area.size(), 0, 0, cv::INTER_LINEAR);
      // Flipping after the scaling touches only the window's pixels, not the full frame.
      if (shown.bottom_up) cv::flip(scaled_, scaled_, 0);
      cv::cvtColor(scaled_, area, cv::COLOR_BGR2BGRA);
    });
  }
  cairo_surface_mark_dirty(surface);
  const KcRect& s = selection_;
  // The same mode and placement conditions as SelectionInPicture, so a selection is drawn only
  // where it also counts.
  bool selecting = (mouse_mode_ >= 1 && mouse_mode_ <= 3) && HasArea(s) && Inside(s, d);
  if (selecting) {
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.5);
    // Four rectangles that do not overlap darken everything but the selection: full-height strips
    // left and right, then the pieces above and below between them.
    cairo_rectangle(cr, 0, 0, s.left, ch);
    cairo_rectangle(cr, s.right, 0, cw - s.right, ch);
    cairo_rectangle(cr, s.left, 0, Width(s), s.top);
    cairo_rectangle(cr, s.left, s.bottom, Width(s), ch - s.bottom);
    cairo_fill(cr);
    cairo_set_line_width(cr, 1);
    cairo_set_source_rgb(cr, 0, 0, 1);
    // The half-pixel offset centres the one-pixel line on a pixel row or column; on whole
    // coordinates it would blur over two.
    cairo_rectangle(cr, s.left + 0.5, s.top + 0.5, Width(s) - 1, Height(s) - 1);
    cairo_stroke(cr);
    if (mouse_mode_ == 1 || mouse_mode_ == 3) {
      int mx = (s.left + s.right) / 2, my = (s.top + s.bottom) / 2;
      const int half = kHandleSize / 2;
      // Handles mark only the middles of the four edges, though the corners can be dragged as
      // well.
      for (auto [hx, hy] : {std::pair{mx, s.top}, {mx, s.bottom}, {s.left, my}, {s.right, my}})
        cairo_rectangle(cr, hx - half + 0.5, hy - half + 0.5, kHandleSize, kHandleSize);
      cairo_stroke(cr);
    } else {
      cairo_set_source_rgb(cr, 1, 0, 0);
      DrawText(cr, platform::GbkToUtf8(scan_name_), 16, s.left - 5, s.top - 5);
    }
    cairo_destroy(cr);
  }
  if (outline_painter_) {
    // The outline draws into the picture only with the automatic crop on: then it needs pixels
    // of its own (the preview buffer takes them, the frame copy must not).
    cv::Mat none;
    bool outline = auto_crop_;
    // The window's pixels were scaled before this, so what the painter draws into the picture
    // reaches painted_ but not this canvas; for the window it has cr and the display rectangle.
    if (outline) TopDown(picture, shown.bottom_up, shown.own);
    cairo_t* cr = cairo_create(surface);
    outline_painter_(*this, outline ? picture : none, cr, d);
    cairo_destroy(cr);
  }
  cairo_surface_flush(surface);
  platform::PresentPicture(window_, data, stride, cw, ch);

  std::lock_guard<std::mutex> g(frame_lock_);
  if (shown.own) shown.frame.reset();
  // Keeps the picture as painted, before scaling. It either owns its pixels or carries the
  // reference to the frame they lie in, so it stays valid after newer frames arrive.
  painted_ = shown;
  painted_any_ = true;
}

// Holds view_lock_ for the whole paint, so settings cannot change between preparing and showing.
// Does nothing while hidden, without a window or when the client area is empty.
void CSampleGrabberCB::Draw() {
  std::lock_guard<std::recursive_mutex> view(view_lock_);
  if (!visible_ || !window_) return;
  int cw = 0, ch = 0;
  if (!platform::GetClientSize(window_, cw, ch) || cw <= 0 || ch <= 0) return;
  FrameBytes frame;
  int w = 0, h = 0;
  {
    std::lock_guard<std::mutex> g(frame_lock_);
    w = frame_width_, h = frame_height_;
    size_t whole = static_cast<size_t>(w) * h * 3;
    // Only the reference is taken under frame_lock_, so the lock is not held during the slow
    // painting. A frame with no size, or fewer bytes than its size needs, counts as none and shows
    // the welcome screen.
    if (whole > 0 && frame_copy_ && frame_copy_->size() >= whole) frame = frame_copy_;
  }
  if (!frame) {
    PaintWelcome(cw, ch);
    return;
  }
  Shown shown = PreparePicture(frame, w, h);
  PaintPicture(shown, cw, ch);
}

}  // namespace capturekit
