#include "platform/capture/capture_pipeline.h"

#include <gst/app/gstappsink.h>
#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <chrono>
#include <cstring>
#include <initializer_list>

#include "platform/capture/capture_device_handle.h"

namespace platform {
namespace {

constexpr GstClockTime kStateTimeout = 5 * GST_SECOND;
constexpr auto kFileEndWait = std::chrono::seconds(3);  // for the writer to finish a file

// Quantizer of the constant-quantizer video encoding for a Windows Media quality of 0 (smoothest
// motion) to 100 (sharpest picture): 16 down to 2.
float QuantizerFor(int quality) {
  if (quality < 0) quality = 0;
  if (quality > 100) quality = 100;
  return 16.0f - 14.0f * static_cast<float>(quality) / 100.0f;
}

// Caps that ask the camera for one format.
GstCaps* CapsFor(const std::string& subtype, int width, int height) {
  GstCaps* caps = nullptr;
  if (subtype == "MJPG") {
    caps = gst_caps_new_empty_simple("image/jpeg");
  } else {
    std::string format = subtype == "RGB565" ? "RGB16" : subtype == "RGB24" ? "BGR" : subtype;
    caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, format.c_str(), nullptr);
  }
  gst_caps_set_simple(caps, "width", G_TYPE_INT, width, "height", G_TYPE_INT, height, nullptr);
  return caps;
}

GstElement* Make(const char* factory) { return gst_element_factory_make(factory, nullptr); }

// Adds every element to bin; when one could not be made, none is added and the others go.
bool AddAll(GstElement* bin, std::initializer_list<GstElement*> elements) {
  bool made = true;
  for (GstElement* e : elements) made = made && e;
  for (GstElement* e : elements) {
    if (!e) continue;
    if (made)
      gst_bin_add(GST_BIN(bin), e);
    else
      gst_object_unref(gst_object_ref_sink(e));
  }
  return made;
}

// Links from's source pad to a new request pad of the muxer.
bool LinkToMux(GstElement* from, GstElement* mux, const char* pad_template) {
  GstPad* src = gst_element_get_static_pad(from, "src");
  GstPad* sink = gst_element_request_pad_simple(mux, pad_template);
  bool linked = src && sink && gst_pad_link(src, sink) == GST_PAD_LINK_OK;
  if (src) gst_object_unref(src);
  if (sink) gst_object_unref(sink);
  return linked;
}

// Re-times an encoder's output to running time on a segment that starts at 0. The libav video
// encoders move their segment, and every time stamp with it, 1000 hours on; the ASF muxer writes
// the stamps as they come, so a player would wait 1000 hours for the first frame.
GstPadProbeReturn Retime(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* segment = static_cast<GstSegment*>(data);
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
    if (segment->format != GST_FORMAT_TIME) return GST_PAD_PROBE_OK;
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    for (GstClockTime* stamp : {&GST_BUFFER_PTS(buffer), &GST_BUFFER_DTS(buffer)}) {
      if (!GST_CLOCK_TIME_IS_VALID(*stamp)) continue;
      guint64 running = 0;
      // Stamps before the segment (a decoding stamp ahead of its frame) start the file.
      if (gst_segment_to_running_time_full(segment, GST_FORMAT_TIME, *stamp, &running) < 1) running = 0;
      *stamp = running;
    }
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
  }
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (GST_EVENT_TYPE(event) != GST_EVENT_SEGMENT) return GST_PAD_PROBE_OK;
  gst_event_copy_segment(event, segment);
  GstSegment fresh;
  gst_segment_init(&fresh, GST_FORMAT_TIME);
  GstEvent* replaced = gst_event_new_segment(&fresh);
  gst_event_set_seqnum(replaced, gst_event_get_seqnum(event));
  gst_event_unref(event);
  GST_PAD_PROBE_INFO_DATA(info) = replaced;
  return GST_PAD_PROBE_OK;
}

void AddRetime(GstElement* encoder) {
  GstPad* pad = gst_element_get_static_pad(encoder, "src");
  GstSegment* segment = gst_segment_new();
  gst_segment_init(segment, GST_FORMAT_UNDEFINED);
  gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                    Retime, segment, [](gpointer s) { gst_segment_free(static_cast<GstSegment*>(s)); });
  gst_object_unref(pad);
}

}  // namespace

CapturePipeline::CapturePipeline() = default;

CapturePipeline::~CapturePipeline() { Release(); }

