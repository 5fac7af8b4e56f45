#include "platform/capture/sound_player.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/capture/capture_devices.h"

namespace platform {

namespace {

std::atomic<int> g_live_pipelines{0};

// How often the player looks for a newer sound or a stop while one plays.
constexpr GstClockTime kPollInterval = 20 * GST_MSECOND;

std::string ErrorText(GstMessage* message) {
  GError* error = nullptr;
  gst_message_parse_error(message, &error, nullptr);
  std::string text = error ? error->message : "error";
  if (error) g_error_free(error);
  return text;
}

// The default sink picks the first audio output that opens and settles for a fake sink when none
// does.
bool SettledForFakeSink(GstElement* sink) {
  if (!GST_IS_BIN(sink)) return false;
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(sink));
  GValue item = G_VALUE_INIT;
  bool found = false;
  while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(g_value_get_object(&item)));
    found = factory && g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "fakesink") == 0;
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return found;
}

// Whether the desktop offers any audio output that the default sink could open: a sound server's
// socket, an ALSA playback device or an OSS device. Without one the default sink would try each
// kind in turn, and the sound libraries print their failures on standard error.
bool AudioOutputPresent() {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (const char* server = std::getenv("PULSE_SERVER"); server && *server) return true;
  std::vector<fs::path> sockets = {"/run/user/" + std::to_string(getuid()) + "/pulse/native",
                                   "/var/run/pulse/native"};
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    for (const char* name : {"pulse/native", "pipewire-0"}) sockets.push_back(fs::path(runtime) / name);
  for (const fs::path& socket : sockets)
    if (fs::exists(socket, ec)) return true;
  if (fs::exists("/dev/dsp", ec)) return true;
  for (const auto& entry : fs::directory_iterator("/dev/snd", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("pcmC", 0) == 0 && name.back() == 'p') return true;
  }
  return false;
}

}  // namespace

void SoundPlayer::SetOutput(const std::string& description) {
  std::lock_guard<std::mutex> g(lock_);
  output_ = description;
  no_output_ = false;
}

void SoundPlayer::SetFailureHandler(FailureHandler handler) {
  std::lock_guard<std::mutex> g(lock_);
  on_failure_ = std::move(handler);
}

void SoundPlayer::Play(Wave wave) {
  if (!wave) return;
  std::lock_guard<std::mutex> g(lock_);
  if (stopping_ > 0) return;
  if (no_output_) {
    ++counts_.skipped;
    return;
  }
  pending_ = std::move(wave);
  if (running_) return;  // the thread takes it up, ending the sound that plays
  // A thread that is not running has already let go of the lock for the last time.
  if (thread_.joinable()) thread_.join();
  try {
    thread_ = std::thread(&SoundPlayer::Run, this);
    running_ = true;
  } catch (const std::system_error&) {
    pending_.reset();  // no thread to spare: the sound is skipped
  }
}

void SoundPlayer::Stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> g(lock_);
    ++stopping_;
    pending_.reset();
    thread = std::move(thread_);
  }
  if (thread.joinable()) thread.join();
  std::lock_guard<std::mutex> g(lock_);
  --stopping_;
  no_output_ = false;  // a sound server may have come up since
}

bool SoundPlayer::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> l(lock_);
  return idle_changed_.wait_for(l, timeout, [this] { return !running_ && !pending_; });
}

bool SoundPlayer::idle() {
  std::lock_guard<std::mutex> g(lock_);
  return !running_ && !pending_;
}

SoundPlayer::Counts SoundPlayer::counts() {
  std::lock_guard<std::mutex> g(lock_);
  return counts_;
}

int SoundPlayer::LivePipelines() { return g_live_pipelines.load(); }

bool SoundPlayer::Interrupted() {
  std::lock_guard<std::mutex> g(lock_);
  return stopping_ > 0 || pending_ != nullptr;
}

