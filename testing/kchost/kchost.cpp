// kchost: a test host for capturekit. It loads the library, makes window surfaces and runs a
// script of `Kc` calls, one call a line, printing each call with its result ("KcInit: 1").
// The usage text below says how.
#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "camera/core/capturekit.h"
#include "platform/program_dir.h"
#include "platform/window/window_surface.h"

namespace {

constexpr const char* kUsage =
    "usage: kchost [--library PATH] CALL...   run the calls given as arguments\n"
    "       kchost [--library PATH] -         run the calls read from standard input, one a line\n"
    "\n"
    "Loads the camera library (default: libcapturekit.so beside kchost) and prints every call\n"
    "with its result, \"CALL: RESULT\". A call is a Kc function's name and its arguments, separated\n"
    "by blanks (\"KcOpenCamera 0 main\"); a window argument names a window made here, or null.\n"
    "Host commands:\n"
    "  window NAME W H [manual]   make a window surface (manual: its timers tick only on \"tick\")\n"
    "  tick NAME MS               move a manual window's timers on\n"
    "  save NAME PATH             write the window's picture as PNG\n"
    "  pixel NAME X Y             the window's pixel as RRGGBB\n"
    "  sleep MS                   wait\n"
    "  wait-arrival MS            wait for the video arrival callback (1 came, 0 not); needs KcSetArrivalCB\n"
    "  wait-autocap MS            wait for an automatic capture (its path, or none); needs KcSetAutoCapCB\n"
    "  events                     the callbacks seen so far, then forget them\n"
    "  unload                     unload the library now (later calls fail)\n"
    "  exit                       end the process at once, the library and the windows left as they are\n"
    "Callbacks are set with \"KcSetArrivalCB I\", \"KcSetAutoCapCB I\", \"KcSetZoomCB I\".\n"
    "Example:\n"
    "  kchost KcInit KcGetCameraCount \"window main 800 600\" \"KcSetArrivalCB 0\" \"KcOpenCamera 0 main\" \\\n"
    "         \"wait-arrival 5000\" \"sleep 1000\" \"KcGetBuffer 0\" \"save main preview.png\" KcUninit\n";

std::mutex g_events_lock;
std::condition_variable g_events_changed;
std::vector<std::string> g_events;
int g_arrivals = 0;
std::vector<std::string> g_autocaps;
bool g_arrival_set = false, g_autocap_set = false;  // the host's callbacks were handed over

void Record(const std::string& e) {
  std::lock_guard<std::mutex> g(g_events_lock);
  g_events.push_back(e);
  g_events_changed.notify_all();
}

void OnArrival() {
  {
    std::lock_guard<std::mutex> g(g_events_lock);
    ++g_arrivals;
  }
  Record("ArrivalCB");
}
void OnAutoCap(const char* path) {
  {
    std::lock_guard<std::mutex> g(g_events_lock);
    g_autocaps.push_back(path ? path : "");
  }
  Record(std::string("AutoCapCB ") + (path ? path : ""));
}
void OnZoom(float ratio) {
  char text[64];
  snprintf(text, sizeof text, "ZoomCB %.4f", ratio);
  Record(text);
}

class Host {
 public:
  bool Load(const std::string& path) {
    library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) std::cerr << "kchost: " << dlerror() << "\n";
    return library_ != nullptr;
  }
  ~Host() {
    for (auto& [name, w] : windows_) platform::DestroySurfaceWindow(w);
    if (library_) dlclose(library_);
  }

  std::string Run(const std::string& line) {
    std::istringstream in(line);
    std::string call;
    in >> call;
    std::vector<std::string> a;
    for (std::string word; in >> word;) a.push_back(word);
    if (call.empty() || call[0] == '#') return "";
    try {
      return Dispatch(call, a);
    } catch (const std::exception& e) {
      return std::string("error ") + e.what();
    }
  }

