// Stands in for the camera maker's control library Optidrive.dll under the PLIX camera driver:
// the twenty functions the driver binds, over cameras that exist only in memory.
//
// Every call is recorded ("SetVideoDevicebyID(h1, 0)": handles are named h1, h2, ... in the order
// they were made) and answers its script's result= when there is one. Settings shared by all
// functions come from the script line "Optidrive":
//   devices=VID_0AC8&PID_3370,VID_2D9A&PID_6310   the attached cameras by index (default: the first)
//   formats=16,24                                  bit counts SetVideoDeviceFormat takes (default)
// Keys of single functions:
//   GetImageData frame=WxH      deliver frames of that size instead of the set size
//   GetImageFile size=WxH       write the photo at that size instead of the set size
//   GetImageFile write=none     write nothing (write=junk: bytes that are no picture)
//   GetCameraParam value=N      the camera's value of every parameter, as set by hand in its pages
// The number of live handles is kept in <control dir>/Optidrive.dll.handles after each change; at
// unload, <control dir>/Optidrive.dll.unloaded gets the live handles and the calls recorded by then.
//
// Frames are blue = x, green = y, red = x + y (each modulo 256), rows top to bottom; photos are
// JPEG files of the same picture, at the DPI that SetDPIParam switched on (none otherwise).
//
// Built in a variant without GetImageData (FAKE_OPTIDRIVE_NO_GET_IMAGE_DATA).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "camera/driver/optidrive_api.h"
#include "platform/imaging/image_kit.h"
#include "testing/vendors/fake_vendor.h"

namespace {

using fake_vendor::FakeCall;
using optidrive::Byte;
using optidrive::Handle;

struct Camera {
  int number = 0;
  int device = -1;
  int width = 0, height = 0, format = 0;
  bool previewing = false;
  int crop = 0;
  int dpiOn = 0, dpiX = 0, dpiY = 0;
  int params[9] = {};  // indices 0 to 8
  std::vector<unsigned char> frame;
};

std::map<Handle, std::unique_ptr<Camera>> g_cameras;
int g_made = 0;

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, ',');)
    if (!part.empty()) parts.push_back(part);
  return parts;
}

std::vector<std::string> Devices() {
  return Split(fake_vendor::ScriptSetting("Optidrive", "devices", "VID_0AC8&PID_3370"));
}

bool FormatTaken(int format) {
  for (const std::string& f : Split(fake_vendor::ScriptSetting("Optidrive", "formats", "16,24")))
    if (std::atoi(f.c_str()) == format) return true;
  return false;
}

bool SameId(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Plain, so the unload hook may read it after the map is gone.
std::size_t g_live = 0;

void WriteLiveCount() {
  g_live = g_cameras.size();
  const std::string dir = fake_vendor::ControlDir();
  if (dir.empty()) return;
  std::ofstream(dir + "/" + fake_vendor::SelfName() + ".handles") << g_cameras.size() << "\n";
}

__attribute__((destructor)) void RecordUnload() {
  const std::string dir = fake_vendor::ControlDir();
  if (dir.empty()) return;
  const std::string name = dir + "/" + fake_vendor::SelfName();
  std::ifstream calls(name + ".calls");
  std::size_t lines = 0;
  for (std::string line; std::getline(calls, line);) ++lines;
  std::ofstream(name + ".unloaded") << g_live << " " << lines << "\n";
}

Camera* Find(Handle handle) {
  auto it = g_cameras.find(handle);
  return it == g_cameras.end() ? nullptr : it->second.get();
}

std::string Name(Handle handle) {
  if (!handle) return "null";
  Camera* camera = Find(handle);
  return camera ? "h" + std::to_string(camera->number) : "unknown";
}

// The call, its handle recorded first.
struct Call {
  FakeCall fake;
  Camera* camera;
  Call(const char* function, Handle handle) : fake(function), camera(Find(handle)) {
    fake.Label(Name(handle).c_str());
  }
};

void Size(const std::string& text, int& width, int& height) {
  if (!text.empty()) std::sscanf(text.c_str(), "%dx%d", &width, &height);
}

imaging::Image Picture(int width, int height) {
  imaging::Image image;
  image.width = width;
  image.height = height;
  image.channels = 3;
  image.pixels.resize(image.stride() * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      unsigned char* px = &image.pixels[(static_cast<std::size_t>(y) * width + x) * 3];
      px[0] = static_cast<unsigned char>(x);
      px[1] = static_cast<unsigned char>(y);
      px[2] = static_cast<unsigned char>(x + y);
    }
  return image;
}

}  // namespace

