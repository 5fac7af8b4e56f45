// Stands in for a scanner library: a device handle, attributes, and a feeder thread that reports
// pages through the host's callback while the host fetches each page image. Functions return
// nonzero for success; the fake defaults to 1.
// Script keys beyond the common ones:
//   wt_StartInput   pages=N (2), batchend=0 (omit "BatchEnd"), page_delay_ms=N,
//                   and the image keys below for the whole batch
//   wt_GetImageInfo (or wt_StartInput) noimage=1 (null image), bits=8 (grey with colour table),
//                   width=N height=N (64x48), topdown=1 (negative height)
// Built once more with FAKE_SCANNER_NO_UI, as a library lacking wt_StartInputUI.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "testing/vendors/fake_scan_image.h"
#include "testing/vendors/fake_vendor.h"

namespace {

using Callback = void (*)(int, int, const char*);
using fake_vendor::FakeCall;

struct ImageSettings {
  bool noImage = false;
  int bits = 24;
  int width = fake_scan::kDefaultWidth;
  int height = fake_scan::kDefaultHeight;
  bool topDown = false;
};

ImageSettings ReadImageSettings(const FakeCall& call, ImageSettings base) {
  base.noImage = call.Int("noimage", base.noImage) != 0;
  base.bits = call.Int("bits", base.bits) == 8 ? 8 : 24;
  base.width = static_cast<int>(std::clamp(call.Int("width", base.width), 1L, 10000L));
  base.height = static_cast<int>(std::clamp(call.Int("height", base.height), 1L, 10000L));
  base.topDown = call.Int("topdown", base.topDown) != 0;
  return base;
}

struct Scanner {
  std::mutex mutex;
  Callback callback = nullptr;
  ImageSettings settings;
  int page = 0;  // the page wt_GetImageInfo hands out
  // Images handed out in this batch: they stay valid until the next batch or wt_freeAll.
  std::vector<std::vector<unsigned char>> images;
  std::thread feeder;
  std::atomic<bool> stopping{false};

  // Nothing of ours may run once the host may unload the library.
  ~Scanner() { StopFeeding(); }

  void StopFeeding() {
    std::thread running;
    stopping = true;
    {
      std::lock_guard lock(mutex);
      running = std::move(feeder);
    }
    if (!running.joinable()) return;
    // Freed from inside our own callback: the thread is on its way out and cannot join itself.
    if (running.get_id() == std::this_thread::get_id())
      running.detach();
    else
      running.join();
  }
};

Scanner g_scanner;

const char* DeviceLabel(const void* device) {
  if (device == nullptr) return "null";
  return device == &g_scanner ? "device" : "other";
}

void Feed(Callback callback, int pages, bool batchEnd, long pageDelayMs) {
  for (int i = 0; i < pages; ++i) {
    if (pageDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pageDelayMs));
    if (g_scanner.stopping) return;  // freed mid-batch: the rest of the pages never come
    {
      std::lock_guard lock(g_scanner.mutex);
      g_scanner.page = i;
    }
    if (callback != nullptr) callback(0, 0, "PageEnd");
  }
  if (batchEnd && callback != nullptr) callback(0, 0, "BatchEnd");
}

}  // namespace

FAKE_EXPORT void* wt_initAll(int zero) {
  FakeCall call("wt_initAll");
  call.Arg(zero);
  return call.Result(1) != 0 ? &g_scanner : nullptr;
}

FAKE_EXPORT int wt_freeAll(void* device) {
  FakeCall call("wt_freeAll");
  call.Label(DeviceLabel(device));
  int result = call.Result(1);
  g_scanner.StopFeeding();
  std::lock_guard lock(g_scanner.mutex);
  g_scanner.callback = nullptr;
  g_scanner.images.clear();
  return result;
}

FAKE_EXPORT int wt_ConfigDevice(void* device, const char* scannerName) {
  FakeCall call("wt_ConfigDevice");
  call.Label(DeviceLabel(device)).Arg(scannerName);
  return call.Result(1);
}

FAKE_EXPORT int wt_QueryDeviceName(void* device, char* name) {
  FakeCall call("wt_QueryDeviceName");
  call.Label(DeviceLabel(device));
  int result = call.Result(1);
  call.Out(name, 50, "out", "Scanner A");
  return result;
}

FAKE_EXPORT int wt_QueryDeviceList(void* device, char* list) {
  FakeCall call("wt_QueryDeviceList");
  call.Label(DeviceLabel(device));
  int result = call.Result(1);
  call.Out(list, 1025, "out", "Scanner A;Scanner B");
  return result;
}

FAKE_EXPORT int wt_ConfigAttribute(void* device, const char* name, const char* value) {
  FakeCall call("wt_ConfigAttribute");
  call.Label(DeviceLabel(device)).Arg(name).Arg(value);
  return call.Result(1);
}

FAKE_EXPORT int wt_SetCallBackFunc(void* device, Callback callback) {
  FakeCall call("wt_SetCallBackFunc");
  call.Label(DeviceLabel(device)).Label(callback != nullptr ? "callback" : "null");
  int result = call.Result(1);
  std::lock_guard lock(g_scanner.mutex);
  g_scanner.callback = callback;
  return result;
}

FAKE_EXPORT int wt_StartInput(void* device) {
  FakeCall call("wt_StartInput");
  call.Label(DeviceLabel(device));
  int result = call.Result(1);
  if (result == 0) return result;
  g_scanner.StopFeeding();
  std::lock_guard lock(g_scanner.mutex);
  g_scanner.settings = ReadImageSettings(call, ImageSettings{});
  g_scanner.page = 0;
  g_scanner.images.clear();
  g_scanner.stopping = false;
  g_scanner.feeder = std::thread(Feed, g_scanner.callback, static_cast<int>(call.Int("pages", 2)),
                                 call.Int("batchend", 1) != 0, call.Int("page_delay_ms", 0));
  return result;
}

#ifndef FAKE_SCANNER_NO_UI
FAKE_EXPORT int wt_StartInputUI(void* device) {
  FakeCall call("wt_StartInputUI");
  call.Label(DeviceLabel(device));
  return call.Result(1);
}
#endif

FAKE_EXPORT int wt_GetImageInfo(void* device, unsigned char* record) {
  FakeCall call("wt_GetImageInfo");
  call.Label(DeviceLabel(device));
  int result = call.Result(1);
  if (result == 0 || record == nullptr) return result;
  std::lock_guard lock(g_scanner.mutex);
  ImageSettings settings = ReadImageSettings(call, g_scanner.settings);
  unsigned char* image = nullptr;
  if (!settings.noImage) {
    g_scanner.images.push_back(
        fake_scan::MakeDib(g_scanner.page, settings.width, settings.height, settings.bits, settings.topDown));
    image = g_scanner.images.back().data();
  }
  std::memcpy(record + fake_scan::kImagePointerOffset, &image, sizeof image);
  return result;
}
