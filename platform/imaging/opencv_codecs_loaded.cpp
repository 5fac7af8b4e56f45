// The kit's decoding program loads OpenCV's codecs when a picture first needs them (see
// opencv_codecs.h); linked into kitdecode alone, in place of opencv_codecs.cpp.
#include <dlfcn.h>

#include "platform/imaging/opencv_codecs.h"

namespace imaging::detail {

namespace {

using Imdecode = cv::Mat (*)(const cv::_InputArray&, int);
Imdecode g_imdecode = nullptr;
bool g_tried = false;

}  // namespace

bool CvCodecsLoaded() { return g_imdecode != nullptr; }

bool LoadCvCodecs() {
  if (g_imdecode || g_tried) return g_imdecode != nullptr;
  g_tried = true;
  void* library = ::dlopen(KWEP_OPENCV_IMGCODECS, RTLD_NOW | RTLD_GLOBAL);
  // cv::imdecode(cv::InputArray, int), as the C++ ABI names it.
  if (library) g_imdecode = reinterpret_cast<Imdecode>(::dlsym(library, "_ZN2cv8imdecodeERKNS_11_InputArrayEi"));
  return g_imdecode != nullptr;
}

cv::Mat CvImdecode(const cv::Mat& raw, int flags) {
  if (!LoadCvCodecs()) CV_Error(cv::Error::StsNotImplemented, "OpenCV's codecs cannot be loaded");
  return g_imdecode(raw, flags);
}

}  // namespace imaging::detail
