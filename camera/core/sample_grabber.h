#pragma once
// CSampleGrabberCB: receives one stream's frames (preview, still or recording) on the streaming
// thread, keeps the frame copy that KcGetBuffer hands out, runs the automatic capture and the
// picture-in-picture forwarding, and holds the preview state (zoom, pan, rotation, selection,
// welcome screen) with the drawing into the host's window.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "camera/core/capturekit.h"
#include "camera/core/watermark.h"

typedef struct _cairo_surface cairo_surface_t;

namespace capturekit {

class CSampleGrabberCB;

// A named crop rectangle as fractions of the frame.
struct ScanSize {
  std::string name;  // ANSI code page
  float left = 0, top = 0, right = 1, bottom = 1;
};

// One picture-in-picture camera drawn into this grabber's frames.
struct OverlayItem {
  const CSampleGrabberCB* sub = nullptr;  // the sub camera's preview grabber, which feeds it
  cv::Mat picture;  // bottom-up rows, as delivered
  float left = 0, top = 0, right = 0.2f, bottom = 0.2f;
};

// The one process-wide lock of the overlay lists (and of the watermark lists).
std::recursive_mutex& OverlayLock();

// Otsu's threshold of a grey (or colour, taken as grey) picture, 0..255.
int AutomaticThreshold(const cv::Mat& picture);

// Hit test of a point against a rectangle with a 5-pixel margin: 0 outside, 1..8 the corners and
// edges, 9 inside.
int HitTest(int x, int y, const KcRect& r);

class CSampleGrabberCB {
 public:
  CSampleGrabberCB();
  ~CSampleGrabberCB();

  // One frame: bottom-up 24-bit pixels; false for a null buffer.
  bool BufferCB(uint8_t* buffer, size_t length);
  // The same for a frame in a buffer the grabber may keep, handing back one of its own.
  bool BufferCB(std::vector<uint8_t>& frame);

  // --- set up by the camera ---
  void SetFrameSize(int w, int h) { frame_width_ = w, frame_height_ = h; }
  int frame_width() const { return frame_width_; }
  int frame_height() const { return frame_height_; }
  void SetPreviewSize(int w, int h) { preview_width_ = w, preview_height_ = h; }
  int preview_width() const { return preview_width_; }
  int preview_height() const { return preview_height_; }
  void SetWindow(KcWindow w) { window_ = w; }
  KcWindow window() const { return window_; }
  void SetFirstFrameNotice(std::function<void(KcWindow)> notice);
  void ClearFirstFrameMark() { first_frame_seen_ = false; }
  void SetStillMode(int mode) { still_mode_ = mode; }
  int still_mode() const { return still_mode_; }
  void SetStillPath(const std::string& path);
  // The preview state that a close or resolution change resets; frees the buffers.
  void ResetPreviewState();

  // --- settings ---
  void SetArrivalCB(ArrivalCB cb) { arrival_cb_ = cb; }
  void SetAutoCap(bool on) { auto_capture_ = on; }
  void SetAutoCapCB(AutoCapCB cb) { auto_cap_cb_ = cb; }
  void SetStillCapFinishCB(StillCapFinishCB cb) { still_cb_ = cb; }
  void SetFaceDetect(bool on) { face_detect_ = on; }
  void SetAutoCrop(bool on) { auto_crop_ = on; }
  bool auto_crop() const { return auto_crop_; }
  void SetJpegQuality(int q) { jpeg_quality_ = q; }

  // --- frames handed out ---
  const uint8_t* GetBuffer(int* width, int* height);
  void GetPreviewBuffer(void* dst);
  // Frees the frame copy handed out by GetBuffer (close).
  void ReleaseHandedOut();

  // --- picture-in-picture ---
  // The main camera's grabbers whose items this sub camera's frames fill (null: none).
  void SetPipTargets(CSampleGrabberCB* preview, CSampleGrabberCB* recorder) {
    pip_preview_ = preview, pip_recorder_ = recorder;
  }
  CSampleGrabberCB* pip_preview() const { return pip_preview_; }
  void SetPipFeed(bool on) { pip_feed_ = on; }
  bool pip_feed() const { return pip_feed_; }
  // Under the overlay lock.
  std::vector<OverlayItem>& overlays() { return overlays_; }

