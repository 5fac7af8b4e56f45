#pragma once
// OpenJPEG over a picture in memory as the JPEG 2000 measure's tests and bench use it: the header
// read and measured and, when asked, the picture decoded; and the process's own memory figures.
#include <openjpeg.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/imaging/jpeg2000_measure.h"
#include "platform/imaging/opj_memory.h"

namespace testing_support {

// The header read (and measured into *cost and *check when given); decode: the picture decoded
// too. False when the library refused it.
inline bool OpenJpeg2000(const std::vector<std::uint8_t>& bytes, bool decode, imaging::Jpeg2000Cost* cost = nullptr,
                         imaging::Jpeg2000Check* check = nullptr) {
  opj_codec_t* codec = opj_create_decompress(bytes[0] == 0xFF ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
  const auto quiet = [](const char*, void*) {};
  opj_set_info_handler(codec, quiet, nullptr), opj_set_warning_handler(codec, quiet, nullptr);
  opj_set_error_handler(codec, quiet, nullptr);
  imaging::OpjMemory source{bytes};
  opj_stream_t* s = imaging::OpenOpjMemoryStream(source);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  opj_image_t* image = nullptr;
  bool ok = opj_setup_decoder(codec, &parameters) && opj_read_header(s, codec, &image);
  if (ok && cost && check) *check = imaging::MeasureJpeg2000(bytes, codec, *image, *cost);
  if (ok && decode) ok = opj_decode(codec, s, image) && opj_end_decompress(codec, s);
  if (image) opj_image_destroy(image);
  opj_stream_destroy(s);
  opj_destroy_codec(codec);
  return ok;
}

// A figure of /proc/self/status in kB ("VmRSS:", "VmHWM:"), -1 when it is not there.
inline long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

}  // namespace testing_support
