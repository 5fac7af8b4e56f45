/*
 * Finds a document in a picture, then either crops to it or outlines it in the picture and the
 * window. Prepare reads the detector type and loads the framescan library, and must run before
 * framescan can be used. With a nonzero type and a working library, framescan does the detecting;
 * otherwise the built-in finder does. CropDocument and PaintOverlay share the corners, the
 * settings and the binding under one recursive lock, so streaming threads take turns.
 */
#include "camera/core/frame_detect.h"

#include <cairo.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include <opencv2/imgproc.hpp>

#include "camera/core/kc_codes.h"
#include "camera/core/kc_log.h"
#include "camera/core/picture.h"
#include "camera/core/sample_grabber.h"
#include "platform/imaging/image_kit.h"
#include "platform/profile_ini.h"
#include "platform/shared_library.h"
#include "platform/temp_folder.h"

namespace capturekit {
namespace {

constexpr int kLineThickness = 8;    // in the picture
constexpr double kWindowPenWidth = 2;  // in the window
const cv::Scalar kGreen(0, 255, 0);
constexpr const char* kDeviceId = "VID_1DFC&PID_8888";  // framescan accepts it and does not use it

// The count wraps after about 49.7 days; the unsigned subtraction in FramescanOverlay still gives
// the right interval across the wrap.
uint32_t SystemTicks() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool WriteBytes(const std::string& path, const uint8_t* data, size_t length) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(length));
  return static_cast<bool>(out);
}

void DrawQuad(cv::Mat& picture, const int c[8]) {
  for (int i = 0; i < 4; ++i) {
    // The modulo joins corner 3 back to corner 0. Corners are stored as x, y pairs, so corner i is
    // at 2i and 2i + 1.
    int j = (i + 1) % 4;
    cv::line(picture, cv::Point(c[2 * i], c[2 * i + 1]), cv::Point(c[2 * j], c[2 * j + 1]), kGreen, kLineThickness,
             cv::LINE_8, 0);
  }
}

void DrawWindowQuad(void* cairo, const int X[4], const int Y[4]) {
  if (!cairo) return;
  auto* cr = static_cast<cairo_t*>(cairo);
  cairo_set_source_rgb(cr, 0, 1, 0);
  cairo_set_line_width(cr, kWindowPenWidth);
  cairo_move_to(cr, X[0], Y[0]);
  for (int i = 1; i < 4; ++i) cairo_line_to(cr, X[i], Y[i]);
  cairo_close_path(cr);
  cairo_stroke(cr);
}

}  // namespace

FrameDetection::FrameDetection(std::string folder, std::unique_ptr<DocumentAreaFinder> finder, TickClock clock)
    : folder_(std::move(folder)),
      finder_(finder ? std::move(finder) : std::make_unique<TrimzoneFinder>()),
      clock_(clock ? std::move(clock) : TickClock(SystemTicks)) {}

// The module stays loaded for the life of the process: a streaming thread may still be inside it.
FrameDetection::~FrameDetection() = default;

FrameDetection& FrameDetection::Library() {
  // Held by a pointer and not deleted, so no destructor runs at process exit while a thread may
  // still be detecting.
  static FrameDetection* library = new FrameDetection(LibraryFolder());
  return *library;
}

void FrameDetection::Bind() {
  KcLogText(kLogLoadingFramescan);
  KcLog("%s", folder_.c_str());
  if (!binding_.module) {
    // By absolute path: framescan finds its own libraries through its $ORIGIN run path, and the
    // host's current folder stays where its threads expect it.
    std::string path = folder_ + kFramescanLibrary;
    if (path.front() != '/') path = platform::CurrentDirectory() + "/" + path;
    // Release gives up the wrapper's ownership so the module is not unloaded at the end of this
    // statement. A handle once obtained is reused by later calls; a failed load is tried again.
    binding_.module = platform::SharedLibrary(path).Release();
  }
  if (!binding_.module) {
    KcLogText(kLogFramescanLoadFailed);
    binding_.bound = false;
    return;
  }
  void* m = binding_.module;
  binding_.yqs_init = reinterpret_cast<int (*)(const char*, const char*)>(platform::FindSymbol(m, "yqs_init"));
  binding_.yqs_frame_detect =
      reinterpret_cast<int (*)(const yqs_img*, float*, yqs_img*)>(platform::FindSymbol(m, "yqs_frame_detect"));
  binding_.yqs_destory = reinterpret_cast<int (*)()>(platform::FindSymbol(m, "yqs_destory"));
  binding_.yqs_free = reinterpret_cast<void (*)(void*)>(platform::FindSymbol(m, "yqs_free"));
  // All four functions are needed, so a library lacking any one counts as not bound.
  binding_.bound = binding_.yqs_init && binding_.yqs_frame_detect && binding_.yqs_destory && binding_.yqs_free;
  if (!binding_.bound) KcLogText(kLogFramescanBindFailed);
}