void SoundPlayer::Run() {
  std::unique_lock<std::mutex> l(lock_);
  while (pending_ && stopping_ == 0) {
    Wave wave = std::move(pending_);
    pending_.reset();
    std::string output = output_.empty() ? kDefaultOutput : output_;
    l.unlock();
    std::string reason = PlayOne(*wave, output);
    l.lock();
    if (reason.empty()) continue;
    ++counts_.failed;
    if (FailureHandler report = on_failure_) {
      l.unlock();
      report(reason);
      l.lock();
    }
  }
  running_ = false;
  idle_changed_.notify_all();
}

std::string SoundPlayer::PlayOne(const std::vector<uint8_t>& wave, const std::string& output) {
  if (!EnsureGStreamer()) return "GStreamer does not start";
  if (output == kDefaultOutput && !AudioOutputPresent()) {
    std::lock_guard<std::mutex> g(lock_);
    no_output_ = true;
    return "no audio output";
  }
  GError* error = nullptr;
  GstElement* sink = gst_parse_bin_from_description(output.c_str(), TRUE, &error);
  if (error || !sink) {
    std::string reason = "audio output \"" + output + "\": " + (error ? error->message : "cannot be made");
    if (error) g_error_free(error);
    if (sink) gst_object_unref(sink);
    return reason;
  }
  GstElement* pipeline = gst_pipeline_new("sound-player");
  const char* const kinds[] = {"appsrc", "wavparse", "audioconvert", "audioresample"};
  GstElement* parts[] = {nullptr, nullptr, nullptr, nullptr, sink};
  std::string missing;
  for (size_t i = 0; i < 4; ++i) {
    parts[i] = gst_element_factory_make(kinds[i], nullptr);
    if (!parts[i] && missing.empty()) missing = kinds[i];
  }
  if (!missing.empty()) {
    for (GstElement* e : parts)
      if (e) gst_object_unref(e);
    gst_object_unref(pipeline);
    return "no GStreamer element " + missing;
  }
  GstElement* source = parts[0];
  GstCaps* caps = gst_caps_new_empty_simple("audio/x-wav");
  g_object_set(source, "caps", caps, "format", GST_FORMAT_BYTES, nullptr);
  gst_caps_unref(caps);
  gst_bin_add_many(GST_BIN(pipeline), parts[0], parts[1], parts[2], parts[3], parts[4], nullptr);
  if (!gst_element_link_many(parts[0], parts[1], parts[2], parts[3], parts[4], nullptr)) {
    gst_object_unref(pipeline);
    return "the sound's elements do not link";
  }
  // The whole sound waits in the source; the end of stream follows it.
  gst_app_src_push_buffer(GST_APP_SRC(source), gst_buffer_new_memdup(wave.data(), wave.size()));
  gst_app_src_end_of_stream(GST_APP_SRC(source));

  ++g_live_pipelines;
  {
    std::lock_guard<std::mutex> g(lock_);
    ++counts_.started;
  }
  std::string reason;
  bool finished = false;
  GstBus* bus = gst_element_get_bus(pipeline);
  const auto give_up = std::chrono::steady_clock::now() + kLongestSound;
  const auto kinds_ended = static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    reason = m ? ErrorText(m) : "the audio output does not start";
    if (m) gst_message_unref(m);
  } else if (output == kDefaultOutput && SettledForFakeSink(sink)) {
    reason = "no audio output";
    std::lock_guard<std::mutex> g(lock_);
    no_output_ = true;
  } else {
    for (;;) {
      if (GstMessage* m = gst_bus_timed_pop_filtered(bus, kPollInterval, kinds_ended)) {
        if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) reason = ErrorText(m);
        else finished = true;
        gst_message_unref(m);
        break;
      }
      if (Interrupted()) break;
      if (std::chrono::steady_clock::now() > give_up) {
        reason = "the audio output stalls";
        break;
      }
    }
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(bus);
  gst_object_unref(pipeline);
  --g_live_pipelines;
  if (finished) {
    std::lock_guard<std::mutex> g(lock_);
    ++counts_.finished;
  }
  return reason;
}

}  // namespace platform