 private:
  template <typename F>
  F Fn(const std::string& name) {
    void* p = library_ ? dlsym(library_, name.c_str()) : nullptr;
    if (!p) throw std::runtime_error("no export " + name);
    return reinterpret_cast<F>(p);
  }
  static int I(const std::vector<std::string>& a, size_t i) { return i < a.size() ? std::stoi(a[i]) : 0; }
  static float F(const std::vector<std::string>& a, size_t i) { return i < a.size() ? std::stof(a[i]) : 0.0f; }
  KcWindow W(const std::vector<std::string>& a, size_t i) {
    if (i >= a.size() || a[i] == "null" || a[i] == "0") return nullptr;
    auto it = windows_.find(a[i]);
    return it == windows_.end() ? reinterpret_cast<KcWindow>(0xDEAD0) : it->second;
  }
  static std::string Float(float f) {
    char text[32];
    snprintf(text, sizeof text, "%.4f", f);
    return text;
  }
  static std::string Text(const char* t) { return t ? std::string("\"") + t + "\"" : "null"; }

  std::string Dispatch(const std::string& call, const std::vector<std::string>& a) {
    using IntV = int (*)();
    using IntI = int (*)(int);
    using IntII = int (*)(int, int);
    using IntIII = int (*)(int, int, int);
    using VoidI = void (*)(int);
    using VoidII = void (*)(int, int);
    using FloatI = float (*)(int);
    using TextI = const char* (*)(int);

    if (call == "window") {
      auto mode = a.size() > 3 && a[3] == "manual" ? platform::TimerMode::Manual : platform::TimerMode::Thread;
      windows_[a.at(0)] = platform::CreateSurfaceWindow(I(a, 1), I(a, 2), mode);
      return "ok";
    }
    if (call == "tick") {
      platform::AdvanceWindowTimers(W(a, 0), I(a, 1));
      return "ok";
    }
    if (call == "save") return platform::SavePicturePng(W(a, 0), a.at(1)) ? "ok" : "failed";
    if (call == "pixel") {
      std::vector<uint32_t> px;
      int w = 0, h = 0;
      int x = I(a, 1), y = I(a, 2);
      if (!platform::ReadPicture(W(a, 0), px, w, h) || x < 0 || y < 0 || x >= w || y >= h) return "none";
      char text[16];
      snprintf(text, sizeof text, "%06X", px[static_cast<size_t>(y) * w + x]);
      return text;
    }
    if (call == "unload") {
      if (library_) dlclose(library_);
      library_ = nullptr;
      return "ok";
    }
    if (call == "exit") {
      std::cout << "exit: ok" << std::endl;
      std::exit(0);
    }
    if (call == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(I(a, 0)));
      return "ok";
    }
    if (call == "wait-arrival") {
      if (!g_arrival_set) return "error no arrival callback: call KcSetArrivalCB first";
      std::unique_lock<std::mutex> g(g_events_lock);
      bool came = g_events_changed.wait_for(g, std::chrono::milliseconds(I(a, 0)), [] { return g_arrivals > 0; });
      return came ? "1" : "0";
    }
    if (call == "wait-autocap") {
      if (!g_autocap_set) return "error no capture callback: call KcSetAutoCapCB first";
      std::unique_lock<std::mutex> g(g_events_lock);
      bool came = g_events_changed.wait_for(g, std::chrono::milliseconds(I(a, 0)), [] { return !g_autocaps.empty(); });
      return came ? g_autocaps.front() : "none";
    }
    if (call == "events") {
      std::lock_guard<std::mutex> g(g_events_lock);
      std::string out;
      for (auto& e : g_events) out += (out.empty() ? "" : "|") + e;
      g_events.clear();
      return out.empty() ? "none" : out;
    }

