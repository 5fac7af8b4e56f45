#pragma once
// CCamera: one camera's engine. It opens the camera into a host window (choose the device again
// by its position among the recognised cameras, make its source, build the preview stream for the
// requested subtype and size, run), closes it, lists its resolutions and carries the per-camera
// settings the other operations read.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera/core/capturekit.h"
#include "camera/core/sample_grabber.h"
#include "platform/capture/capture_devices.h"
#include "platform/capture/capture_pipeline.h"

namespace capturekit {

struct FrameSize {
  int width = 0;
  int height = 0;
};

struct SubtypeSizes {
  std::string subtype;            // "YUY2", "MJPG", ...
  std::vector<FrameSize> sizes;   // widest first, no two equal
};

class CCamera {
 public:
  CCamera();
  ~CCamera();
  CCamera(const CCamera&) = delete;
  CCamera& operator=(const CCamera&) = delete;

  void SetModelClass(int model) { model_class_ = model; }
  void SetPosition(int position) { position_ = position; }
  int position() const { return position_; }

  int Open(KcWindow window);
  void Close();
  bool ChooseDevice();
  bool InitFilters();
  bool BuildGraph();
  bool Run();
  bool Stop();
  void ReleaseFilters();

  int ResolutionCount() const;
  int ResolutionWidth(int i) const;
  int ResolutionHeight(int i) const;
  // Refills the list from the camera's formats (KcGetResCountEx on a closed camera).
  int ResolutionCountEx();
  void SetResolution(int i);
  void SetResolutionIndex(int i) { resolution_index_ = i; }
  void SetPreferredSize(int w, int h) { preferred_width_ = w, preferred_height_ = h; }
  void SetColorSpace(int space) { subtype_ = space == 1 ? "MJPG" : "YUY2"; }
  const std::string& requested_subtype() const { return subtype_; }

  bool is_open() const { return open_; }
  KcWindow window() const { return window_; }
  bool visible() const { return visible_; }
  void SetVisible(bool v) { visible_ = v; }
  void SetJpegQuality(int q) { jpeg_quality_ = q; }
  int jpeg_quality() const { return jpeg_quality_; }
  void SetCaptureMode(int m) { capture_mode_ = m; }
  void SetColorMode(int m) { color_mode_ = m; }
  void SetRotateCode(int c) { rotate_code_ = c; }
  void SetAudioDevice(int i) { audio_index_ = i; }
  bool audio_capture() const { return audio_capture_; }

  // Capture settings (read by the captures).
  int capture_mode() const { return capture_mode_; }
  int color_mode() const { return color_mode_; }
  int rotate_code() const { return rotate_code_; }
  int dpi() const { return dpi_; }
  void SetDpi(int dpi) { dpi_ = dpi; }
  int pdf_mode() const { return pdf_mode_; }
  void SetPdfMode(int mode) { pdf_mode_ = mode; }
  std::vector<std::string>& pdf_pages() { return pdf_pages_; }
  int two_sided_count() const { return two_sided_count_; }
  void SetTwoSidedCount(int n) { two_sided_count_ = n; }
  void SetBackgroundRemoval(bool on) { background_removal_ = on; }
  void SetIdCardCorrection(bool on) { id_card_correction_ = on; }
  void SetA4CorrectMode(int mode) { a4_correct_mode_ = mode; }
  // The selected resolution of the requested subtype (0 x 0 when none is listed).
  FrameSize SelectedResolution() const;
  // The frame detection the captures and this camera's opening use (the library's own unless a
  // test hands in another).
  class FrameDetection* frame_detection() const;
  void SetFrameDetection(class FrameDetection* detection) { frame_detection_ = detection; }
  // Camera controls: exposure and brightness. false when the camera offers none.
  bool SetControl(platform::CameraControl control, bool automatic, int32_t value);
  bool GetControl(platform::CameraControl control, platform::CameraControlState& state);
  // The device node the open camera's source reads; empty when closed or a source without one.
  std::string DeviceNode() const { return open_ ? pipeline_.DeviceNode() : std::string(); }

  // Marks the next frame for the still grabber; false when the camera is not open.
  bool RequestStill();

  // Opens as a picture-in-picture that feeds main (the overlay item is already in main's list).
  int OpenAsSub(CCamera* main);

  // Video recording into a Windows Media (ASF) file while the preview goes on (KcStartRecord,
  // KcPauseRecord, KcReStartRecord, KcStopRecord); the results are the exports' own.
  int StartRecord(const std::string& path, bool with_sound);
  int PauseRecord();
  int ReStartRecord();
  void StopRecord();
  // Sound recording through this camera's microphone into its graph (KcStartSoundRecord and the
  // rest while a camera is open).
  void StartSoundRecord(int audio_index, const std::string& path);
  bool PauseGraph();
  bool ResumeGraph();
  void StopSoundRecord();
  bool capturing() const { return capturing_; }
  int record_width() const { return record_width_; }
  int record_height() const { return record_height_; }

  CSampleGrabberCB& preview() { return preview_; }
  CSampleGrabberCB& still() { return still_; }
  CSampleGrabberCB& recorder() { return recorder_; }

 private:
  void RefillResolutions(const std::vector<platform::CaptureFormat>& formats);
  void DropPipLinks();
  // Stops and releases the graph; a file being written is finished first.
  void Dismantle();
  // Binds the devices again and runs the plain preview.
  bool RebuildPreview();
  bool BuildRecordGraph();
  // The preview stream at the asked size into the grabbers; fw x fh is what the camera gives.
  bool BuildStream(int ask_w, int ask_h, int& fw, int& fh);

  platform::CapturePipeline pipeline_;
  std::unique_ptr<platform::CaptureDevice> video_device_;  // the device the last open chose
  std::unique_ptr<platform::CaptureDevice> audio_device_;
  std::string device_name_;  // UTF-8
  std::string display_name_;
  std::vector<SubtypeSizes> resolutions_;
  int resolution_index_ = 0;
  bool open_ = false;
  int model_class_ = 0, position_ = 0;
  CSampleGrabberCB preview_, still_, recorder_;
  KcWindow window_ = nullptr;
  int timer_id_ = -1;
  int jpeg_quality_ = 80;
  std::string subtype_ = "YUY2";
  int capture_mode_ = 0;
  int color_mode_ = 0;
  bool visible_ = true;
  bool audio_capture_ = true;
  int audio_index_ = 0;
  int preferred_width_ = 0, preferred_height_ = 0;
  int rotate_code_ = 0;
  int dpi_ = 220;
  int pdf_mode_ = 0;
  std::vector<std::string> pdf_pages_;
  int two_sided_count_ = 0;
  bool background_removal_ = false, id_card_correction_ = false;
  int a4_correct_mode_ = 0;
  class FrameDetection* frame_detection_ = nullptr;
  // Recording.
  std::string record_path_;
  bool record_with_sound_ = false;
  int record_width_ = 0, record_height_ = 0;  // the size the camera last accepted for recording
  bool capturing_ = false;
  std::string sound_path_;
};

// Redraws the preview of the first open camera that shows window (the redraw timer's tick).
void RedrawWindow(KcWindow window);

}  // namespace capturekit
