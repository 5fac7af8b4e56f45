#pragma once
// Frame detection: the binding of framescan.dll (loaded by name from the library's folder when a
// camera opens), the choice between framescan and the Trimzone finder by config.ini, the
// document crop of the captures and the outline the preview draws over each frame.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "camera/core/capturekit.h"
#include "camera/core/trimzone.h"
#include "recognition/framescan/framescan.h"

namespace capturekit {

class CSampleGrabberCB;

using TickClock = std::function<uint32_t()>;  // milliseconds, wrapping at 32 bits

struct FrameScanBinding {
  void* module = nullptr;
  int (*yqs_init)(const char*, const char*) = nullptr;
  int (*yqs_frame_detect)(const yqs_img*, float*, yqs_img*) = nullptr;
  int (*yqs_destory)() = nullptr;
  void (*yqs_free)(void*) = nullptr;
  bool bound = false;
};

class FrameDetection {
 public:
  // folder: where framescan.dll and config.ini lie, with a trailing '/'. finder: the Trimzone
  // finder (ours when null). clock: the tick count (the system's when empty).
  explicit FrameDetection(std::string folder, std::unique_ptr<DocumentAreaFinder> finder = nullptr,
                          TickClock clock = {});
  ~FrameDetection();

  // The library's own, for its own folder.
  static FrameDetection& Library();

  // A camera opens: read the detector type, bind framescan, initialise it.
  void Prepare();
  // An open camera closes.
  void Release();

  // The capture's document crop; leaves the picture when nothing was found.
  void CropDocument(cv::Mat& picture);
  // The automatic-crop overlay of one painted frame (cairo: the window's drawing context, whose
  // origin is the client area's); an empty picture draws nothing and only settles the corners.
  void PaintOverlay(CSampleGrabberCB& grabber, cv::Mat& picture, void* cairo, const KcRect& display);

  // State, for the library's log and for tests.
  int detector_type() const { return detector_type_; }
  bool framescan_usable() const { return usable_; }
  bool bound() const { return binding_.bound; }
  int last_result() const { return last_result_; }
  std::vector<float> corners();
  DocumentAreaFinder& finder() { return *finder_; }

 private:
  void Bind();
  void FramescanOverlay(cv::Mat& picture, void* cairo, const KcRect& d);
  void TrimzoneOverlay(cv::Mat& picture, void* cairo, const KcRect& d);

  std::string folder_;
  std::unique_ptr<DocumentAreaFinder> finder_;
  TickClock clock_;
  std::recursive_mutex lock_;  // the state below and the temporary files
  FrameScanBinding binding_;
  int detector_type_ = 1;
  bool usable_ = true;
  int last_result_ = 0;
  float corners_[8] = {};
  bool armed_ = true;
  uint32_t anchor_ = 0, now_ = 0;
  int n_ = 1;
};

}  // namespace capturekit