  // --- preview state and drawing ---
  void Draw();
  bool visible() const { return visible_; }
  void SetVisible(bool v);
  void SetRotation(int degrees);
  int rotation() const { return rotation_; }
  void SetColorMode(int mode);
  void SetWelcome(const std::string& ansi_text);
  void SetWelcomeBackground(uint8_t r, uint8_t g, uint8_t b);
  void SetMouseMode(int mode);
  void SetShowMode(int mode);
  void SetMirror(bool on);
  void SetFlip(bool on);
  void ResetVideo();
  void ZoomStep(float factor);
  void Zoom(float ratio);
  float zoom_ratio() const { return reported_ratio_; }
  float min_ratio() const { return min_ratio_; }
  float max_ratio() const { return max_ratio_; }
  float zoom_factor() const { return zoom_factor_; }
  void SetZoomCB(ZoomCB cb);
  void SetShowZoomRate(bool on) { show_zoom_ratio_ = on; }
  KcRect selection();
  void SetMask(const KcRect& r) { mask_ = r, mask_on_ = true; }
  void DisableMask() { mask_on_ = false; }
  void SetSubImage(int x, int y, int w, int h);
  void OnLeftPress(int x, int y);
  void OnLeftRelease();
  void OnRightPress();
  void OnMouseMove(int x, int y);
  void OnWheel(int delta);
  std::vector<ScanSize>& scan_sizes() { return scan_sizes_; }
  int selected_scan() const { return selected_scan_; }
  void SelectScanSize(int i);
  void SetThresholdMode(int mode);
  void SetThresholdValue(int value);
  int threshold_mode();
  int threshold_value();
  bool mirror();
  bool flip();
  int mouse_mode();
  void SetSelection(const KcRect& r);
  // The client rectangle of the window (false without a window).
  bool ClientRectangle(KcRect& r) { return ClientRect(r); }

  // --- captures ---
  // A top-down copy of the frame copy, taken under the frame lock; empty before the first frame.
  cv::Mat CopyFrame();
  // Watermark list (under the overlay lock) and the picture counter its kind-1 items draw.
  std::vector<WatermarkItem>& watermarks() { return watermarks_; }
  int picture_counter() const { return picture_counter_; }
  // The deskew the memory capture applies when the automatic-crop switch is on.
  double deskew_angle() const { return deskew_angle_; }
  KcRect deskew_rect() const { return deskew_rect_; }
  // Called with the painted picture and the display rectangle after the selection is drawn: the
  // document outline of the owning camera's frame detection.
  using OutlinePainter = std::function<void(CSampleGrabberCB& grabber, cv::Mat& picture, void* cairo,
                                            const KcRect& display)>;
  void SetOutlinePainter(OutlinePainter painter);

  // The picture rectangle inside a client rectangle for a picture of w x h; reports the fitted
  // ratio to ZoomCB when none was reported yet.
  KcRect DisplayRect(const KcRect& client, int w, int h);
  // The selection in picture pixels for a picture of w x h (all zero when there is none).
  KcRect SelectionInPicture(int w, int h);
  KcRect ScanSizeRect(int w, int h);

 private:
  // One frame; keep, when set, is a buffer the frame copy may take by swapping.
  bool Frame(uint8_t* buffer, size_t length, std::vector<uint8_t>* keep);
  void AutomaticCapture(const uint8_t* buffer);
  void SaveFrameAsShown(const uint8_t* buffer, const std::string& path);
  void MixOverlays(uint8_t* buffer);
  void SaveStill(const uint8_t* buffer, size_t length);
  // A frame copy: never written again once it holds a frame, so readers keep it by reference.
  using FrameBytes = std::shared_ptr<std::vector<uint8_t>>;
  // The picture a painting shows: the frame itself (its bottom-up rows, read as they lie) until a
  // step has to change pixels, then a picture of its own.
  struct Shown {
    cv::Mat picture;
    bool bottom_up = false;  // rows from the bottom
    bool own = false;        // pixels of its own, not the frame copy's
    FrameBytes frame;        // keeps the frame copy that picture reads
  };
  // Under the frame lock: a buffer nobody else holds, for the next frame copy; and the place of
  // one that was replaced.
  FrameBytes FreeFrameBuffer();
  void Retire(FrameBytes bytes);
  Shown PreparePicture(const FrameBytes& frame, int w, int h);
  void PaintWelcome(int cw, int ch);
  void PaintPicture(Shown& shown, int cw, int ch);
  bool Canvas(int cw, int ch);
  void DragSelection(int x, int y, bool fixed_ratio);
  void ClampMove(int& dx, int& dy, int code);
  bool ClientRect(KcRect& r);

