/*
 * Takes camera frames through Frame, which writes a still file, feeds another grabber's overlays,
 * or runs automatic capture, mixes overlays, replaces the frame copy and redraws. frame_lock_
 * covers the frame copies, the still path and the painted picture, view_lock_ covers the view
 * settings, and the process-wide OverlayLock covers the overlay lists. Frame copies are exchanged
 * rather than rewritten, so a reader can go on using one after the lock is released. Incoming rows
 * run bottom-up without padding; the saving paths turn them top-down, while GetPreviewBuffer
 * delivers bottom-up rows again.
 */
#include "camera/core/sample_grabber.h"

#include <cairo.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "camera/core/kc_codes.h"
#include "camera/core/kc_log.h"
#include "camera/core/picture.h"
#include "platform/code_page.h"
#include "platform/temp_folder.h"

namespace capturekit {
namespace {

constexpr int kCompareWidth = 640, kCompareHeight = 480;
constexpr int kStillFramesBeforeCapture = 3;  // the fourth still frame is captured
constexpr double kChangedShare = 0.35;
constexpr double kBlankHigh = 0.99, kBlankLow = 0.01;

struct Comparison {
  bool changed = false;
  bool blank = false;
};

// Both thresholds follow the picture's own level t. With t = 120 a pixel differs when it moves by
// more than 12 levels and is bright above 160; with t at 10 or less, a difference of one level
// counts. Pictures of unequal size or type count as changed, since their pixels can't be paired.
Comparison Compare(const cv::Mat& p, const cv::Mat& n, int t) {
  Comparison c;
  if (p.size() != n.size() || p.type() != n.type()) {
    c.changed = true;
    return c;
  }
  int m = std::max(t, 10);
  int d = t > 10 ? t / 10 : 0;
  int bright_level = static_cast<int>((255 - m) * 0.3 + m);
  long differing = 0, bright = 0;
  for (int y = 0; y < n.rows; ++y) {
    const uint8_t* pr = p.ptr<uint8_t>(y);
    const uint8_t* nr = n.ptr<uint8_t>(y);
    for (int x = 0; x < n.cols; ++x) {
      differing += std::abs(pr[x] - nr[x]) > d;
      bright += nr[x] > bright_level;
    }
  }
  double total = static_cast<double>(n.total());
  // Blank means nearly uniform against the bright level: over 99% of the pixels above it, or under
  // 1%.
  c.blank = bright / total > kBlankHigh || bright / total < kBlankLow;
  c.changed = differing / total > kChangedShare;
  return c;
}

// Top-down picture of a bottom-up frame.
cv::Mat PictureOf(const uint8_t* buffer, int w, int h) {
  // The header only borrows the caller's memory; flip writes into a new picture, so the const
  // buffer is not modified and the result outlives it.
  cv::Mat bottom_up(h, w, CV_8UC3, const_cast<uint8_t*>(buffer));
  cv::Mat picture;
  cv::flip(bottom_up, picture, 0);
  return picture;
}

}  // namespace

// The lock is shared by all grabbers because a sub camera's grabber writes into the overlay lists
// of others.
std::recursive_mutex& OverlayLock() {
  static std::recursive_mutex lock;
  return lock;
}

// Tries each split from i = 2 and keeps the one with the largest between-class variance, computed
// from pixel counts and level sums. With half the pixels at 50 and half at 200, every split from
// 51 to 200 scores the same; the strict comparison keeps 51 and the result is 50, the top level of
// the dark class. A picture of one level scores 0 throughout and gives 0.
int AutomaticThreshold(const cv::Mat& picture) {
  if (picture.empty()) return 0;
  cv::Mat grey = picture;
  if (picture.channels() == 3) cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
  double counts[256] = {};
  for (int y = 0; y < grey.rows; ++y) {
    const uint8_t* row = grey.ptr<uint8_t>(y);
    for (int x = 0; x < grey.cols; ++x) counts[row[x]] += 1;
  }
  double total_w = 0, total_s = 0;
  for (int i = 0; i < 256; ++i) total_w += counts[i], total_s += i * counts[i];
  double w_low = counts[0], s_low = 0;  // levels below i, starting at i = 2
  w_low += counts[1];
  s_low += counts[1];
  double best = 0;
  int best_i = -1;
  for (int i = 2; i <= 255; ++i) {
    double w_high = total_w - w_low, s_high = total_s - s_low;
    double product = w_low * w_high;
    // An empty class makes the numerator 0 as well, so dividing by 1 yields a score of 0 instead
    // of NaN.
    if (product == 0) product = 1;
    double v = (w_high * s_low - w_low * s_high);
    v = v * v / product;
    if (v > best) best = v, best_i = i;
    w_low += counts[i];
    s_low += i * counts[i];
  }
  return best_i < 0 ? 0 : best_i - 1;
}

CSampleGrabberCB::CSampleGrabberCB() { welcome_ = platform::Utf8ToGbk(kDefaultWelcome); }

CSampleGrabberCB::~CSampleGrabberCB() {
  if (canvas_) cairo_surface_destroy(canvas_);
}

void CSampleGrabberCB::SetFirstFrameNotice(std::function<void(KcWindow)> notice) {
  std::lock_guard<std::recursive_mutex> g(view_lock_);
  first_frame_notice_ = std::move(notice);
}

void CSampleGrabberCB::SetStillPath(const std::string& path) {
  std::lock_guard<std::mutex> g(frame_lock_);
  still_path_ = path;
}

bool CSampleGrabberCB::BufferCB(uint8_t* buffer, size_t length) { return Frame(buffer, length, nullptr); }

bool CSampleGrabberCB::BufferCB(std::vector<uint8_t>& frame) { return Frame(frame.data(), frame.size(), &frame); }

bool CSampleGrabberCB::Frame(uint8_t* buffer, size_t length, std::vector<uint8_t>* keep) {
  if (!buffer) return false;
  // The exchange lets one frame through until ClearFirstFrameMark arms it again. The notice is
  // copied under view_lock_ and called after its release, so host code does not run under that
  // lock.
  if (!first_frame_seen_.exchange(true)) {
    std::function<void(KcWindow)> notice;
    {
      std::lock_guard<std::recursive_mutex> g(view_lock_);
      notice = first_frame_notice_;
    }
    if (notice) notice(window_);
    // Loading the atomic once into a local keeps the tested and the called pointer the same, even
    // if the host clears it meanwhile.
    if (ArrivalCB cb = arrival_cb_) cb();
    KcLogText(kLogArrived);
  }
  if (still_mode_ == 1) {
    SaveStill(buffer, length);
    std::string path;
    {
      std::lock_guard<std::mutex> g(frame_lock_);
      path = still_path_;
    }
    // The callback also runs when SaveStill wrote nothing, for example with an empty path.
    if (StillCapFinishCB cb = still_cb_) cb(path.data());
    return true;
  }
  // Modes other than 0 and 1 accept the frame and drop it.
  if (still_mode_ != 0) return true;
  size_t whole = static_cast<size_t>(frame_width_) * frame_height_ * 3;
  {
    std::lock_guard<std::mutex> g(frame_lock_);
    // The first frame is stored before the overlay branch returns, so GetBuffer has data on a
    // feeding grabber too; later frames in that branch do not replace it.
    if (!frame_copy_) {
      FrameBytes first = FreeFrameBuffer();
      first->assign(buffer, buffer + length);
      frame_copy_ = std::move(first);
    }
  }
  if (pip_feed_) {
    if ((pip_preview_ || pip_recorder_) && whole > 0 && length >= whole) {
      std::lock_guard<std::recursive_mutex> g(OverlayLock());
      // Each matching item gets a clone, because the buffer belongs to the caller and is reused
      // after this call.
      for (CSampleGrabberCB* target : {pip_preview_, pip_recorder_})
        if (target)
          for (auto& item : target->overlays())
            if (item.sub == this) item.picture = cv::Mat(frame_height_, frame_width_, CV_8UC3, buffer).clone();
    }
    return true;
  }
  if (whole > 0 && length >= whole) {
    // Capture runs before mixing, so overlays neither count as movement nor appear in the saved
    // picture.
    if (auto_capture_) AutomaticCapture(buffer);
    MixOverlays(buffer);
  }
  {
    std::lock_guard<std::mutex> g(frame_lock_);
    FrameBytes next = FreeFrameBuffer();
    if (keep) {
      next->swap(*keep);  // the caller writes its next frame into the storage it gets back
    } else {
      // A frame longer than the first one gets room instead of running past the copy.
      next->assign(buffer, buffer + length);
    }
    Retire(std::move(frame_copy_));
    frame_copy_ = std::move(next);
  }
  Draw();
  return true;
}

CSampleGrabberCB::FrameBytes CSampleGrabberCB::FreeFrameBuffer() {
  for (auto it = spare_frames_.begin(); it != spare_frames_.end(); ++it) {
    // A count of 1 means the spare list is the sole owner. New references are taken from
    // frame_copy_ under the frame lock, so a spare's count can only fall.
    if (it->use_count() != 1) continue;  // still shown or still being painted
    // Whoever let it go read it first: their release pairs with this acquire.
    std::atomic_thread_fence(std::memory_order_acquire);
    FrameBytes free = std::move(*it);
    spare_frames_.erase(it);
    return free;
  }
  return std::make_shared<std::vector<uint8_t>>();
}

void CSampleGrabberCB::Retire(FrameBytes bytes) {
  // Two are enough for one painted frame and one in a host's paint.
  constexpr size_t kSpareFrames = 2;
  // A buffer beyond the limit is just let go; its memory is freed when the last reader releases
  // it.
  if (bytes && spare_frames_.size() < kSpareFrames) spare_frames_.push_back(std::move(bytes));
}

void CSampleGrabberCB::MixOverlays(uint8_t* buffer) {
  std::lock_guard<std::recursive_mutex> g(OverlayLock());
  if (overlays_.empty()) return;
  int fw = frame_width_, fh = frame_height_;
  for (auto& item : overlays_) {
    if (item.picture.empty()) continue;
    int tw = static_cast<int>((item.right - item.left) * fw);
    int th = static_cast<int>((item.bottom - item.top) * fh);
    if (tw > fw || th > fh) continue;  // larger than the frame itself: nothing sensible to mix
    if ((item.picture.cols != tw || item.picture.rows != th) && tw > 0 && th > 0) {
      cv::Mat resized;
      cv::resize(item.picture, resized, cv::Size(tw, th), 0, 0, cv::INTER_LINEAR);
      // Storing the resized picture spares later frames the work until the sub camera delivers a
      // new one.
      item.picture = resized;
    }
    // Both are bottom-up: the item's bottom row lands fh - top*fh - th rows above the frame's.
    int x0 = static_cast<int>(item.left * fw);
    // An item from top 0 to bottom 0.2 in a 480-row frame is 96 rows high and starts at row 384,
    // the upper end of a bottom-up frame.
    int y0 = static_cast<int>(fh - item.top * fh - item.picture.rows);
    for (int r = 0; r < item.picture.rows; ++r) {
      int y = y0 + r;
      if (y < 0 || y >= fh) continue;
      // Clips columns at both sides: with x0 = -10 and 128 columns in a 640-wide frame, columns 10
      // to 127 are copied to the frame's left edge.
      int from = std::max(0, -x0), to = std::min(item.picture.cols, fw - x0);
      if (to <= from) continue;
      std::memcpy(buffer + (static_cast<size_t>(y) * fw + x0 + from) * 3, item.picture.ptr<uint8_t>(r) + from * 3,
                  static_cast<size_t>(to - from) * 3);
    }
  }
}

// Waits for a change, then counts frames that are neither changed nor blank, and saves once enough
// have come. The first frame only becomes the reference. Comparing at a fixed small size keeps the
// cost of comparison independent of the resolution.
void CSampleGrabberCB::AutomaticCapture(const uint8_t* buffer) {
  cv::Mat frame(frame_height_, frame_width_, CV_8UC3, const_cast<uint8_t*>(buffer));
  cv::Mat small, grey;
  cv::resize(frame, small, cv::Size(kCompareWidth, kCompareHeight), 0, 0, cv::INTER_LINEAR);
  cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
  int t = AutomaticThreshold(grey);
  Comparison c;
  if (!previous_.empty()) {
    c = Compare(previous_, grey, t);
    if (c.changed) change_seen_ = true;
  }
  // Sharing the pixels is enough, since grey is a new local picture on every call.
  previous_ = grey;
  if (!change_seen_ || c.changed || c.blank) return;
  if (++stillness_ <= kStillFramesBeforeCapture) return;
  change_seen_ = false;
  stillness_ = 0;
  std::string path = platform::CreateNumberedTempFile(platform::ProcessTempDirectory(), "KcImage");
  auto tmp = path.rfind(".tmp");
  // SaveFrameAsShown chooses the file format from this extension.
  if (tmp != std::string::npos) path.replace(tmp, 4, ".jpg");
  SaveFrameAsShown(buffer, path);
  if (AutoCapCB cb = auto_cap_cb_) cb(path.c_str());
}

void CSampleGrabberCB::SaveFrameAsShown(const uint8_t* buffer, const std::string& path) {
  if (frame_width_ <= 0 || frame_height_ <= 0 || path.empty()) return;
  int format = FileFormatFromExtension(path);
  cv::Mat picture = PictureOf(buffer, frame_width_, frame_height_);
  int rotation, color_mode;
  {
    std::lock_guard<std::recursive_mutex> g(view_lock_);
    rotation = rotation_;
    color_mode = color_mode_;
  }
  if (rotation == 90) cv::rotate(picture, picture, cv::ROTATE_90_CLOCKWISE);
  else if (rotation == 180) cv::rotate(picture, picture, cv::ROTATE_180);
  else if (rotation == 270 || rotation == -90) cv::rotate(picture, picture, cv::ROTATE_90_COUNTERCLOCKWISE);
  if (color_mode == 1 || color_mode == 2) {
    cv::Mat grey;
    cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
    if (color_mode == 2) cv::threshold(grey, grey, AutomaticThreshold(grey), 255, cv::THRESH_BINARY);
    cv::cvtColor(grey, picture, cv::COLOR_GRAY2BGR);
  }
  // The selection is asked for after rotation because it is measured in the turned picture's
  // pixels.
  KcRect sel = SelectionInPicture(picture.cols, picture.rows);
  if (sel.right > sel.left && sel.bottom > sel.top) {
    cv::Rect crop(sel.left, sel.top, sel.right - sel.left, sel.bottom - sel.top);
    // A cut reaching past the picture would make OpenCV throw; if nothing remains after clipping,
    // the whole picture is saved.
    crop &= cv::Rect(0, 0, picture.cols, picture.rows);
    if (crop.area() > 0) picture = picture(crop).clone();
  }
  SavePicture(Picture{picture}, path, format, jpeg_quality_);
}

// The size comes from the byte count alone, not from frame_width_: 1920 x 1080 x 3 = 6220800. An
// unlisted length saves nothing.
void CSampleGrabberCB::SaveStill(const uint8_t* buffer, size_t length) {
  int w = 0, h = 0;
  switch (length) {
    case 15116544: w = 2592, h = 1944; break;
    case 9437184: w = 2048, h = 1536; break;
    case 6220800: w = 1920, h = 1080; break;
    case 5760000: w = 1600, h = 1200; break;
    default: break;
  }
  std::string path;
  {
    std::lock_guard<std::mutex> g(frame_lock_);
    path = still_path_;
  }
  if (w == 0 || path.empty()) return;  // an empty picture: nothing is saved
  SavePicture(Picture{PictureOf(buffer, w, h)}, path, kFormatJpeg, jpeg_quality_);
}

const uint8_t* CSampleGrabberCB::GetBuffer(int* width, int* height) {
  std::lock_guard<std::mutex> g(frame_lock_);
  if (width) *width = frame_width_;
  if (height) *height = frame_height_;
  if (!frame_copy_ || frame_copy_->empty()) return nullptr;
  // The host gets a private copy, valid until the next GetBuffer, ReleaseHandedOut or
  // ResetPreviewState.
  handed_out_ = *frame_copy_;
  return handed_out_.data();
}

// dst must hold pw * ph * 3 + 40 bytes, 921640 for 640 x 480. It stays untouched when nothing has
// been painted yet.
void CSampleGrabberCB::GetPreviewBuffer(void* dst) {
  std::lock_guard<std::mutex> g(frame_lock_);
  const int pw = preview_width_, ph = preview_height_;
  if (!dst || !painted_any_ || pw <= 0 || ph <= 0 || painted_.picture.empty()) return;
  // The painted picture at the preview size, bottom-up rows, then 40 bytes of no meaning.
  auto* out = static_cast<uint8_t*>(dst);
  const size_t bytes = static_cast<size_t>(pw) * ph * 3;
  std::memset(out + bytes, 0, 40);
  cv::Mat rows(ph, pw, CV_8UC3, out);
  const cv::Mat& picture = painted_.picture;
  if (pw >= frame_width_ && picture.cols == pw && picture.rows == ph) {
    if (painted_.bottom_up) picture.copyTo(rows);
    else cv::flip(picture, rows, 0);
    return;
  }
  cv::Mat sized;
  if (painted_.bottom_up) cv::flip(picture, sized, 0);
  else sized = picture;
  if (pw < frame_width_) {
    // A width other than the frame's is taken as a quarter turn, so the target sides swap: a 1080
    // x 1920 picture for a 640 x 360 preview becomes 360 x 640.
    cv::Size to = sized.cols == frame_width_ ? cv::Size(pw, ph) : cv::Size(ph, pw);
    cv::resize(sized, sized, to, 0, 0, cv::INTER_NEAREST);
  }
  if (sized.cols == pw && sized.rows == ph) {
    cv::flip(sized, rows, 0);
    return;
  }
  // Never more than the picture holds (a cut-out, or a preview wider than the frame).
  cv::Mat bottom_up;
  cv::flip(sized, bottom_up, 0);
  size_t have = std::min(bytes, bottom_up.total() * 3);
  std::memcpy(out, bottom_up.data, have);
  std::memset(out + have, 0, bytes - have);
}

void CSampleGrabberCB::ReleaseHandedOut() {
  std::lock_guard<std::mutex> g(frame_lock_);
  // Swapping with an empty vector frees the memory, which clear() would keep.
  std::vector<uint8_t>().swap(handed_out_);
}

void CSampleGrabberCB::ResetPreviewState() {
  // The view lock is taken before the frame lock; code needing both must keep this order to avoid
  // deadlock.
  std::lock_guard<std::recursive_mutex> view(view_lock_);
  zoom_factor_ = 1.0f;
  reported_ratio_ = -1.0f;
  pan_x_ = pan_y_ = 0;
  std::lock_guard<std::mutex> g(frame_lock_);
  // With a size of 0, Frame skips capture and mixing until SetFrameSize is called again.
  frame_width_ = frame_height_ = 0;
  frame_copy_.reset();
  spare_frames_.clear();
  std::vector<uint8_t>().swap(handed_out_);
  painted_ = Shown();
  painted_any_ = false;
}

}  // namespace capturekit