bool CapturePipeline::Create(const CaptureDevice& camera, const CaptureDevice* microphone) {
  Release();
  if (!EnsureGStreamer() || !camera.handle) return false;
  source_ = gst_device_create_element(camera.handle->device(), "camera");
  if (!source_) return false;
  gst_object_ref_sink(source_);
  pipeline_ = gst_pipeline_new(nullptr);
  if (!pipeline_ || !gst_bin_add(GST_BIN(pipeline_), source_)) {
    Release();
    return false;
  }
  // Nobody reads the bus: without flushing its messages would pile up for the pipeline's life.
  GstBus* bus = gst_element_get_bus(pipeline_);
  gst_bus_set_flushing(bus, TRUE);
  gst_object_unref(bus);
  formats_ = camera.formats;
  if (microphone && microphone->handle) {
    audio_source_ = gst_device_create_element(microphone->handle->device(), "microphone");
    if (audio_source_) gst_object_ref_sink(audio_source_);
  }
  return true;
}

bool CapturePipeline::Build(const std::string& subtype, int width, int height, FrameTaker preview,
                            int& frame_width, int& frame_height) {
  if (!pipeline_) return false;
  // The camera keeps its own format when it does not offer the asked one (its first format).
  std::string use = subtype;
  int w = width, h = height;
  bool offered = false;
  for (const auto& f : formats_) offered |= f.subtype == subtype && f.width == width && f.height == height;
  if (!offered && !formats_.empty()) {
    use = formats_.front().subtype;
    w = formats_.front().width;
    h = formats_.front().height;
  }
  GstElement* filter = Make("capsfilter");
  GstElement* decode = use == "MJPG" ? Make("jpegdec") : nullptr;
  GstElement* convert = Make("videoconvert");
  GstElement* grabber = Make("appsink");
  if (!filter || !convert || !grabber || (use == "MJPG" && !decode)) {
    for (GstElement* e : {filter, decode, convert, grabber})
      if (e) gst_object_unref(gst_object_ref_sink(e));
    return false;
  }
  GstCaps* asked = CapsFor(use, w, h);
  g_object_set(filter, "caps", asked, nullptr);
  gst_caps_unref(asked);
  GstCaps* bgr = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", "width",
                                     G_TYPE_INT, w, "height", G_TYPE_INT, h, nullptr);
  g_object_set(grabber, "caps", bgr, "sync", FALSE, "max-buffers", 2, "drop", TRUE, nullptr);
  gst_caps_unref(bgr);
  g_object_set(convert, "n-threads", 1, nullptr);
  gst_bin_add_many(GST_BIN(pipeline_), filter, convert, grabber, nullptr);
  if (decode) gst_bin_add(GST_BIN(pipeline_), decode);
  bool linked = gst_element_link(source_, filter) &&
                (decode ? gst_element_link_many(filter, decode, convert, nullptr)
                        : gst_element_link(filter, convert)) &&
                gst_element_link(convert, grabber);
  if (!linked) return false;
  convert_ = convert;
  grabber_ = grabber;
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = [](GstAppSink* sink, gpointer self) -> GstFlowReturn {
    return static_cast<GstFlowReturn>(OnSample(sink, self));
  };
  gst_app_sink_set_callbacks(GST_APP_SINK(grabber), &callbacks, this, nullptr);
  preview_ = std::move(preview);
  frame_width_ = frame_width = w;
  frame_height_ = frame_height = h;
  scratch_.assign(static_cast<size_t>(w) * h * 3, 0);
  return true;
}

void CapturePipeline::SetStillSink(FrameSink still) { still_ = std::move(still); }

int CapturePipeline::OnSample(GstAppSink* sink, void* self) {
  static_cast<CapturePipeline*>(self)->Deliver(sink);
  return GST_FLOW_OK;
}

void CapturePipeline::Deliver(GstAppSink* sink) {
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return;
  GstCaps* caps = gst_sample_get_caps(sample);
  // The caps stay the same object from frame to frame: read them again only when they change.
  if (caps != frame_caps_) {
    if (frame_caps_) gst_caps_unref(frame_caps_);
    frame_caps_ = nullptr;
    if (!frame_info_) frame_info_ = std::make_unique<GstVideoInfo>();
    if (caps && gst_video_info_from_caps(frame_info_.get(), caps)) frame_caps_ = gst_caps_ref(caps);
  }
  GstVideoFrame frame;
  if (frame_caps_ && gst_video_frame_map(&frame, frame_info_.get(), gst_sample_get_buffer(sample), GST_MAP_READ)) {
    int w = GST_VIDEO_FRAME_WIDTH(&frame), h = GST_VIDEO_FRAME_HEIGHT(&frame);
    int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    const auto* top = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    size_t row = static_cast<size_t>(w) * 3;
    scratch_.resize(row * h);
    // Bottom-up rows, as the system's grabbers hand them out: the one copy every frame needs.
    for (int y = 0; y < h; ++y)
      std::memcpy(scratch_.data() + row * (h - 1 - y), top + static_cast<size_t>(stride) * y, row);
    gst_video_frame_unmap(&frame);
    if (still_wanted_.exchange(false) && still_) {
      std::vector<uint8_t> copy = scratch_;
      still_(copy.data(), copy.size());
    }
    if (preview_) preview_(scratch_);
  }
  gst_sample_unref(sample);
}

