// The C face of libcardread.so.
#include <cstdlib>

#include "platform/export_guard.h"
#include "recognition/cardread/api.h"
#include "recognition/cardread/diagnostics.h"
#include "recognition/cardread/image_ops.h"
#include "recognition/cardread/result_codes.h"

using namespace cardread;

namespace {

void LogExportFailure(const char* function, const char* what) {
  log_message(kTagCardread, "%s: %s", function, what);
}

// The guard of the engine's calls answers its own codes; this one keeps anything else (also what
// is no standard exception) from crossing into the caller.
template <typename Body>
auto Guarded(const char* function, std::invoke_result_t<Body> failure, Body&& body) {
  return platform::GuardExport(function, &LogExportFailure, failure, std::forward<Body>(body));
}

}  // namespace

extern "C" {

int ocr_init(const char* model_dir, const char* murv_impl, int module_flags, const void*, const void*) {
  return Guarded(__func__, kErrFailed, [&] {
    return init_sets(process_sets(), delivered_set_makers(), model_dir, murv_impl, module_flags,
                     library_folder());
  });
}

void ocr_destroy(void) {
  platform::GuardExport(__func__, &LogExportFailure, [&] { process_sets().clear(); });
}

int ocr_detect_chinese_id(const ocr_image* img, ocr_idcard* cards, int* count) {
  return Guarded(__func__, kErrFailed, [&] {
    return detect_chinese_id(process_sets().idcard.get(), img, &kAllChecks, cards, count);
  });
}

int ocr_detect_chinese_id_ex(const ocr_image* img, const ocr_detect_cfg* cfg, ocr_idcard* cards, int* count) {
  return Guarded(__func__, kErrFailed,
                 [&] { return detect_chinese_id(process_sets().idcard.get(), img, cfg, cards, count); });
}

int ocr_detect_crew_id(const ocr_image* img, ocr_crew_card* card) {
  return Guarded(__func__, kErrFailed, [&] { return detect_crew_id(process_sets().crew.get(), img, card); });
}

int ocr_detect_edge(const ocr_image* img, ocr_edge_card* cards, int* count) {
  return Guarded(__func__, kErrFailed,
                 [&] { return detect_edge(process_sets().edge.get(), img, cards, count); });
}

int ocr_detect_permanent(const ocr_image* img, ocr_permanent_card* cards, int* count) {
  return Guarded(__func__, kErrFailed,
                 [&] { return detect_permanent(process_sets().permanent.get(), img, cards, count); });
}

int ocr_inspect_quality(const ocr_image* img, const ocr_quad* corners, float* clearness, float* brightness) {
  return Guarded(__func__, kErrFailed, [&] {
    return inspect_quality(process_sets().idcard.get(), img, corners, clearness, brightness);
  });
}

int ocr_crop_img(const ocr_image* img, const ocr_quad* corners, int mode, ocr_image* cropped) {
  return Guarded(__func__, kErrFailed, [&] { return crop_img(img, corners, mode, cropped); });
}

int ocr_decode_image(const unsigned char* data, int len, ocr_image* out) {
  return Guarded(__func__, kErrFailed, [&] { return decode_image(data, len, out); });
}

int ocr_decode_image_file(const char* path, ocr_image* out) {
  return Guarded(__func__, kErrFailed,
                 [&] { return decode_image(reinterpret_cast<const unsigned char*>(path), -1, out); });
}

int ocr_encode_image(const ocr_image* img, unsigned char** buf, int* len) {
  return Guarded(__func__, kErrFailed, [&] { return encode_image(img, buf, len); });
}

int ocr_encode_image_file(const ocr_image* img, const char* path) {
  return Guarded(__func__, kErrFailed, [&] { return encode_image_file(img, path); });
}

void ocr_free(void* p) { std::free(p); }

const char* ocr_version(void) { return kVersionText; }

}  // extern "C"