    static const char* const kIntV[] = {"KcInit", "KcUninit", "KcReload", "KcGetCameraCount", "KcIsDevChange",
                                        "KcGetRotateAngle", "KcGetAudioCount", "KcPauseSoundRecord",
                                        "KcReStartSoundRecord", "KcStopSoundRecord"};
    for (const char* n : kIntV)
      if (call == n) return std::to_string(Fn<IntV>(call)());
    static const char* const kIntI[] = {"KcGetDeviceID", "KcGetDeviceIndex", "KcCloseCamera", "KcGetResCount",
                                        "KcGetResCountEx", "KcPauseRecord", "KcReStartRecord"};
    for (const char* n : kIntI)
      if (call == n) return std::to_string(Fn<IntI>(call)(I(a, 0)));
    static const char* const kIntII[] = {"KcGetResWidth", "KcGetResHeight", "KcSetResolution", "KcSetDefaultResolution",
                                         "KcSetDevColor", "KcSetRotateEx", "KcEnableAutoRotate", "KcSetRotate",
                                         "KcSetVisible", "KcSetMouseMode", "KcOpenSubCamera"};
    for (const char* n : kIntII)
      if (call == n) return std::to_string(Fn<IntII>(call)(I(a, 0), I(a, 1)));
    static const char* const kVoidI[] = {"KcRotateLeft",  "KcRotateRight",      "KcResetVideo",
                                         "KcUpdateVideo", "KcZoomIn",           "KcZoomOut",
                                         "KcDisableMask", "KcCloseSubCamera",   "KcStopRecord",
                                         "KcSetAudioDev", "KcShowVideoProperty"};
    for (const char* n : kVoidI)
      if (call == n) return Fn<VoidI>(call)(I(a, 0)), "ok";
    static const char* const kVoidII[] = {"KcSetColorSpace", "KcSetDefaultColorSpace", "KcSetJpgQuality",
                                          "KcSetCaptureMode", "KcSetAutoCap", "KcSetFaceDetect", "KcSetShowMode",
                                          "KcSetHFlip", "KcSetVFlip", "KcSetShowZoomRate"};
    for (const char* n : kVoidII)
      if (call == n) return Fn<VoidII>(call)(I(a, 0), I(a, 1)), "ok";
    static const char* const kFloatI[] = {"KcGetMinZoomRatio", "KcGetMaxZoomRatio", "KcGetZoomRate"};
    for (const char* n : kFloatI)
      if (call == n) return Float(Fn<FloatI>(call)(I(a, 0)));
    static const char* const kTextI[] = {"KcGetDevName", "KcGetCameraPID", "KcGetCameraVID", "KcGetAudioName"};
    for (const char* n : kTextI)
      if (call == n) return Text(Fn<TextI>(call)(I(a, 0)));

