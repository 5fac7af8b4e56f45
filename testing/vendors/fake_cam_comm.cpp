// Stands in for a CAM_COMM camera driver as the browser plug-in binds it (CAM_COMM_<brand>.dll):
// the seven functions the plug-in calls, each recording its arguments (the frame buffer as the
// word "buffer", lengths passed by address as their value).
//
// CM_StartCamera_2 remembers the size of the preview it started; CM_GetImageBuffer then writes a
// whole frame of that size (width x height x 3 bytes, FakeFramePixel with the script's seed=,
// plus the frame's number when the key moving is there) and answers -1 while nothing runs.
// CM_StopCamera ends the preview when it succeeds. CM_GetImage writes the script key photo= into
// the file it is given; CM_GetDeviceInfo writes out= (or a device text of its own) and sets the
// length.
//
// FAKE_CAM_COMM_NO_EXTRAS builds a driver that lacks CM_GetImage, CM_SetAutoCropFlag and
// CM_GetDeviceInfo; FAKE_CAM_COMM_NO_START one that lacks CM_StartCamera_2.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "testing/vendors/fake_cam_comm_frame.h"
#include "testing/vendors/fake_vendor.h"

namespace {

using fake_vendor::FakeCall;

int g_width = 0;
int g_height = 0;
int g_frames = 0;
std::vector<unsigned char> g_frame;
int g_frameSeed = -1;

constexpr const char* kDeviceInfo =
    "{\"ErrorCode\":\"0\",\"ErrorMessage\":\"succeess\",\"DeviceBrand\":\"FAKE\",\"DllVersion\":\"1.0.0.9\","
    "\"DeviceVersion\":\"\",\"ProductionDate\":\"\",\"DeviceSN\":\"\",\"DeviceModel\":\"KL31F\","
    "\"PID&VID\":\"VID_0AC8&PID_3370\"}";

const std::vector<unsigned char>& Frame(int seed) {
  const std::size_t bytes = static_cast<std::size_t>(g_width) * g_height * 3;
  if (g_frame.size() == bytes && g_frameSeed == seed) return g_frame;
  g_frame.resize(bytes);
  unsigned char* p = g_frame.data();
  for (int y = 0; y < g_height; ++y)
    for (int x = 0; x < g_width; ++x)
      for (int c = 0; c < 3; ++c) *p++ = fake_vendor::FakeFramePixel(x, y, c, seed);
  g_frameSeed = seed;
  return g_frame;
}

}  // namespace

FAKE_EXPORT int CM_InitCamera(int nID, int nDpiX, int nDpiY, int nCropFlag) {
  return FakeCall("CM_InitCamera").Args(nID, nDpiX, nDpiY, nCropFlag).Result(1);
}

FAKE_EXPORT int CM_StopCamera(int nID) {
  int r = FakeCall("CM_StopCamera").Args(nID).Result(0);
  if (r >= 0) g_width = g_height = 0;
  return r;
}

#ifndef FAKE_CAM_COMM_NO_START
FAKE_EXPORT int CM_StartCamera_2(int nID, int nWidth, int nHeight, int nFormat) {
  int r = FakeCall("CM_StartCamera_2").Args(nID, nWidth, nHeight, nFormat).Result(1);
  if (r >= 0) {
    g_width = nWidth;
    g_height = nHeight;
  }
  return r;
}
#endif

FAKE_EXPORT int CM_GetImageBuffer(int nID, unsigned char* pBuf, int nRotate) {
  FakeCall call("CM_GetImageBuffer");
  call.Arg(nID).Label(pBuf ? "buffer" : "null").Arg(nRotate);
  const bool running = g_width > 0 && g_height > 0;
  int r = call.Result(running ? 1 : -1);
  if (r > 0 && running && pBuf) {
    int seed = static_cast<int>(call.Int("seed", 0)) + (call.Has("moving") ? g_frames : 0);
    const std::vector<unsigned char>& frame = Frame(seed);
    std::memcpy(pBuf, frame.data(), frame.size());
    ++g_frames;
  }
  return r;
}

#ifndef FAKE_CAM_COMM_NO_EXTRAS
FAKE_EXPORT int CM_GetImage(int nID, const char* szFileName, int nRotate, int nColorType, int nJpgQuality) {
  FakeCall call("CM_GetImage");
  call.Args(nID, szFileName, nRotate, nColorType, nJpgQuality);
  int r = call.Result(1);
  if (r > 0 && szFileName && call.Has("photo")) {
    if (std::FILE* f = std::fopen(szFileName, "wb")) {
      const std::string photo = call.Text("photo");
      std::fwrite(photo.data(), 1, photo.size(), f);
      std::fclose(f);
    }
  }
  return r;
}

FAKE_EXPORT int CM_SetAutoCropFlag(int nID, int nCropFlag) {
  return FakeCall("CM_SetAutoCropFlag").Args(nID, nCropFlag).Result(1);
}

FAKE_EXPORT int CM_GetDeviceInfo(char* szOut, int* pnLen) {
  FakeCall call("CM_GetDeviceInfo");
  call.ArgAt(pnLen);
  int r = call.Result(0);
  if (szOut && pnLen && *pnLen > 0) {
    call.Out(szOut, static_cast<std::size_t>(*pnLen), "out", kDeviceInfo);
    *pnLen = static_cast<int>(std::strlen(szOut));
  }
  return r;
}
#endif
