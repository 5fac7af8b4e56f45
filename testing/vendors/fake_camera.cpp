// Stands in for a document-camera driver library (CAM_COMM_<brand>.dll). Every
// function records its arguments: integers in decimal, texts quoted, integers
// passed by address as the value they point to, output areas as their content
// at the call (so "" shows they were zeroed).
//
// Like a driver, the fake remembers the size of the preview it last started
// and CM_GetImageBuffer copies a whole frame of it (width x height x 3 bytes).
// The script key preview=WxH names a preview that is already running (one left
// by an earlier start). CM_GetImage writes the script key photo= into the file
// it is given, when the key is there. CM_DualCamera writes out= into its output
// area up to the room its last length word names.
//
// Built in variants that lack functions, as older drivers do:
//   FAKE_CAMERA_NO_START   without CM_StartCamera
//   FAKE_CAMERA_NO_START2  without CM_StartCamera_2
//   FAKE_CAMERA_NO_GRAB    without CM_GetImageBuffer
//   FAKE_CAMERA_DUAL       with CM_DualCamera, which the standard driver lacks
#include <cstdio>
#include <cstring>
#include <string>

#include "testing/vendors/fake_vendor.h"

namespace {

using fake_vendor::FakeCall;

int g_previewWidth = 0;
int g_previewHeight = 0;

[[maybe_unused]] void Started(int result, int width, int height) {
  if (result < 0) return;
  g_previewWidth = width;
  g_previewHeight = height;
}

}  // namespace

FAKE_EXPORT int CM_InitCamera(int index, int dpiX, int dpiY, int crop) {
  return FakeCall("CM_InitCamera").Args(index, dpiX, dpiY, crop).Result(1);
}

#ifndef FAKE_CAMERA_NO_START
FAKE_EXPORT int CM_StartCamera(int index, int* window, int width, int height, int bitCount) {
  FakeCall call("CM_StartCamera");
  call.Args(index, window, width, height, bitCount);
  int r = call.Result(1);
  Started(r, width, height);
  return r;
}
#endif

#ifndef FAKE_CAMERA_NO_START2
FAKE_EXPORT int CM_StartCamera_2(int index, int width, int height, int format) {
  FakeCall call("CM_StartCamera_2");
  call.Args(index, width, height, format);
  int r = call.Result(1);
  Started(r, width, height);
  return r;
}
#endif

#ifndef FAKE_CAMERA_NO_GRAB
FAKE_EXPORT int CM_GetImageBuffer(int index, unsigned char* buffer, int rotation) {
  FakeCall call("CM_GetImageBuffer");
  call.Args(index, buffer, rotation);
  int width = g_previewWidth, height = g_previewHeight;
  const std::string preview = call.Text("preview");
  if (!preview.empty()) std::sscanf(preview.c_str(), "%dx%d", &width, &height);
  const bool running = width > 0 && height > 0;
  int r = call.Result(running ? 1 : -1);
  // A whole frame of the running preview, as the driver copies it.
  if (r >= 0 && running && buffer) std::memset(buffer, 0x5A, static_cast<size_t>(width) * height * 3);
  return r;
}
#endif

FAKE_EXPORT int CM_GetImage(int index, const char* fileName, int rotation, int colourType, int quality) {
  FakeCall call("CM_GetImage");
  call.Args(index, fileName, rotation, colourType, quality);
  int r = call.Result(1);
  if (r >= 0 && fileName && call.Has("photo")) {
    if (FILE* f = std::fopen(fileName, "wb")) {
      const std::string photo = call.Text("photo");
      std::fwrite(photo.data(), 1, photo.size(), f);
      std::fclose(f);
    }
  }
  return r;
}

#ifdef FAKE_CAMERA_DUAL
FAKE_EXPORT int CM_DualCamera(char* fileName, char* image, int quality, int timeOut, const char* inJson,
                              int* inJsonLength, char* outJson, int* outLength) {
  FakeCall call("CM_DualCamera");
  call.Args(fileName, image, quality, timeOut, inJson, inJsonLength, outJson, outLength);
  int r = call.Result(0);
  if (outLength && *outLength > 0) call.Out(outJson, static_cast<size_t>(*outLength));
  return r;
}
#endif
