// PGX: "PG", the byte order ("ML" big-endian, "LM" little-endian), an optional sign, the depth,
// the width and the height, one white-space character, then the samples (a byte each up to 8 bits
// deep, two above), scaled here to 8 bits.
#include "platform/imaging/decoders.h"

namespace imaging::detail {

// Walks one cursor, i, through header and samples; the lambdas below advance it. out is written
// only once every check has passed, so a failure leaves it as it was.
bool DecodePgx(Bytes b, PictureBudget& budget, MatPicture& out, std::string* error) {
  std::size_t i = 2;
  auto space = [&] {
    const std::size_t from = i;
    while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\r' || b[i] == '\n')) ++i;
    return i > from;
  };
  // Stops after ten digits, so value cannot overflow; an eleventh digit makes it fail rather than
  // split the number.
  auto number = [&](std::uint64_t& value) {
    const std::size_t from = i;
    value = 0;
    while (i < b.size() && b[i] >= '0' && b[i] <= '9' && i - from < 10) value = value * 10 + (b[i++] - '0');
    return i > from && (i == b.size() || b[i] < '0' || b[i] > '9');
  };
  if (!space() || i + 2 > b.size()) return Fail(error, "pgx: bad header");
  const bool bigEndian = b[i] == 'M' && b[i + 1] == 'L';
  if (!bigEndian && !(b[i] == 'L' && b[i + 1] == 'M')) return Fail(error, "pgx: bad byte order");
  i += 2;
  space();
  bool isSigned = false;
  if (i < b.size() && (b[i] == '+' || b[i] == '-')) isSigned = b[i++] == '-';
  space();
  std::uint64_t depth = 0, width = 0, height = 0;
  if (!number(depth) || !space() || !number(width) || !space() || !number(height) || i >= b.size())
    return Fail(error, "pgx: bad header");
  // Just one is skipped, since a first sample may itself have the value of a space.
  ++i;  // the one character that ends the header
  if (depth < 1 || depth > 16 || width < 1 || height < 1 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
    return Fail(error, "pgx: bad size");
  if (!budget.PixelsFit(width, height)) return Fail(error, "pgx: picture too large");
  const std::size_t sampleBytes = depth > 8 ? 2 : 1;
  // Whole samples are counted, so 5 bytes hold two 2-byte samples. The loop below relies on this
  // and does not check its reads.
  if ((b.size() - i) / sampleBytes < width * height) return Fail(error, "pgx: too short");
  budget.WillDecode(static_cast<int>(height), static_cast<int>(width), 1, static_cast<int>(sampleBytes));
  BudgetHold hold(budget, width * height + budget.AfterDecode(static_cast<int>(height), static_cast<int>(width), CV_8UC1));
  if (!hold) return Fail(error, "pgx: picture too large");
  cv::Mat grey(static_cast<int>(height), static_cast<int>(width), CV_8UC1);
  std::uint8_t* pixels = grey.ptr<std::uint8_t>(0);
  const std::uint32_t top = (1u << depth) - 1, offset = isSigned ? 1u << (depth - 1) : 0;
  for (std::size_t p = 0; p < width * height; ++p, i += sampleBytes) {
    std::uint32_t v = sampleBytes == 1 ? b[i] : bigEndian ? (b[i] << 8) | b[i + 1] : (b[i + 1] << 8) | b[i];
    // Drops bits above the depth, then moves signed samples up by half the range: at depth 8, 0x80
    // (-128) becomes 0 and 0x7F (127) becomes 255.
    v = ((v & top) + offset) & top;
    // Rounds down: at depth 12, 2048 * 255 / 4095 gives 127. The largest product, 65535 * 255,
    // fits in 32 bits.
    pixels[p] = static_cast<std::uint8_t>(v * 255 / top);
  }
  out.pixels = grey;
  hold.Shrink(width * height);
  out.hold = std::move(hold);
  out.bilevel = depth == 1;
  return true;
}

}  // namespace imaging::detail
