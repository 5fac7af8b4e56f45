// capturekit's frame pipeline against bare GStreamer pipelines at the same caps.
//
// For each size a fake camera (testing/capture/'s provider: videotestsrc, YUY2) is opened through
// capturekit into an 800 x 600 window surface: every frame is grabbed, converted, copied under the
// frame lock and painted. Beside it the floor, the least a camera library can do with such a
// camera ("videotestsrc ! videoconvert ! BGR appsink", converted as capturekit converts), and
// "videotestsrc ! appsink", which only pulls the frames. Each reports frames per second and the
// process's CPU time per frame; the rows run interleaved, --rounds times, so that a change in the
// machine's load touches them alike.
//
//   capture_bench [--seconds S] [--rounds N] [--only capturekit|floor|bare] [--size WxH]
// (--only and --size: one pipeline at one size, for a profiler)
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "camera/core/capturekit.h"
#include "platform/window/window_surface.h"

namespace {

constexpr int kFrameRate = 200;  // asked of both sources, so the pipeline itself sets the pace

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Figures {
  double fps = 0;
  double cpu_ms_per_frame = 0;
};

Figures Measure(double seconds, const std::function<long()>& frames) {
  // Let the pipeline settle first.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  long f0 = frames();
  double c0 = CpuSeconds();
  auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  long f1 = frames();
  double c1 = CpuSeconds();
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  Figures r;
  long n = f1 - f0;
  r.fps = n / wall;
  r.cpu_ms_per_frame = n > 0 ? (c1 - c0) * 1000 / n : 0;
  return r;
}

Figures Capturekit(int w, int h, double seconds, const std::string& devices) {
  std::ofstream(devices, std::ios::trunc) << "kind=video;vid=1dfc;pid=8513;name=Bench Camera;formats=YUY2 " << w << "x"
                                          << h << ";fps=" << kFrameRate << ";pattern=smpte\n";
  Figures r;
  if (KcInit() != 1 || KcGetCameraCount() != 1) return r;
  platform::WindowHandle window = platform::CreateSurfaceWindow(800, 600);
  KcSetDefaultResWH(0, w, h);
  if (KcOpenCamera(0, window) == 0) r = Measure(seconds, [&] { return platform::PresentCount(window); });
  KcCloseCamera(0);
  KcUninit();
  platform::DestroySurfaceWindow(window);
  return r;
}

std::atomic<long> g_bare_frames{0};

GstFlowReturn OnBareSample(GstAppSink* sink, gpointer) {
  GstSample* s = gst_app_sink_pull_sample(sink);
  if (s) gst_sample_unref(s);
  ++g_bare_frames;
  return GST_FLOW_OK;
}

// convert: the floor, with the frames turned into 24-bit BGR on one thread as capturekit does.
Figures Bare(int w, int h, double seconds, bool convert) {
  char description[512];
  snprintf(description, sizeof description,
           "videotestsrc is-live=true pattern=smpte ! video/x-raw,format=YUY2,width=%d,height=%d,framerate=%d/1 ! "
           "%sappsink name=grab sync=false max-buffers=2 drop=true",
           w, h, kFrameRate, convert ? "videoconvert n-threads=1 ! video/x-raw,format=BGR ! " : "");
  g_bare_frames = 0;
  Figures r;
  GstElement* pipeline = gst_parse_launch(description, nullptr);
  if (!pipeline) return r;
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "grab");
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = OnBareSample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, nullptr, nullptr);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  r = Measure(seconds, [] { return g_bare_frames.load(); });
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  return r;
}

void Row(const char* size, const char* pipeline, const Figures& f) {
  std::printf("%-10s %-32s %10.1f %16.2f\n", size, pipeline, f.fps, f.cpu_ms_per_frame);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3;
  int rounds = 1;
  std::string only, only_size;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
    if (std::strcmp(argv[i], "--size") == 0) only_size = argv[i + 1];
  }
  auto wanted = [&](const char* name) { return only.empty() || only == name; };
  std::string devices = std::string(KWEP_BENCH_DIR) + "/capture_bench_cameras.txt";
  setenv("GST_PLUGIN_PATH", KWEP_FAKE_CAMERA_PLUGIN_DIR, 1);
  setenv("GST_REGISTRY_FORK", "no", 1);
  setenv("GST_REGISTRY", KWEP_GST_REGISTRY, 1);
  setenv("KWEP_FAKE_CAMERAS", devices.c_str(), 1);
  gst_init(nullptr, nullptr);
  std::printf("%-10s %-32s %10s %16s\n", "size", "pipeline", "frames/s", "CPU ms/frame");
  for (int round = 0; round < rounds; ++round) {
    for (auto [w, h] : {std::pair{2592, 1944}, std::pair{1280, 960}}) {
      char size[32];
      snprintf(size, sizeof size, "%dx%d", w, h);
      if (!only_size.empty() && only_size != size) continue;
      Figures kit, floor;
      if (wanted("capturekit")) Row(size, "capturekit (800x600 window)", kit = Capturekit(w, h, seconds, devices));
      if (wanted("floor")) Row(size, "floor: ! videoconvert ! BGR", floor = Bare(w, h, seconds, true));
      if (wanted("bare")) Row(size, "videotestsrc ! appsink", Bare(w, h, seconds, false));
      if (kit.fps > 0 && floor.fps > 0 && floor.cpu_ms_per_frame > 0)
        std::printf("%-10s %-32s %9.2fx %15.2fx\n", size, "capturekit / floor", kit.fps / floor.fps,
                    kit.cpu_ms_per_frame / floor.cpu_ms_per_frame);
    }
  }
  return 0;
}
