#pragma once
// Reads a JPEG 2000 code stream file straight through OpenJPEG, so tests check what a writer made
// without going through the kit's own reader. Null when the file does not decode. (The few bytes
// of a code stream whose header declares any size come from declared_pictures.h.)
#include <openjpeg.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "testing/declared_pictures.h"

namespace testing_support {

using OpjImage = std::unique_ptr<opj_image_t, void (*)(opj_image_t*)>;

inline OpjImage DecodeCodeStream(const std::string& path) {
  OpjImage none(nullptr, &opj_image_destroy);
  std::unique_ptr<opj_stream_t, void (*)(opj_stream_t*)> stream(
      opj_stream_create_default_file_stream(path.c_str(), OPJ_TRUE), &opj_stream_destroy);
  std::unique_ptr<opj_codec_t, void (*)(opj_codec_t*)> codec(opj_create_decompress(OPJ_CODEC_J2K),
                                                             &opj_destroy_codec);
  if (!stream || !codec) return none;
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (!opj_setup_decoder(codec.get(), &parameters)) return none;
  opj_image_t* raw = nullptr;
  if (!opj_read_header(stream.get(), codec.get(), &raw)) return none;
  OpjImage image(raw, &opj_image_destroy);
  if (!opj_decode(codec.get(), stream.get(), image.get())) return none;
  return image;
}

}  // namespace testing_support