    if (call == "KcSetDefaultResWH") return std::to_string(Fn<IntIII>(call)(I(a, 0), I(a, 1), I(a, 2)));
    if (call == "KcGetCameraIndex")
      return std::to_string(Fn<int (*)(const char*, const char*)>(call)(a.at(0).c_str(), a.at(1).c_str()));
    if (call == "KcStartRecord")
      return std::to_string(Fn<int (*)(int, const char*, KcBool)>(call)(I(a, 0), a.at(1).c_str(), I(a, 2)));
    if (call == "KcStartSoundRecord" || call == "KcCapture")
      return std::to_string(Fn<int (*)(int, const char*)>(call)(I(a, 0), a.at(1).c_str()));
    if (call == "KcGetAudioIndex") {
      std::string text;
      for (size_t i = 0; i < a.size(); ++i) text += (i > 0 ? " " : "") + a[i];
      return std::to_string(Fn<int (*)(const char*)>(call)(text.c_str()));
    }
    if (call == "KcOpenCamera") return std::to_string(Fn<int (*)(int, KcWindow)>(call)(I(a, 0), W(a, 1)));
    if (call == "KcOnLMousePress" || call == "KcOnMouseMoving")
      return std::to_string(Fn<int (*)(KcWindow, int, int)>(call)(W(a, 0), I(a, 1), I(a, 2)));
    if (call == "KcOnLMouseRelease" || call == "KcOnRMousePress")
      return std::to_string(Fn<int (*)(KcWindow)>(call)(W(a, 0)));
    if (call == "KcOnWheel") return std::to_string(Fn<int (*)(KcWindow, int)>(call)(W(a, 0), I(a, 1)));
    if (call == "KcSetWelcome") {
      std::string text;
      for (size_t i = 1; i < a.size(); ++i) text += (i > 1 ? " " : "") + a[i];
      return std::to_string(Fn<int (*)(int, const char*)>(call)(I(a, 0), text.c_str()));
    }
    if (call == "KcSetWelcomeBK")
      return Fn<void (*)(int, KcByte, KcByte, KcByte)>(call)(I(a, 0), I(a, 1), I(a, 2), I(a, 3)), "ok";
    if (call == "KcZoom") return Fn<void (*)(int, float)>(call)(I(a, 0), F(a, 1)), "ok";
    if (call == "KcGetRect") {
      KcRect r = Fn<KcRect (*)(int)>(call)(I(a, 0));
      return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " +
             std::to_string(r.bottom);
    }
    if (call == "KcSetupMask")
      return Fn<void (*)(int, int, int, int, int)>(call)(I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4)), "ok";
    if (call == "KcDisplaySubImage")
      return std::to_string(Fn<KcBool (*)(int, int, int, int, int)>(call)(I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4)));
    if (call == "KcSetSubCameraPos")
      return Fn<void (*)(int, float, float, float, float)>(call)(I(a, 0), F(a, 1), F(a, 2), F(a, 3), F(a, 4)), "ok";
    if (call == "KcSetArrivalCB") {
      Fn<void (*)(int, ArrivalCB)>(call)(I(a, 0), OnArrival);
      g_arrival_set = true;
      return "ok";
    }
    if (call == "KcSetAutoCapCB") {
      Fn<void (*)(int, AutoCapCB)>(call)(I(a, 0), OnAutoCap);
      g_autocap_set = true;
      return "ok";
    }
    if (call == "KcSetZoomCB") return Fn<void (*)(int, ZoomCB)>(call)(I(a, 0), OnZoom), "ok";
    if (call == "KcGetBuffer") {
      int w = -1, h = -1;
      const KcByte* p = Fn<const KcByte* (*)(int, int*, int*)>(call)(I(a, 0), &w, &h);
      if (!p) return "null " + std::to_string(w) + " " + std::to_string(h);
      // The first pixel of the first row (the picture's bottom) and of the last row (its top).
      char text[96];
      const KcByte* top = p + static_cast<size_t>(h - 1) * w * 3;
      snprintf(text, sizeof text, "%d %d bottom %02X%02X%02X top %02X%02X%02X", w, h, p[2], p[1], p[0], top[2], top[1],
               top[0]);
      return text;
    }
    if (call == "KcGetPreviewBuffer") {
      std::vector<KcByte> room(static_cast<size_t>(I(a, 1)) * I(a, 2) * 3 + 40, 0xEE);
      Fn<void (*)(int, void*)>(call)(I(a, 0), room.data());
      char text[32];
      snprintf(text, sizeof text, "%02X%02X%02X", room[2], room[1], room[0]);
      return text;
    }
    return "unknown call " + call;
  }

  void* library_ = nullptr;
  std::map<std::string, KcWindow> windows_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string library = platform::ProgramDirectory() + "/libcapturekit.so";
  std::vector<std::string> calls;
  bool fromInput = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--library") {
      if (i + 1 >= argc) {
        std::cerr << "kchost: --library needs a path\n" << kUsage;
        return 2;
      }
      library = argv[++i];
    } else if (arg == "-") {
      fromInput = true;
    } else {
      calls.push_back(arg);
    }
  }
  if (calls.empty() && !fromInput) {
    std::cerr << kUsage;
    return 2;
  }
  Host host;
  if (!host.Load(library)) return 2;
  auto run = [&](const std::string& line) {
    std::string out = host.Run(line);
    if (out.empty()) return;
    // The call as given, without surrounding blanks, labels its result.
    const size_t first = line.find_first_not_of(" \t"), last = line.find_last_not_of(" \t\r");
    std::cout << line.substr(first, last - first + 1) << ": " << out << std::endl;
  };
  for (auto& c : calls) run(c);
  if (fromInput)
    for (std::string line; std::getline(std::cin, line);) run(line);
  return 0;
}