void FrameDetection::Prepare() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  usable_ = true;
  // Without the setting the type is 1, which selects framescan. Text that does not start with a
  // number gives 0 and selects the finder.
  std::string type = platform::ReadProfileString(folder_ + kConfigFile, "info", "type", "1");
  detector_type_ = std::atoi(type.substr(0, 19).c_str());
  Bind();
  if (!binding_.bound) {
    usable_ = false;
    return;
  }
  // Zero means success. After any other result PaintOverlay and CropDocument turn to the finder,
  // even though the library is loaded.
  last_result_ = binding_.yqs_init(folder_.c_str(), kDeviceId);
  if (last_result_ != 0) usable_ = false;
}

void FrameDetection::Release() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  // The module and its functions stay bound, so a later Prepare only has to initialise again.
  if (binding_.bound) binding_.yqs_destory();
}

std::vector<float> FrameDetection::corners() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  // A copy made under the lock, so the eight values belong to one detection.
  return std::vector<float>(corners_, corners_ + 8);
}

void FrameDetection::CropDocument(cv::Mat& picture) {
  if (picture.empty()) return;
  std::lock_guard<std::recursive_mutex> g(lock_);
  std::string temp = platform::ProcessTempDirectory();
  // Once framescan is chosen, a failure leaves the picture as it was and does not fall through to
  // the finder.
  if (detector_type_ != 0 && usable_ && binding_.bound) {
    if (temp.empty()) return;
    Picture source{ToBgr(picture), 0, 0};
    std::string src = temp + kSourceImageName, crop = temp + kCropImageName;
    std::vector<uint8_t> bytes;
    // Framescan takes encoded image bytes, so the picture goes through a JPEG file and is read
    // back.
    if (!SavePicture(source, src, kFormatJpeg) || !imaging::ReadFileBytes(src, bytes)) return;
    yqs_img in{static_cast<int32_t>(bytes.size()), bytes.data()};
    yqs_img out{0, nullptr};
    float corners[8] = {};
    last_result_ = binding_.yqs_frame_detect(&in, corners, &out);
    if (last_result_ != 0) return;
    imaging::PictureBudget budget = imaging::kKitBudget;
    Picture cropped;
    bool written = out.data && out.len > 0 && WriteBytes(crop, out.data, static_cast<size_t>(out.len));
    // The caller's picture is replaced only after the crop has been written and loaded again.
    if (written && LoadPicture(crop, cropped, budget)) picture = cropped.pixels;
    // The buffer was allocated by framescan and must go back through its own function, whether or
    // not the crop could be used.
    if (out.data) binding_.yqs_free(out.data);
    return;
  }
  std::vector<uint8_t> dib = PackedDib(picture);
  if (!finder_->DetectDocArea(dib.data(), dib.size(), 128, 0)) return;
  TzBitmap bitmap = finder_->GetCropImage(dib.data(), dib.size());
  if (bitmap == 0) return;
  cv::Mat cropped = finder_->TakeBitmap(bitmap);
  if (!cropped.empty()) picture = cropped;
}