bool CapturePipeline::AddRecording(const RecordingTarget& target, FrameSink record) {
  if (!pipeline_ || !grabber_ || file_sink_ || target.path.empty() || (!target.video && !target.sound)) return false;
  if (target.sound && !audio_source_) return false;
  GstElement* mux = Make("asfmux");
  GstElement* sink = Make("filesink");
  if (!AddAll(pipeline_, {mux, sink})) return false;
  g_object_set(sink, "location", target.path.c_str(), nullptr);
  if (!gst_element_link(mux, sink)) return false;
  // The sound first: the Windows Media profiles number the audio stream before the video.
  if (target.sound && !AddSoundBranch(mux)) return false;
  if (target.video) {
    record_ = std::move(record);
    if (!AddVideoBranch(target, mux)) return false;
  }
  GstPad* pad = gst_element_get_static_pad(sink, "sink");
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
                    [](GstPad* p, GstPadProbeInfo* i, gpointer self) -> GstPadProbeReturn {
                      return static_cast<GstPadProbeReturn>(OnFileEvent(p, i, self));
                    },
                    this, nullptr);
  gst_object_unref(pad);
  {
    std::lock_guard<std::mutex> g(file_lock_);
    file_ended_ = false;
  }
  file_sink_ = sink;
  return true;
}

bool CapturePipeline::AddSoundBranch(GstElement* mux) {
  GstElement* convert = Make("audioconvert");
  GstElement* resample = Make("audioresample");
  GstElement* encoder = Make("avenc_wmav2");
  GstElement* queue = Make("queue");
  if (!AddAll(pipeline_, {convert, resample, encoder, queue})) return false;
  if (!gst_bin_add(GST_BIN(pipeline_), audio_source_)) return false;
  if (GST_IS_BASE_SRC(audio_source_)) g_object_set(audio_source_, "do-timestamp", TRUE, nullptr);
  if (!gst_element_link_many(audio_source_, convert, resample, encoder, queue, nullptr)) return false;
  AddRetime(encoder);
  return LinkToMux(queue, mux, "audio_%u");
}

bool CapturePipeline::AddVideoBranch(const RecordingTarget& target, GstElement* mux) {
  GstElement* tee = Make("tee");
  GstElement* preview_queue = Make("queue");
  GstElement* record_queue = Make("queue");
  GstElement* convert = Make("videoconvert");
  GstElement* scale = Make("videoscale");
  GstElement* size = Make("capsfilter");
  GstElement* encoder = Make("avenc_wmv2");
  GstElement* encoded_queue = Make("queue");
  if (!AddAll(pipeline_, {tee, preview_queue, record_queue, convert, scale, size, encoder, encoded_queue})) return false;
  int w = target.width > 0 && target.height > 0 ? target.width : frame_width_;
  int h = target.width > 0 && target.height > 0 ? target.height : frame_height_;
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT, w,
                                      "height", G_TYPE_INT, h, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
  g_object_set(size, "caps", caps, nullptr);
  gst_caps_unref(caps);
  g_object_set(scale, "add-borders", FALSE, nullptr);  // the writer stretches to the profile's size
  g_object_set(convert, "n-threads", 1, nullptr);
  gst_util_set_object_arg(G_OBJECT(encoder), "pass", "quant");
  g_object_set(encoder, "quantizer", QuantizerFor(target.quality), nullptr);
  // The preview and the file share the camera's stream from here.
  gst_element_unlink(convert_, grabber_);
  if (!gst_element_link_many(convert_, tee, preview_queue, grabber_, nullptr) ||
      !gst_element_link_many(tee, record_queue, convert, scale, size, encoder, encoded_queue, nullptr))
    return false;
  GstPad* pad = gst_element_get_static_pad(record_queue, "src");
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER,
                    [](GstPad* p, GstPadProbeInfo* i, gpointer self) -> GstPadProbeReturn {
                      return static_cast<GstPadProbeReturn>(OnRecordFrame(p, i, self));
                    },
                    this, nullptr);
  gst_object_unref(pad);
  AddRetime(encoder);
  return LinkToMux(encoded_queue, mux, "video_%u");
}