FAKE_EXPORT Handle CreatePXCameraHandle() {
  FakeCall call("CreatePXCameraHandle");
  if (call.Result(1) == 0) return nullptr;
  auto camera = std::make_unique<Camera>();
  camera->number = ++g_made;
  Handle handle = camera.get();
  g_cameras[handle] = std::move(camera);
  WriteLiveCount();
  return handle;
}

FAKE_EXPORT Byte GetVideoDeviceNum(Handle handle, int* count) {
  Call c("GetVideoDeviceNum", handle);
  if (count) *count = static_cast<int>(Devices().size());
  return static_cast<Byte>(c.fake.Result(c.camera ? 1 : 0));
}

FAKE_EXPORT Byte SetVideoDevicebyID(Handle handle, int index) {
  Call c("SetVideoDevicebyID", handle);
  c.fake.Arg(index);
  const bool present = c.camera && index >= 0 && index < static_cast<int>(Devices().size());
  const int r = c.fake.Result(present ? 1 : 0);
  if (r != 0 && c.camera) c.camera->device = index;
  return static_cast<Byte>(r);
}

FAKE_EXPORT Byte SetVideoDevicebyPVID(Handle handle, const char* pidVid) {
  Call c("SetVideoDevicebyPVID", handle);
  c.fake.Arg(pidVid);
  int found = -1;
  const std::vector<std::string> devices = Devices();
  for (std::size_t i = 0; pidVid && i < devices.size() && found < 0; ++i)
    if (SameId(devices[i], pidVid)) found = static_cast<int>(i);
  const int r = c.fake.Result(c.camera && found >= 0 ? 1 : 0);
  if (r != 0 && c.camera) c.camera->device = found;
  return static_cast<Byte>(r);
}

FAKE_EXPORT Byte GetVideoDeviceID(Handle handle) {
  Call c("GetVideoDeviceID", handle);
  return static_cast<Byte>(c.fake.Result(c.camera ? c.camera->device : 0));
}

FAKE_EXPORT Byte SetVideoDeviceFormat(Handle handle, int width, int height, int format, int a, int b) {
  Call c("SetVideoDeviceFormat", handle);
  c.fake.Args(width, height, format, a, b);
  const bool ok = c.camera && c.camera->device >= 0 && width > 0 && height > 0 && FormatTaken(format);
  const int r = c.fake.Result(ok ? 1 : 0);
  if (r != 0 && c.camera) {
    c.camera->width = width;
    c.camera->height = height;
    c.camera->format = format;
  }
  return static_cast<Byte>(r);
}

FAKE_EXPORT Byte SetVideoPreviewWindow(Handle handle, unsigned window) {
  Call c("SetVideoPreviewWindow", handle);
  c.fake.Arg(static_cast<int>(window));
  return static_cast<Byte>(c.fake.Result(c.camera ? 1 : 0));
}

FAKE_EXPORT Byte StartPreview(Handle handle) {
  Call c("StartPreview", handle);
  const bool ok = c.camera && c.camera->device >= 0 && c.camera->width > 0;
  const int r = c.fake.Result(ok ? 1 : 0);
  if (r != 0 && c.camera) c.camera->previewing = true;
  return static_cast<Byte>(r);
}

FAKE_EXPORT Byte SetDPIParam(Handle handle, int enable, int dpiX, int dpiY) {
  Call c("SetDPIParam", handle);
  c.fake.Args(enable, dpiX, dpiY);
  const int r = c.fake.Result(c.camera ? 1 : 0);
  if (r != 0 && c.camera) {
    c.camera->dpiOn = enable;
    c.camera->dpiX = dpiX;
    c.camera->dpiY = dpiY;
  }
  return static_cast<Byte>(r);
}

FAKE_EXPORT int GetImageFile(Handle handle, const char* path, int crop, int rotate, int colourType, int zero,
                             int quality) {
  Call c("GetImageFile", handle);
  c.fake.Args(path, crop, rotate, colourType, zero, quality);
  const bool ok = c.camera && c.camera->previewing && path;
  const int r = c.fake.Result(ok ? 1 : 0);
  if (r < 1 || !c.camera || !path) return r;
  const std::string write = c.fake.Text("write");
  if (write == "none") return r;
  if (write == "junk") {
    std::ofstream(path, std::ios::binary) << "not a picture";
    return r;
  }
  int width = c.camera->width, height = c.camera->height;
  Size(c.fake.Text("size"), width, height);
  imaging::Image photo = Picture(width, height);
  if (c.camera->dpiOn) photo.density = {c.camera->dpiX, c.camera->dpiY};
  return imaging::EncodeFile(photo, imaging::Format::kJpeg, path, {quality > 0 ? quality : 75}) ? r : 0;
}