void FrameDetection::PaintOverlay(CSampleGrabberCB& grabber, cv::Mat& picture, void* cairo, const KcRect& d) {
  KcRect s = grabber.selection();
  bool selection_empty = s.right == s.left && s.bottom == s.top;
  // Without a picture (the painting hands none while the switch is off) only the corners go.
  bool on = grabber.auto_crop() && !picture.empty();
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (detector_type_ != 0) {
    // A selection made by hand takes precedence over detection. The old corners are zeroed even
    // while the switch is off, so that they do not reappear when the selection is removed.
    if (!selection_empty) {
      std::fill(corners_, corners_ + 8, 0.0f);
      return;
    }
    if (!on) return;
    if (usable_ && binding_.bound) FramescanOverlay(picture, cairo, d);
    else TrimzoneOverlay(picture, cairo, d);
    return;
  }
  if (selection_empty && on) TrimzoneOverlay(picture, cairo, d);
}

void FrameDetection::FramescanOverlay(cv::Mat& picture, void* cairo, const KcRect& d) {
  std::string temp = platform::ProcessTempDirectory();
  std::vector<uint8_t> bytes;
  if (!temp.empty()) {
    std::string base = temp + kBaseImageName;
    if (SavePicture(Picture{ToBgr(picture), 0, 0}, base, kFormatJpeg)) imaging::ReadFileBytes(base, bytes);
  }
  yqs_img in{static_cast<int32_t>(bytes.size()), bytes.empty() ? nullptr : bytes.data()};
  // Arming restarts the schedule: the first detection falls due one second from now, not on this
  // frame.
  if (armed_) {
    anchor_ = clock_();
    armed_ = false;
    n_ = 1;
  }
  now_ = clock_();
  // Detection is due at whole seconds after the anchor, and frames in between redraw the last
  // corners. After a gap the missed turns are caught up one per frame: with n_ at 1 and 3500 ms
  // gone, three successive frames detect, then the next waits for 4000 ms.
  if (static_cast<uint32_t>(now_ - anchor_) >= static_cast<uint64_t>(n_) * 1000) {
    yqs_img out{0, nullptr};
    last_result_ = binding_.yqs_frame_detect(&in, corners_, &out);
    if (last_result_ == 0 && out.data) binding_.yqs_free(out.data);
    ++n_;
  }
  int c[8];
  // Infinities and NaN become 0, and the clamp keeps the rest within int range, where the
  // conversion would otherwise be undefined. 12.9 becomes 12 and -3.7 becomes -3.
  for (int i = 0; i < 8; ++i) c[i] = std::isfinite(corners_[i]) ? static_cast<int>(std::trunc(std::clamp(corners_[i], -1e6f, 1e6f))) : 0;
  // On a single-channel picture only the first component of the green would be used, which is 0
  // and draws black.
  if (picture.channels() == 1) picture = ToBgr(picture);
  DrawQuad(picture, c);
  const int W = picture.cols, H = picture.rows;
  int X[4], Y[4];
  for (int i = 0; i < 4; ++i) {
    // Scales from picture to window: with the window area from 100 to 500 and a picture 2000 wide,
    // x = 500 lands at 400 * 500 / 2000 + 100 = 200.
    X[i] = static_cast<int>(static_cast<double>(d.right - d.left) * corners_[2 * i] / W + d.left);
    Y[i] = static_cast<int>(static_cast<double>(d.bottom - d.top) * corners_[2 * i + 1] / H + d.top);
  }
  DrawWindowQuad(cairo, X, Y);
}

void FrameDetection::TrimzoneOverlay(cv::Mat& picture, void* cairo, const KcRect& d) {
  std::vector<uint8_t> dib = PackedDib(picture);
  // Must come before GetDocArea, which reads the corners this call leaves in the finder. Unlike
  // framescan, it runs on every painted frame.
  finder_->DetectDocArea(dib.data(), dib.size(), 128, 0);
  int c[8];
  finder_->GetDocArea(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
  if (picture.channels() == 1) picture = ToBgr(picture);
  DrawQuad(picture, c);
  const long W = picture.cols, H = picture.rows;
  int X[4], Y[4];
  for (int i = 0; i < 4; ++i) {
    // Multiplying before dividing keeps the precision: 333 * 800 / 1000 gives 266, while dividing
    // first would give 0.
    X[i] = static_cast<int>(c[2 * i] * static_cast<long>(d.right - d.left) / W + d.left);
    Y[i] = static_cast<int>(c[2 * i + 1] * static_cast<long>(d.bottom - d.top) / H + d.top);
  }
  DrawWindowQuad(cairo, X, Y);
}

}  // namespace capturekit