int CapturePipeline::OnRecordFrame(GstPad* pad, GstPadProbeInfo* info, void* data) {
  auto* self = static_cast<CapturePipeline*>(data);
  if (!self->record_) return GST_PAD_PROBE_OK;
  GstCaps* caps = gst_pad_get_current_caps(pad);
  GstVideoInfo video;
  bool known = caps && gst_video_info_from_caps(&video, caps) && GST_VIDEO_INFO_FORMAT(&video) == GST_VIDEO_FORMAT_BGR;
  if (caps) gst_caps_unref(caps);
  if (!known) return GST_PAD_PROBE_OK;
  // The preview shares the buffer: the recorded frame is drawn into a copy of its own.
  GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
  GstVideoFrame frame;
  if (!gst_video_frame_map(&frame, &video, buffer, GST_MAP_READWRITE)) return GST_PAD_PROBE_OK;
  int w = GST_VIDEO_FRAME_WIDTH(&frame), h = GST_VIDEO_FRAME_HEIGHT(&frame);
  int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
  auto* top = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
  size_t row = static_cast<size_t>(w) * 3;
  auto& scratch = self->record_scratch_;
  scratch.resize(row * h);
  for (int y = 0; y < h; ++y)
    std::memcpy(scratch.data() + row * (h - 1 - y), top + static_cast<size_t>(stride) * y, row);
  self->record_(scratch.data(), scratch.size());
  for (int y = 0; y < h; ++y)
    std::memcpy(top + static_cast<size_t>(stride) * y, scratch.data() + row * (h - 1 - y), row);
  gst_video_frame_unmap(&frame);
  return GST_PAD_PROBE_OK;
}

int CapturePipeline::OnFileEvent(GstPad*, GstPadProbeInfo* info, void* data) {
  if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS) {
    auto* self = static_cast<CapturePipeline*>(data);
    std::lock_guard<std::mutex> g(self->file_lock_);
    self->file_ended_ = true;
    self->file_done_.notify_all();
  }
  return GST_PAD_PROBE_OK;
}

void CapturePipeline::FinishFile() {
  if (!file_sink_ || !running_) return;
  // A paused pipeline moves nothing, not even the end of the stream.
  GstState state = GST_STATE_NULL;
  gst_element_get_state(pipeline_, &state, nullptr, 0);
  if (state != GST_STATE_PLAYING) {
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    gst_element_get_state(pipeline_, nullptr, nullptr, kStateTimeout);
  }
  gst_element_send_event(pipeline_, gst_event_new_eos());
  std::unique_lock<std::mutex> g(file_lock_);
  file_done_.wait_for(g, kFileEndWait, [this] { return file_ended_; });
}

bool CapturePipeline::Pause() {
  if (!pipeline_ || !running_) return false;
  return gst_element_set_state(pipeline_, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE;
}

bool CapturePipeline::Resume() {
  if (!pipeline_ || !running_) return false;
  GstStateChangeReturn r = gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  if (r == GST_STATE_CHANGE_ASYNC) r = gst_element_get_state(pipeline_, nullptr, nullptr, kStateTimeout);
  return r != GST_STATE_CHANGE_FAILURE;
}

bool CapturePipeline::Run() {
  if (!pipeline_) return false;
  GstStateChangeReturn r = gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  if (r == GST_STATE_CHANGE_ASYNC) r = gst_element_get_state(pipeline_, nullptr, nullptr, kStateTimeout);
  if (r == GST_STATE_CHANGE_FAILURE || r == GST_STATE_CHANGE_ASYNC) {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    return false;
  }
  running_ = true;
  return true;
}

bool CapturePipeline::Stop() {
  if (!pipeline_) return false;
  bool was = running_;
  FinishFile();
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  running_ = false;
  return was;
}

void CapturePipeline::Release() {
  FinishFile();
  if (pipeline_) {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
  }
  if (source_) gst_object_unref(source_);
  if (audio_source_) gst_object_unref(audio_source_);
  pipeline_ = source_ = audio_source_ = nullptr;
  convert_ = grabber_ = file_sink_ = nullptr;
  running_ = false;
  preview_ = nullptr;
  record_ = nullptr;
  still_ = nullptr;
  formats_.clear();
  if (frame_caps_) gst_caps_unref(frame_caps_);
  frame_caps_ = nullptr;
}

}  // namespace platform