FAKE_EXPORT Byte StopDevice(Handle handle) {
  Call c("StopDevice", handle);
  const int r = c.fake.Result(c.camera ? 1 : 0);
  if (r != 0 && c.camera) c.camera->previewing = false;
  return static_cast<Byte>(r);
}

FAKE_EXPORT Byte ReleasePXCameraHandle(Handle* handle) {
  Call c("ReleasePXCameraHandle", handle ? *handle : nullptr);
  const int r = c.fake.Result(c.camera ? 1 : 0);
  if (c.camera) {
    g_cameras.erase(*handle);
    *handle = nullptr;
    WriteLiveCount();
  }
  return static_cast<Byte>(r);
}

FAKE_EXPORT Byte ShowVideoPropertyPages(Handle handle) {
  Call c("ShowVideoPropertyPages", handle);
  return static_cast<Byte>(c.fake.Result(c.camera && c.camera->device >= 0 ? 1 : 0));
}

FAKE_EXPORT Byte GetCurrentStatus(Handle handle) {
  Call c("GetCurrentStatus", handle);
  return static_cast<Byte>(c.fake.Result(c.camera && c.camera->previewing ? 1 : 0));
}

FAKE_EXPORT Byte SetPreviewParam(Handle handle, int crop, int zero) {
  Call c("SetPreviewParam", handle);
  c.fake.Args(crop, zero);
  const int r = c.fake.Result(c.camera ? 1 : 0);
  if (r == 1 && c.camera) c.camera->crop = crop;
  return static_cast<Byte>(r);
}

FAKE_EXPORT Byte GetCameraParam(Handle handle, int index, int* value) {
  Call c("GetCameraParam", handle);
  c.fake.Arg(index);
  const bool ok = c.camera && index >= 0 && index < 9;
  if (ok && value) *value = c.camera->params[index];
  if (ok) c.fake.Store("value", value);
  return static_cast<Byte>(c.fake.Result(ok ? 1 : 0));
}

FAKE_EXPORT Byte SetCameraParam(Handle handle, int index, int value) {
  Call c("SetCameraParam", handle);
  c.fake.Args(index, value);
  const bool ok = c.camera && index >= 0 && index < 9;
  if (ok) c.camera->params[index] = value;
  return static_cast<Byte>(c.fake.Result(ok ? 1 : 0));
}

#ifndef FAKE_OPTIDRIVE_NO_GET_IMAGE_DATA
FAKE_EXPORT int GetImageData(Handle handle, unsigned char** pixels, int* unused, int* width, int* height, int mode) {
  Call c("GetImageData", handle);
  c.fake.Arg(mode);
  const bool streaming = c.camera && c.camera->previewing;
  const int r = c.fake.Result(streaming ? 1 : 0);
  if (unused) *unused = 0;
  int w = 0, h = 0;
  if (r > 0 && c.camera) {
    w = c.camera->width;
    h = c.camera->height;
    Size(c.fake.Text("frame"), w, h);
    imaging::Image picture = Picture(w, h);
    c.camera->frame = std::move(picture.pixels);
  }
  if (pixels) *pixels = r > 0 && c.camera ? c.camera->frame.data() : nullptr;
  if (width) *width = w;
  if (height) *height = h;
  return r;
}
#endif

FAKE_EXPORT Byte EnumVideoDevicesName(Handle handle, int zero, char* buffer, int size, int zero2) {
  Call c("EnumVideoDevicesName", handle);
  c.fake.Args(zero, size, zero2);
  std::string names;
  int index = 0;
  for (const std::string& id : Devices()) names += (index++ ? "|" : "") + std::string("Document Camera (") + id + ")";
  const int r = c.fake.Result(c.camera ? 1 : 0);
  if (c.camera && buffer && size > 0) c.fake.Out(buffer, static_cast<std::size_t>(size), "out", names.c_str());
  return static_cast<Byte>(r);
}

FAKE_EXPORT Byte EnumVideoDeviceResolution(Handle handle, int index, int zero, char* buffer, int size, int zero2) {
  Call c("EnumVideoDeviceResolution", handle);
  c.fake.Args(index, zero, size, zero2);
  const bool present = c.camera && index >= 0 && index < static_cast<int>(Devices().size());
  const int r = c.fake.Result(present ? 1 : 0);
  if (present && buffer && size > 0)
    c.fake.Out(buffer, static_cast<std::size_t>(size), "out", "2592*1944|1280*960|640*480");
  return static_cast<Byte>(r);
}
