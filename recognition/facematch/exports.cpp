// The ten exports of libfacematch.so over one process-wide FaceLibrary, found beside this file.
#include "platform/export_guard.h"
#include "platform/module_dir.h"
#include "recognition/facematch/face_library.h"
#include "recognition/facematch/facematch.h"
#include "recognition/facematch/facematch_codes.h"

#define FACE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

facematch::FaceLibrary& Library() {
  static facematch::FaceLibrary library(platform::ModuleDirectoryOf(reinterpret_cast<const void*>(&Library)));
  return library;
}

void LogExportFailure(const char* function, const char* what) { Library().Log("%s: %s", function, what); }

// No exception crosses into the host: running out of memory, or anything else thrown, answers -60
// like any failed allocation.
template <typename Call>
int Guarded(const char* function, Call call) {
  return platform::GuardExport(function, &LogExportFailure, facematch::kRefused,
                               [&] { return call(Library()); });
}

}  // namespace

FACE_EXPORT int face_init() {
  return Guarded(__func__, [](auto& l) { return l.Init(); });
}
FACE_EXPORT int face_exit() {
  return Guarded(__func__, [](auto& l) { return l.Exit(); });
}
FACE_EXPORT int face_get_feature_from_image(const char* picturePath, char* featureText) {
  return Guarded(__func__, [&](auto& l) { return l.FeatureFromImage(picturePath, featureText); });
}
FACE_EXPORT int face_get_feature(const char* record, char* featureText, const char* savePath) {
  return Guarded(__func__, [&](auto& l) { return l.FeatureFromRecord(record, featureText, savePath); });
}
FACE_EXPORT int face_get_feature_from_memory(const void* data, int length, char* featureText) {
  return Guarded(__func__, [&](auto& l) { return l.FeatureFromMemory(data, length, featureText); });
}
FACE_EXPORT int face_comp_two_bin(const void* data1, int length1, const void* data2, int length2) {
  return Guarded(__func__, [&](auto& l) { return l.CompareTwoPictures(data1, length1, data2, length2); });
}
FACE_EXPORT int face_comp_feature(const char* featureText1, const char* featureText2) {
  return Guarded(__func__, [&](auto& l) { return l.CompareFeatures(featureText1, featureText2); });
}
FACE_EXPORT int face_exist(const char* picturePath) {
  return Guarded(__func__, [&](auto& l) { return l.Exists(picturePath); });
}
FACE_EXPORT int face_get_pos(const char* picturePath, int* rects) {
  return Guarded(__func__, [&](auto& l) { return l.FacePositions(picturePath, rects); });
}
FACE_EXPORT int face_get_pos_from_frame(const void* pixels, int width, int height, int colourMode, int dpi,
                                        int* rects) {
  return Guarded(__func__, [&](auto& l) {
    return l.FacePositionsInFrame(pixels, width, height, colourMode, dpi, rects);
  });
}