  // Frame state.
  int frame_width_ = 0, frame_height_ = 0;
  int preview_width_ = 0, preview_height_ = 0;
  KcWindow window_ = nullptr;
  std::function<void(KcWindow)> first_frame_notice_;
  std::atomic<bool> first_frame_seen_{false};
  // Set by the host's thread, read on the streaming thread.
  std::atomic<ArrivalCB> arrival_cb_{nullptr};
  std::atomic<StillCapFinishCB> still_cb_{nullptr};
  std::atomic<AutoCapCB> auto_cap_cb_{nullptr};
  std::atomic<bool> auto_capture_{false};
  std::atomic<bool> face_detect_{false};
  std::atomic<bool> auto_crop_{false};
  int still_mode_ = 0;
  std::string still_path_;
  int jpeg_quality_ = 80;

  // The frame lock guards the frame copy, the copy handed out and the painted picture.
  std::mutex frame_lock_;
  FrameBytes frame_copy_;
  std::vector<FrameBytes> spare_frames_;
  std::vector<uint8_t> handed_out_;
  // What the last painting showed: KcGetPreviewBuffer's bytes are made from it when asked.
  Shown painted_;
  bool painted_any_ = false;

  // Automatic capture.
  int stillness_ = 0;
  bool change_seen_ = false;
  cv::Mat previous_;

  // Picture-in-picture.
  CSampleGrabberCB* pip_preview_ = nullptr;
  CSampleGrabberCB* pip_recorder_ = nullptr;
  std::atomic<bool> pip_feed_{false};
  std::vector<OverlayItem> overlays_;

  // The view lock guards the preview state below and the drawing; host calls, the redraw timer
  // and the streaming thread all draw.
  std::recursive_mutex view_lock_;
  cairo_surface_t* canvas_ = nullptr;  // the window's picture, kept while the window's size stays
  cv::Mat scaled_;                     // the part of the picture the window shows, at its size
  std::atomic<bool> visible_{true};
  float zoom_factor_ = 1.0f;
  int pan_x_ = 0, pan_y_ = 0;
  float fit_factor_ = 1.0f;
  float reported_ratio_ = -1.0f;
  int zoom_flag_ = 0;
  float min_ratio_ = 0.1f, max_ratio_ = 20.0f, step_ = 1.2f;
  bool show_zoom_ratio_ = true;
  int show_mode_ = 0;
  int rotation_ = 0;
  bool mirror_ = false, flip_ = false;
  int color_mode_ = 0;
  int threshold_mode_ = 0, threshold_ = 128;
  int mouse_mode_ = 0;
  KcRect selection_{0, 0, 0, 0};
  KcRect visible_rect_{0, 0, 0, 0};
  bool dragging_ = false, new_selection_ = false;
  int anchor_x_ = 0, anchor_y_ = 0;
  int hit_code_ = 0;
  int fixed_width_ = 640, fixed_height_ = 960;
  std::vector<ScanSize> scan_sizes_;
  int selected_scan_ = 0;
  std::string scan_name_;
  std::string welcome_;  // ANSI code page
  uint8_t welcome_bg_[3] = {100, 100, 200};
  uint8_t welcome_fg_[3] = {0, 0, 0};
  int sub_x_ = 0, sub_y_ = 0, sub_w_ = 0, sub_h_ = 0;
  bool mask_on_ = false;
  KcRect mask_{0, 0, 0, 0};
  ZoomCB zoom_cb_ = nullptr;
  OutlinePainter outline_painter_;

  // Watermarks (under the overlay lock).
  std::vector<WatermarkItem> watermarks_;
  int picture_counter_ = 1;
  double deskew_angle_ = 0;
  KcRect deskew_rect_{0, 0, 0, 0};
};

}  // namespace capturekit
