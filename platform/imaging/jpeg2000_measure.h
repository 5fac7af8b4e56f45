#pragma once
// What OpenJPEG holds and works through to decode a JPEG 2000 picture, counted from the library's
// own reading of the header before it decodes anything:
// - the picture's samples at four bytes each (opj_read_header's size, components, subsampling),
//   and the tile being decoded beside them when the picture is not one whole tile;
// - a JP2 palette: OpenJPEG expands the index component into one component of four bytes a sample
//   for every palette column the component mapping names (up to 255), while the index is still
//   held. The library reads the palette and mapping boxes in its header but hands them out only
//   after decoding, so they are read here from the boxes, as the library reads them;
// - per tile, the structures OpenJPEG sets up for every precinct and code-block of every
//   resolution and band (about 550 bytes for a precinct of one code-block) and its packet
//   iterator's table of layers x resolutions x components x precincts. The coding parameters come
//   from opj_get_cstr_info; a tile-part header may override them for its tile (the library
//   applies those only as it reads each tile), so the tile-part headers are walked and each such
//   tile is counted with its own parameters;
// - the work: code-blocks, precincts and packets of every tile, which bound the decoding time
//   (what it holds bounds the rest of it: a gigabyte of samples is written in a second or two).
//
//   opj_read_header(stream, codec, &image)           // after Jpeg2000TilesFit(bytes)
//   imaging::Jpeg2000Cost cost;
//   if (imaging::MeasureJpeg2000(bytes, codec, *image, cost) != imaging::Jpeg2000Check::kFits) refuse();
//   BudgetHold hold(budget, cost.libraryBytes + outputBytes);
#include <cstdint>
#include <span>

struct opj_image;

namespace imaging {

// Tiles, and tiles times components, of a code stream: OpenJPEG sets up coding parameters for each
// as it reads the main header, before the header's reading returns.
inline constexpr std::uint64_t kMaxJpeg2000Tiles = 4096;
inline constexpr std::uint64_t kMaxJpeg2000TileComponents = 16384;
// Code-blocks and precincts (and packets, eight to a unit) OpenJPEG works through for one picture:
// a picture of one-sample precincts of 1024 x 1024 (a million of each) at most, which decodes in
// about three seconds of processor time on a busy machine (bench/jpeg2000_measure_bench).
inline constexpr std::uint64_t kMaxJpeg2000Work = 2300000;

enum class Jpeg2000Check {
  kFits,
  kTooManyTiles,  // tiles, or tiles times components
  kTooMuchWork,   // more code-blocks, precincts and packets than kMaxJpeg2000Work
  kUnreadable,    // no code stream where the library finds one, or values it does not read
};

const char* Jpeg2000CheckText(Jpeg2000Check check);

struct Jpeg2000Cost {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint32_t streamComponents = 0;  // in the code stream
  std::uint32_t components = 0;        // as decoded: a JP2 palette's columns in place of its index
  std::uint32_t maxPrecision = 0;      // of the code stream's components
  std::uint64_t libraryBytes = 0;      // what OpenJPEG holds at most while it decodes the picture
  std::uint64_t work = 0;              // code-blocks, precincts and packets of every tile
};

// Before opj_read_header: the tile grid and component count of SIZ against the caps above (grid
// values of 2^31 and more, which the library reads as negative numbers, are unreadable).
Jpeg2000Check Jpeg2000TilesFit(std::span<const std::uint8_t> bytes);

// After opj_read_header(…, codec, &image) succeeded on these bytes (codec: the opj_codec_t*).
Jpeg2000Check MeasureJpeg2000(std::span<const std::uint8_t> bytes, void* codec, const opj_image& image,
                              Jpeg2000Cost& cost);

}  // namespace imaging
