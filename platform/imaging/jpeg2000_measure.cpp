#include "platform/imaging/jpeg2000_measure.h"

#include <openjpeg.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace imaging {

namespace {

using Bytes = std::span<const std::uint8_t>;

std::uint64_t Mul(std::uint64_t a, std::uint64_t b) {
  return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b;
}
std::uint64_t Add(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

std::uint64_t Be(Bytes b, std::uint64_t at, int size) {
  std::uint64_t v = 0;
  for (int i = 0; i < size; ++i) v = (v << 8) | b[at + static_cast<std::uint64_t>(i)];
  return v;
}
bool Has(Bytes b, std::uint64_t at, std::uint64_t count) { return at <= b.size() && count <= b.size() - at; }

// OpenJPEG's rounding of coordinates (64-bit here, so nothing wraps).
std::int64_t CeilDivPow2(std::int64_t a, std::uint32_t b) { return (a + (std::int64_t{1} << b) - 1) >> b; }
std::int64_t FloorDivPow2(std::int64_t a, std::uint32_t b) { return a >> b; }
std::int64_t CeilDiv(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }

// glibc's chunk for a request of n bytes, as OpenJPEG's many small allocations take it.
std::uint64_t Chunk(std::uint64_t n) {
  return std::max<std::uint64_t>(32, (n + 8 + 15) & ~std::uint64_t{15});
}

// The library's structures on x86-64 (src/lib/openjp2/tcd.h, tgt.h, pi.c): a precinct, a decoding
// code-block, a tag tree and its node, the segments every code-block starts with
// (OPJ_J2K_DEFAULT_NB_SEGS of six numbers), a resolution with its three bands.
constexpr std::uint64_t kPrecinct = 56, kCodeBlock = 72, kTree = 32, kTreeNode = 24, kSegments = 10 * 24,
                        kResolution = 192;
// A component's samples are one aligned allocation, which the C library maps with a page more.
constexpr std::uint64_t kPage = 4096;
// What a decode measured beyond the structures above (bench/jpeg2000_measure_bench: 573 against
// 561 bytes a one-sample precinct, about 12 bytes a code-block, rounded up).
constexpr std::uint64_t kMeasuredBlockRest = 16;

// ---- Where the code stream is, and a JP2 file's palette -------------------------------------------

constexpr std::uint32_t Type(const char (&t)[5]) {
  return (std::uint32_t(std::uint8_t(t[0])) << 24) | (std::uint32_t(std::uint8_t(t[1])) << 16) |
         (std::uint32_t(std::uint8_t(t[2])) << 8) | std::uint8_t(t[3]);
}

struct Palette {
  bool present = false;
  std::uint32_t columns = 0, entries = 0;
  bool mapped = false;  // a component mapping follows the palette: OpenJPEG applies it
};

// A box header as OpenJPEG reads one inside the JP2 header box: a length of 0 is refused, 1 takes a
// 64-bit length whose high half must be 0.
bool InnerBox(Bytes b, std::uint64_t at, std::uint64_t left, std::uint64_t& length, std::uint32_t& type,
              std::uint64_t& header) {
  if (left < 8) return false;
  length = Be(b, at, 4), type = static_cast<std::uint32_t>(Be(b, at + 4, 4)), header = 8;
  if (length == 1) {
    if (left < 16 || Be(b, at + 8, 4) != 0) return false;
    length = Be(b, at + 12, 4), header = 16;
  }
  return length >= header && length <= left;
}

// The palette box: entries (1 to 1024), columns (1 to 255), each column's depth, the entries.
void ReadPalette(Bytes b, std::uint64_t at, std::uint64_t size, Palette& p) {
  if (p.present || size < 3) return;  // a second palette fails the header
  const std::uint64_t entries = Be(b, at, 2), columns = Be(b, at + 2, 1);
  if (entries == 0 || entries > 1024 || columns == 0 || size < 3 + columns) return;
  p.present = true, p.entries = static_cast<std::uint32_t>(entries),
  p.columns = static_cast<std::uint32_t>(columns);
}

// The mapping box, read only after a palette and only once, of four bytes a palette column.
void ReadMapping(std::uint64_t size, Palette& p) {
  if (p.present && !p.mapped && size >= std::uint64_t{p.columns} * 4) p.mapped = true;
}

void ReadHeaderBox(Bytes b, std::uint64_t at, std::uint64_t size, Palette& p) {
  while (size > 0) {
    std::uint64_t length, header;
    std::uint32_t type;
    if (!InnerBox(b, at, size, length, type, header)) return;
    if (type == Type("pclr")) ReadPalette(b, at + header, length - header, p);
    if (type == Type("cmap")) ReadMapping(length - header, p);
    at += length, size -= length;
  }
}

// The boxes before the first code stream box, walked as OpenJPEG walks them: a length of 0 runs to
// the end of the file, 1 takes a 64-bit length; palette and mapping boxes are read in the JP2
// header box, and beside it once it has been read. False when no code stream box is found.
bool FindCodeStream(Bytes b, std::uint64_t& start, Palette* palette) {
  start = 0;
  if (Has(b, 0, 2) && Be(b, 0, 2) == 0xFF4F) return true;
  std::uint64_t at = 0;
  bool headerRead = false;
  while (Has(b, at, 8)) {
    std::uint64_t length = Be(b, at, 4), header = 8;
    const std::uint32_t type = static_cast<std::uint32_t>(Be(b, at + 4, 4));
    if (length == 0) {
      length = b.size() - at;
    } else if (length == 1) {
      if (!Has(b, at, 16) || Be(b, at + 8, 4) != 0) return false;
      length = Be(b, at + 12, 4), header = 16;
    }
    if (type == Type("jp2c")) {
      start = at + header;
      return headerRead;
    }
    if (length < header || !Has(b, at, length)) return false;
    if (palette && type == Type("jp2h")) {
      ReadHeaderBox(b, at + header, length - header, *palette);
      headerRead = true;
    } else if (palette && headerRead && type == Type("pclr")) {
      ReadPalette(b, at + header, length - header, *palette);
    } else if (palette && headerRead && type == Type("cmap")) {
      ReadMapping(length - header, *palette);
    } else if (type == Type("jp2h")) {
      headerRead = true;
    }
    at += length;
  }
  return false;
}

// ---- Coding parameters ------------------------------------------------------------------------------

constexpr std::uint32_t kMaxResolutions = 33;
// A code-block or a precinct is one unit of work; a packet, which the library only looks up
// (an empty one costs a few table reads), an eighth of one (bench/jpeg2000_measure_bench: 2
// million empty packets took a fifteenth of the time of a million one-sample precincts).
constexpr std::uint64_t kPacketsAWorkUnit = 8;

struct ComponentCoding {
  std::uint32_t resolutions = 0, blockWidth = 0, blockHeight = 0;  // code-block sides as exponents
  std::uint8_t precinctWidth[kMaxResolutions] = {}, precinctHeight[kMaxResolutions] = {};
};

struct TileCoding {
  std::uint32_t layers = 0;
  std::uint32_t progressions = 0;  // POC entries: the library walks the packets once for each
  std::vector<ComponentCoding> components;
};

// SPcod / SPcoc as OpenJPEG reads them; false (nothing changed) where the library refuses them.
bool ReadComponentCoding(Bytes b, std::uint64_t at, std::uint64_t size, bool precincts, ComponentCoding& c) {
  if (size < 5) return false;
  ComponentCoding read;
  read.resolutions = static_cast<std::uint32_t>(Be(b, at, 1)) + 1;
  read.blockWidth = static_cast<std::uint32_t>(Be(b, at + 1, 1)) + 2;
  read.blockHeight = static_cast<std::uint32_t>(Be(b, at + 2, 1)) + 2;
  if (read.resolutions > kMaxResolutions || read.blockWidth > 10 || read.blockHeight > 10 ||
      read.blockWidth + read.blockHeight > 12)
    return false;
  if (precincts) {
    if (size < 5 + read.resolutions) return false;
    for (std::uint32_t i = 0; i < read.resolutions; ++i) {
      const std::uint8_t v = b[at + 5 + i];
      if (i != 0 && ((v & 0xF) == 0 || (v >> 4) == 0)) return false;
      read.precinctWidth[i] = v & 0xF, read.precinctHeight[i] = v >> 4;
    }
  } else {
    std::fill(std::begin(read.precinctWidth), std::end(read.precinctWidth), 15);
    std::fill(std::begin(read.precinctHeight), std::end(read.precinctHeight), 15);
  }
  c = read;
  return true;
}

// One COD, COC or POC segment (its content: at, size) applied to the coding it names.
void ApplyCoding(Bytes b, std::uint32_t marker, std::uint64_t at, std::uint64_t size, TileCoding& t) {
  const std::size_t n = t.components.size();
  if (marker == 0xFF52 && size >= 5) {
    const std::uint64_t layers = Be(b, at + 2, 2);
    ComponentCoding c;
    if (layers == 0 || !ReadComponentCoding(b, at + 5, size - 5, (b[at] & 1) != 0, c)) return;
    t.layers = static_cast<std::uint32_t>(layers);
    std::fill(t.components.begin(), t.components.end(), c);
  } else if (marker == 0xFF5F) {
    const std::uint64_t entry = n <= 256 ? 7 : 9;
    if (size >= entry && size % entry == 0)
      t.progressions = static_cast<std::uint32_t>(std::min<std::uint64_t>(32, t.progressions + size / entry));
  } else if (marker == 0xFF53) {
    const std::uint64_t room = n <= 256 ? 1 : 2;
    if (size < room + 1) return;
    const std::uint64_t component = Be(b, at, static_cast<int>(room));
    if (component < n)
      ReadComponentCoding(b, at + room + 1, size - room - 1, (b[at + room] & 1) != 0,
                          t.components[component]);
  }
}

// The marker segments from at up to the end marker (SOT ends the main header, SOD a tile-part
// header), each handed to apply; false when they do not run there, or run into another tile part
// or the end of the stream. *steps counts the segments walked.
template <typename Apply>
bool WalkSegments(Bytes b, std::uint64_t at, std::uint32_t end, std::uint64_t* endAt, std::uint64_t& steps,
                  Apply apply) {
  while (Has(b, at, 2)) {
    const std::uint32_t marker = static_cast<std::uint32_t>(Be(b, at, 2));
    if (marker == end) {
      if (endAt) *endAt = at;
      return true;
    }
    ++steps;
    if ((marker >> 8) != 0xFF || marker == 0xFF90 || marker == 0xFFD9 || !Has(b, at, 4)) return false;
    const std::uint64_t length = Be(b, at + 2, 2);
    if (length < 2 || !Has(b, at + 2, length)) return false;
    apply(marker, at + 4, length - 2);
    at += 2 + length;
  }
  return false;
}

// ---- What a tile costs ---------------------------------------------------------------------------

struct Grid {
  std::int64_t x0, y0, x1, y1;  // the picture on the reference grid
  std::int64_t tileX0, tileY0, tileWidth, tileHeight;
  std::uint32_t across, down;
};

struct TileCost {
  std::uint64_t structures = 0;  // precincts, code-blocks, tag trees, the packet iterator's table
  std::uint64_t samples = 0;     // the tile's samples at four bytes
  std::uint64_t work = 0;
};

// Tag tree nodes for leaves across x down, as opj_tgt_create counts them.
std::uint64_t TreeNodes(std::uint64_t across, std::uint64_t down) {
  std::uint64_t nodes = 0, n;
  do {
    n = across * down;
    nodes += n;
    across = (across + 1) / 2, down = (down + 1) / 2;
  } while (n > 1);
  return nodes;
}

// Code-blocks along one side of each precinct of a band: the first, the last and (all alike) the
// ones between, as opj_tcd_init_tile places them. Pairs of (code-blocks, precincts).
bool Spans(std::int64_t start, std::uint32_t precinctExp, std::uint64_t count, std::int64_t b0,
           std::int64_t b1, std::uint32_t blockExp,
           std::vector<std::pair<std::uint64_t, std::uint64_t>>& out) {
  out.clear();
  if (count == 0) return true;
  auto blocks = [&](std::uint64_t j, std::uint64_t& v) {
    const std::int64_t s = start + static_cast<std::int64_t>(j << precinctExp);
    const std::int64_t x0 = std::max(s, b0), x1 = std::min(s + (std::int64_t{1} << precinctExp), b1);
    const std::int64_t d = (CeilDivPow2(x1, blockExp) << blockExp) - (FloorDivPow2(x0, blockExp) << blockExp);
    if (d < 0) return false;
    v = static_cast<std::uint64_t>(d >> blockExp);
    return true;
  };
  std::uint64_t first, last;
  if (!blocks(0, first) || !blocks(count - 1, last)) return false;
  out.push_back({first, 1});
  if (count >= 2) out.push_back({last, 1});
  if (count >= 3) {
    std::uint64_t a, z;
    if (!blocks(1, a) || !blocks(count - 2, z) || a != z) return false;
    out.push_back({a, count - 2});
  }
  return true;
}

bool CostOfTile(const Grid& g, const opj_image& image, std::uint32_t p, std::uint32_t q, const TileCoding& t,
                TileCost& cost) {
  const std::int64_t tx0 = std::max(g.tileX0 + p * g.tileWidth, g.x0);
  const std::int64_t ty0 = std::max(g.tileY0 + q * g.tileHeight, g.y0);
  const std::int64_t tx1 = std::min(g.tileX0 + (p + 1) * g.tileWidth, g.x1);
  const std::int64_t ty1 = std::min(g.tileY0 + (q + 1) * g.tileHeight, g.y1);
  if (tx1 <= tx0 || ty1 <= ty0) return false;
  cost = TileCost{};
  std::uint64_t maxPrecincts = 0, maxResolutions = 0, precinctsAll = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> xs, ys;
  for (std::uint32_t c = 0; c < image.numcomps; ++c) {
    const ComponentCoding& cc = t.components[c];
    const std::int64_t dx = image.comps[c].dx, dy = image.comps[c].dy;
    const std::int64_t cx0 = CeilDiv(tx0, dx), cy0 = CeilDiv(ty0, dy), cx1 = CeilDiv(tx1, dx),
                       cy1 = CeilDiv(ty1, dy);
    cost.samples = Add(cost.samples, Mul(static_cast<std::uint64_t>((cx1 - cx0) * (cy1 - cy0)), 4));
    cost.structures = Add(cost.structures, Chunk(cc.resolutions * kResolution));
    maxResolutions = std::max<std::uint64_t>(maxResolutions, cc.resolutions);
    for (std::uint32_t r = 0; r < cc.resolutions; ++r) {
      const std::uint32_t level = cc.resolutions - 1 - r;
      const std::int64_t rx0 = CeilDivPow2(cx0, level), ry0 = CeilDivPow2(cy0, level);
      const std::int64_t rx1 = CeilDivPow2(cx1, level), ry1 = CeilDivPow2(cy1, level);
      const std::uint32_t pdx = cc.precinctWidth[r], pdy = cc.precinctHeight[r];
      const std::int64_t px0 = FloorDivPow2(rx0, pdx) << pdx, py0 = FloorDivPow2(ry0, pdy) << pdy;
      const std::int64_t px1 = CeilDivPow2(rx1, pdx) << pdx, py1 = CeilDivPow2(ry1, pdy) << pdy;
      const std::uint64_t pw = rx0 == rx1 ? 0 : static_cast<std::uint64_t>((px1 - px0) >> pdx);
      const std::uint64_t ph = ry0 == ry1 ? 0 : static_cast<std::uint64_t>((py1 - py0) >> pdy);
      const std::uint64_t precincts = Mul(pw, ph);
      maxPrecincts = std::max(maxPrecincts, precincts);
      precinctsAll = Add(precinctsAll, precincts);
      if (precincts == 0) continue;
      const std::uint32_t groupW = r == 0 ? pdx : pdx - 1, groupH = r == 0 ? pdy : pdy - 1;
      const std::int64_t groupX0 = r == 0 ? px0 : CeilDivPow2(px0, 1),
                         groupY0 = r == 0 ? py0 : CeilDivPow2(py0, 1);
      const std::uint32_t blockW = std::min(cc.blockWidth, groupW), blockH = std::min(cc.blockHeight, groupH);
      for (std::uint32_t band = r == 0 ? 0 : 1; band <= (r == 0 ? 0u : 3u); ++band) {
        std::int64_t bx0, by0, bx1, by1;
        if (band == 0) {
          bx0 = rx0, by0 = ry0, bx1 = rx1, by1 = ry1;
        } else {
          const std::int64_t ox = band & 1, oy = band >> 1;
          bx0 = CeilDivPow2(cx0 - (ox << level), level + 1),
          by0 = CeilDivPow2(cy0 - (oy << level), level + 1);
          bx1 = CeilDivPow2(cx1 - (ox << level), level + 1),
          by1 = CeilDivPow2(cy1 - (oy << level), level + 1);
        }
        if (!Spans(groupX0, groupW, pw, bx0, bx1, blockW, xs) ||
            !Spans(groupY0, groupH, ph, by0, by1, blockH, ys))
          return false;
        cost.structures = Add(cost.structures, Chunk(Mul(precincts, kPrecinct)));
        for (const auto& [across, columns] : xs)
          for (const auto& [down, rows] : ys) {
            const std::uint64_t blocks = Mul(across, down), many = Mul(columns, rows);
            if (blocks == 0) continue;
            const std::uint64_t each =
                Add(Add(2 * (Chunk(kTree) + Chunk(Mul(TreeNodes(across, down), kTreeNode))),
                        Chunk(Mul(blocks, kCodeBlock))),
                    Mul(blocks, Chunk(kSegments) + kMeasuredBlockRest));
            cost.structures = Add(cost.structures, Mul(each, many));
            cost.work = Add(cost.work, Mul(blocks, many));
          }
      }
    }
  }
  // The packet iterator's table: two bytes for every layer (and one more), resolution, component
  // and precinct of the fullest resolution; every packet is visited once.
  cost.structures =
      Add(cost.structures,
          Chunk(Mul(Mul(Mul(std::uint64_t{t.layers} + 1, maxResolutions), Mul(image.numcomps, maxPrecincts)),
                    2)));
  const std::uint64_t walks = std::max<std::uint32_t>(1, t.progressions);
  cost.work = Add(cost.work, Add(precinctsAll, Mul(Mul(t.layers, precinctsAll), walks) / kPacketsAWorkUnit));
  return true;
}

}  // namespace

const char* Jpeg2000CheckText(Jpeg2000Check check) {
  switch (check) {
    case Jpeg2000Check::kFits:
      return "fits";
    case Jpeg2000Check::kTooManyTiles:
      return "too many tiles";
    case Jpeg2000Check::kTooMuchWork:
      return "too much work";
    case Jpeg2000Check::kUnreadable:
      break;
  }
  return "bad header";
}

Jpeg2000Check Jpeg2000TilesFit(std::span<const std::uint8_t> b) {
  std::uint64_t at;
  if (!FindCodeStream(b, at, nullptr) || !Has(b, at, 42) || Be(b, at, 2) != 0xFF4F ||
      Be(b, at + 2, 2) != 0xFF51)
    return Jpeg2000Check::kUnreadable;
  std::int64_t v[8];  // x1, y1, x0, y0, tile width, tile height, tile x0, tile y0
  for (int i = 0; i < 8; ++i) {
    const std::uint64_t value = Be(b, at + 8 + 4 * static_cast<std::uint64_t>(i), 4);
    if (value >= 0x80000000u) return Jpeg2000Check::kUnreadable;
    v[i] = static_cast<std::int64_t>(value);
  }
  const std::uint64_t components = Be(b, at + 40, 2);
  const auto [x1, y1, x0, y0, tw, th, tx0, ty0] = v;
  if (components == 0 || x0 >= x1 || y0 >= y1 || tw == 0 || th == 0 || tx0 > x0 || ty0 > y0 ||
      tx0 + tw <= x0 || ty0 + th <= y0)
    return Jpeg2000Check::kUnreadable;
  const std::uint64_t tiles = static_cast<std::uint64_t>(CeilDiv(x1 - tx0, tw) * CeilDiv(y1 - ty0, th));
  if (tiles > kMaxJpeg2000Tiles || tiles * components > kMaxJpeg2000TileComponents)
    return Jpeg2000Check::kTooManyTiles;
  return Jpeg2000Check::kFits;
}

Jpeg2000Check MeasureJpeg2000(std::span<const std::uint8_t> b, void* codec, const opj_image& image,
                              Jpeg2000Cost& cost) {
  cost = Jpeg2000Cost{};
  if (const Jpeg2000Check grid = Jpeg2000TilesFit(b); grid != Jpeg2000Check::kFits) return grid;
  if (image.numcomps == 0 || !image.comps) return Jpeg2000Check::kUnreadable;
  std::unique_ptr<opj_codestream_info_v2_t, void (*)(opj_codestream_info_v2_t*)> info(
      opj_get_cstr_info(static_cast<opj_codec_t*>(codec)),
      [](opj_codestream_info_v2_t* i) { opj_destroy_cstr_info(&i); });
  if (!info || info->nbcomps != image.numcomps || !info->m_default_tile_info.tccp_info || info->tdx == 0 ||
      info->tdy == 0)
    return Jpeg2000Check::kUnreadable;
  const std::uint64_t tiles = std::uint64_t{info->tw} * info->th;
  if (tiles == 0 || tiles > kMaxJpeg2000Tiles || tiles * image.numcomps > kMaxJpeg2000TileComponents)
    return Jpeg2000Check::kTooManyTiles;

  Palette palette;
  std::uint64_t start;
  if (!FindCodeStream(b, start, &palette)) return Jpeg2000Check::kUnreadable;

  // The main header's coding, read from COD and COC as the library reads them, must be what the
  // library made of it. (The library's summary is the source for all it hands out whole; its
  // precinct tables arrive only in part, so those come from the segments.)
  TileCoding main;
  main.components.resize(image.numcomps);
  std::uint64_t firstTilePart = 0, steps = 0;
  if (!WalkSegments(b, start + 2, 0xFF90, &firstTilePart, steps,
                    [&](std::uint32_t marker, std::uint64_t at, std::uint64_t size) {
                      ApplyCoding(b, marker, at, size, main);
                    }))
    return Jpeg2000Check::kUnreadable;
  const opj_tile_info_v2_t& tile = info->m_default_tile_info;
  if (main.layers != tile.numlayers) return Jpeg2000Check::kUnreadable;
  for (std::uint32_t c = 0; c < image.numcomps; ++c) {
    const ComponentCoding& mine = main.components[c];
    const opj_tccp_info_t& its = tile.tccp_info[c];
    if (mine.resolutions != its.numresolutions || mine.blockWidth != its.cblkw ||
        mine.blockHeight != its.cblkh)
      return Jpeg2000Check::kUnreadable;
    for (std::uint32_t r = 0;
         r < mine.resolutions && 4 * r < its.numresolutions && its.numresolutions < kMaxResolutions; ++r)
      if (mine.precinctWidth[r] != its.prcw[r] || mine.precinctHeight[r] != its.prch[r])
        return Jpeg2000Check::kUnreadable;
  }

  // Tile-part headers that change a tile's coding: every SOT there is (the marker cannot occur
  // inside coded data), each header's COD, COC and POC applied in order to its tile.
  std::map<std::uint32_t, std::vector<TileCoding>> changed;
  std::map<std::uint32_t, TileCoding> current;
  for (std::uint64_t at = firstTilePart; Has(b, at, 12); ++at) {
    if (b[at] != 0xFF || b[at + 1] != 0x90 || Be(b, at + 2, 2) != 10) continue;
    const std::uint32_t index = static_cast<std::uint32_t>(Be(b, at + 4, 2));
    if (index >= tiles) continue;
    bool coding = false;
    auto it = current.try_emplace(index, main).first;
    WalkSegments(b, at + 12, 0xFF93, nullptr, steps,
                 [&](std::uint32_t marker, std::uint64_t from, std::uint64_t size) {
                   if (marker == 0xFF52 || marker == 0xFF53 || marker == 0xFF5F)
                     ApplyCoding(b, marker, from, size, it->second), coding = true;
                 });
    if (coding) changed[index].push_back(it->second);
    // Headers walked over each other's segments: no stream the library writes or reads whole.
    if (steps > b.size() / 4 + 1024) return Jpeg2000Check::kUnreadable;
  }

  Grid g{image.x0,  image.y0,  image.x1,  image.y1, info->tx0,
         info->ty0, info->tdx, info->tdy, info->tw, info->th};
  std::uint64_t structures = 0, tileSamples = 0, work = 0;
  for (std::uint32_t q = 0; q < g.down; ++q)
    for (std::uint32_t p = 0; p < g.across; ++p) {
      const std::uint32_t index = q * g.across + p;
      TileCost c;
      if (!CostOfTile(g, image, p, q, main, c)) return Jpeg2000Check::kUnreadable;
      tileSamples = std::max(tileSamples, c.samples);
      const auto own = changed.find(index);
      if (own == changed.end()) {
        structures = std::max(structures, c.structures);
        work = Add(work, c.work);
        continue;
      }
      // The library keeps what it set up for earlier tiles and grows it: a tile of its own
      // coding counts beside the others, at the most of its headers' codings.
      std::uint64_t most = 0, mostWork = 0;
      for (const TileCoding& t : own->second) {
        if (!CostOfTile(g, image, p, q, t, c)) return Jpeg2000Check::kUnreadable;
        most = std::max(most, c.structures), mostWork = std::max(mostWork, c.work);
      }
      structures = Add(structures, most);
      work = Add(work, mostWork);
    }

  std::uint64_t samples = 0, largest = 0;
  for (std::uint32_t c = 0; c < image.numcomps; ++c) {
    const std::uint64_t n = Mul(image.comps[c].w, image.comps[c].h);
    samples = Add(samples, Add(Mul(n, 4), kPage));
    largest = std::max(largest, n);
    cost.maxPrecision = std::max(cost.maxPrecision, image.comps[c].prec);
  }
  // One tile that is the whole picture is decoded in place; otherwise each tile is decoded apart
  // and copied into the picture.
  const bool wholeTile = g.across == 1 && g.down == 1 && g.tileX0 == 0 && g.tileY0 == 0 && g.x0 == 0 &&
                         g.y0 == 0 && g.x1 == g.tileWidth && g.y1 == g.tileHeight;
  std::uint64_t bytes = Add(samples, wholeTile ? 0 : tileSamples);
  // A palette's columns, each a component as large as the largest, beside the index; its entries.
  cost.components = image.numcomps;
  if (palette.present && palette.mapped) {
    bytes = Add(bytes, Add(Mul(palette.columns, Add(Mul(largest, 4), kPage)),
                           Mul(Mul(palette.columns, palette.entries), 4)));
    cost.components = palette.columns;
  }
  // The structures; the coded bytes, read into each tile's buffer; the wavelet's and the block
  // decoder's working rows.
  const std::uint64_t side = static_cast<std::uint64_t>(std::max(g.tileWidth, g.tileHeight));
  bytes = Add(Add(bytes, structures), Add(Mul(b.size(), 2), Add(Mul(side, 64), std::uint64_t{1} << 20)));

  cost.width = static_cast<std::uint64_t>(g.x1 - g.x0);
  cost.height = static_cast<std::uint64_t>(g.y1 - g.y0);
  cost.streamComponents = image.numcomps;
  cost.libraryBytes = bytes;
  cost.work = work;
  return work > kMaxJpeg2000Work ? Jpeg2000Check::kTooMuchWork : Jpeg2000Check::kFits;
}

}  // namespace imaging
