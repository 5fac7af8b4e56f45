#pragma once
// Reads a JPEG 2000 code stream file straight through OpenJPEG, so tests check what a writer made
// without going through the kit's own reader. Null when the file does not decode. Also writes
// the few bytes of a code stream whose header declares any size, components and tiles.
#include <openjpeg.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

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

// A main header (8-bit unsigned components, not subsampled, one layer, no wavelet levels, no
// quantisation) and one tile part of one byte: a reader that takes the header at its word fills
// every tile it declares with zeros.
inline std::vector<std::uint8_t> DeclaredCodeStream(std::uint32_t width, std::uint32_t height,
                                                    std::uint16_t components, std::uint32_t tileWidth,
                                                    std::uint32_t tileHeight) {
  std::vector<std::uint8_t> b;
  auto be = [&](std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  auto put = [&](std::initializer_list<std::uint8_t> bytes) { b.insert(b.end(), bytes); };
  put({0xFF, 0x4F});                                // SOC
  put({0xFF, 0x51});                                // SIZ
  be(38 + 3 * components, 2);
  be(0, 2);                                         // capabilities
  be(width, 4), be(height, 4), be(0, 4), be(0, 4);  // picture size and offset
  be(tileWidth, 4), be(tileHeight, 4), be(0, 4), be(0, 4);
  be(components, 2);
  for (int c = 0; c < components; ++c) put({7, 1, 1});  // 8 bits unsigned, no subsampling
  put({0xFF, 0x52, 0, 12, 0, 0, 0, 1, 0, 0, 4, 4, 0, 1});  // COD
  put({0xFF, 0x5C, 0, 4, 0x40, 0x40});                    // QCD
  put({0xFF, 0x90, 0, 10, 0, 0, 0, 0, 0, 15, 0, 1});      // SOT: tile 0, 15 bytes
  put({0xFF, 0x93, 0});                                   // SOD and one byte
  put({0xFF, 0xD9});                                      // EOC
  return b;
}

}  // namespace testing_support
