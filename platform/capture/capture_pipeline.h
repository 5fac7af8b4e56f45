#pragma once
// One camera's capture pipeline over GStreamer, in the steps a camera library takes to open a
// camera: make the device's source element (with a microphone when one is chosen), ask for a
// format, link the preview stream into a sample grabber, add a recording into a file when asked,
// run, pause, stop. Frames reach the grabber on GStreamer's streaming thread as 24-bit pixels in
// blue-green-red byte order, rows bottom-up and packed (width x 3 bytes a row), the layout of the
// system's sample grabbers.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/capture/capture_devices.h"

typedef struct _GstElement GstElement;
typedef struct _GstAppSink GstAppSink;
typedef struct _GstPad GstPad;
typedef struct _GstPadProbeInfo GstPadProbeInfo;
typedef struct _GstCaps GstCaps;
typedef struct _GstVideoInfo GstVideoInfo;

namespace platform {

// The camera controls a camera library sets: exposure and brightness.
enum class CameraControl { Exposure, Brightness };

struct CameraControlState {
  int32_t minimum = 0, maximum = 0, step = 1, fallback = 0;
  int32_t value = 0;
  bool automatic = false;  // the camera sets the value itself
};

// Called with a writable frame that lives until the call returns.
using FrameSink = std::function<void(uint8_t* pixels, size_t length)>;
// Called with the frame in a buffer that the sink may keep by swapping it with one of its own:
// the pipeline writes the next frame into whatever the buffer holds when the call returns.
using FrameTaker = std::function<void(std::vector<uint8_t>& frame)>;

// A Windows Media (ASF) file that the pipeline writes beside its preview: the camera's frames as
// Windows Media Video 8 (libav's wmv2), the microphone as Windows Media Audio 2 (libav's wmav2),
// or both.
struct RecordingTarget {
  std::string path;
  bool video = false;
  bool sound = false;
  int width = 0, height = 0;  // size of the recorded frames; 0 x 0: the camera's own
  int quality = 30;           // 0 (smoothest motion) .. 100 (sharpest picture)
};

class CapturePipeline {
 public:
  CapturePipeline();
  ~CapturePipeline();
  CapturePipeline(const CapturePipeline&) = delete;
  CapturePipeline& operator=(const CapturePipeline&) = delete;

  // Makes the pipeline with the camera's source element and, when given, the microphone's.
  // False when the camera's element cannot be made. A microphone that cannot be made leaves
  // has_audio() false.
  bool Create(const CaptureDevice& camera, const CaptureDevice* microphone);

  // Asks the camera for subtype at width x height and links the preview stream into the sink.
  // frame_width/height get the size the frames will have: the asked size when the camera
  // offers it, otherwise the camera's own first format. False when the stream cannot be linked.
  bool Build(const std::string& subtype, int width, int height, FrameTaker preview,
             int& frame_width, int& frame_height);

  // Frames that RequestStill marks also go to this sink (before the preview sink sees them).
  void SetStillSink(FrameSink still);
  void RequestStill() { still_wanted_ = true; }

  // After Build and before Run: adds the file branch of target. Recorded frames pass through
  // record (bottom-up, as the preview sink gets them) before they are encoded, so it may draw
  // into them. False when a part cannot be made or linked, or sound is asked for without a
  // microphone; the pipeline is then fit only for Release.
  bool AddRecording(const RecordingTarget& target, FrameSink record);

  // Plays the pipeline; false (and stopped again) when it does not start.
  bool Run();
  // A running pipeline stops advancing (preview and file) and goes on again; false when the
  // pipeline refuses or is not running.
  bool Pause();
  bool Resume();
  // Stops and joins the streaming thread; false when the pipeline was not running. A file being
  // written is finished first (end of stream through the writer, waited for at most 3 s). Never
  // call it from a sink.
  bool Stop();
  // Releases everything Create made.
  void Release();

  // Camera controls of the running source: a V4L2 camera's own controls; a source without them
  // (a test source) keeps stored values. False when nothing is created or the camera refuses.
  bool GetControl(CameraControl control, CameraControlState& state);
  bool SetControl(CameraControl control, bool automatic, int32_t value);
  // The device node the camera's source reads (a V4L2 camera); empty for a source without one.
  std::string DeviceNode() const;

  bool created() const { return pipeline_ != nullptr; }
  bool has_audio() const { return audio_source_ != nullptr; }
  bool recording() const { return file_sink_ != nullptr; }
  int frame_width() const { return frame_width_; }
  int frame_height() const { return frame_height_; }

 private:
  static int OnSample(GstAppSink* sink, void* self);
  void Deliver(GstAppSink* sink);
  static int OnRecordFrame(GstPad* pad, GstPadProbeInfo* info, void* self);
  static int OnFileEvent(GstPad* pad, GstPadProbeInfo* info, void* self);
  bool AddVideoBranch(const RecordingTarget& target, GstElement* mux);
  bool AddSoundBranch(GstElement* mux);
  void FinishFile();

  GstElement* pipeline_ = nullptr;
  GstElement* source_ = nullptr;
  GstElement* audio_source_ = nullptr;  // kept for recording, not linked by the preview
  GstElement* convert_ = nullptr;       // the preview stream's last element before the grabber
  GstElement* grabber_ = nullptr;
  GstElement* file_sink_ = nullptr;     // the recording's writer, when there is one
  FrameSink record_;
  std::vector<uint8_t> record_scratch_;  // the bottom-up recorded frame
  std::mutex file_lock_;
  std::condition_variable file_done_;
  bool file_ended_ = false;
  std::vector<CaptureFormat> formats_;
  bool running_ = false;
  int frame_width_ = 0, frame_height_ = 0;
  FrameTaker preview_;
  FrameSink still_;
  std::atomic<bool> still_wanted_{false};
  std::vector<uint8_t> scratch_;  // the bottom-up frame handed to the sinks
  GstCaps* frame_caps_ = nullptr;  // the caps frame_info_ was read from
  std::unique_ptr<GstVideoInfo> frame_info_;
  // Stored controls of a source without its own.
  CameraControlState stored_exposure_{-13, -1, 1, -6, -6, true};
  CameraControlState stored_brightness_{0, 255, 1, 128, 128, false};
};

}  // namespace platform
