#include "recognition/facematch/wsq_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "platform/imaging/picture_budget.h"

namespace facematch {

namespace {

constexpr int kSubbands = 64;
// Subbands coded in each of the three blocks; 60 to 63 are never coded.
constexpr int kBlockFirst[3] = {0, 19, 52};
constexpr int kBlockEnd[3] = {19, 52, 60};
constexpr int kMaxFilterLength = 32;
// Largest picture the decoder takes on (its float work area is four bytes a pixel).
constexpr long kMaxPixels = 1L << 25;

enum Marker : unsigned {
  kSoi = 0xFFA0,
  kEoi = 0xFFA1,
  kSof = 0xFFA2,
  kSob = 0xFFA3,
  kDtt = 0xFFA4,
  kDqt = 0xFFA5,
  kDht = 0xFFA6,
  kDrt = 0xFFA7,
  kCom = 0xFFA8,
};

bool IsRestart(unsigned char c) { return c >= 0xB0 && c <= 0xB7; }

struct Fail {
  std::string* error;
  bool operator()(const char* why) const {
    if (error) *error = why;
    return false;
  }
};

class Bytes {
 public:
  Bytes(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
  bool U8(unsigned& v) {
    if (at_ >= size_) return false;
    v = data_[at_++];
    return true;
  }
  bool U16(unsigned& v) {
    if (size_ - at_ < 2) return false;
    v = (data_[at_] << 8) | data_[at_ + 1];
    at_ += 2;
    return true;
  }
  bool U32(std::uint32_t& v) {
    if (size_ - at_ < 4) return false;
    v = (static_cast<std::uint32_t>(data_[at_]) << 24) | (data_[at_ + 1] << 16) | (data_[at_ + 2] << 8) |
        data_[at_ + 3];
    at_ += 4;
    return true;
  }
  std::size_t at() const { return at_; }
  std::size_t size() const { return size_; }
  const unsigned char* data() const { return data_; }
  void set(std::size_t at) { at_ = std::min(at, size_); }

 private:
  const unsigned char* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// A value stored as an exponent byte e and an integer v: v / 10^e.
float Scaled(std::uint32_t value, unsigned exponent) {
  float v = static_cast<float>(value);
  while (exponent-- > 0) v /= 10.0f;
  return v;
}

struct HuffmanTable {
  bool present = false;
  std::vector<unsigned char> values;
  int maxCode[18] = {};
  int minCode[17] = {};
  int valuePointer[17] = {};
};

struct Tables {
  bool haveTransform = false;
  bool haveQuantisation = false;
  bool haveFrame = false;
  std::vector<float> low;   // analysis lowpass, whole filter
  std::vector<float> high;  // analysis highpass, whole filter
  float binCentre = 0;
  float q[kSubbands] = {};
  float z[kSubbands] = {};
  HuffmanTable huffman[8];
  int width = 0;
  int height = 0;
  float shift = 0;  // M
  float scale = 1;  // R
  int ppi = 0;
};

// The whole filter from its stored half. Odd lengths are symmetric about their middle tap; even
// lengths are symmetric (lowpass) or antisymmetric (highpass) about their middle.
std::vector<float> WholeFilter(const std::vector<float>& half, int length, bool antisymmetric) {
  std::vector<float> f(static_cast<std::size_t>(length));
  if (length % 2 == 1) {
    const int mid = length / 2;
    for (int i = 0; i <= mid; ++i) f[mid + i] = f[mid - i] = half[i];
  } else {
    const int mid = length / 2;  // taps mid-1 and mid straddle the centre
    for (int i = 0; i < mid; ++i) {
      f[mid + i] = half[i];
      f[mid - 1 - i] = antisymmetric ? -half[i] : half[i];
    }
  }
  return f;
}

bool ReadTransformTable(Bytes& in, Tables& t, Fail fail) {
  unsigned length, l0, l1;
  if (!in.U16(length) || !in.U8(l0) || !in.U8(l1)) return fail("short transform table");
  if (l0 < 1 || l1 < 1 || l0 > kMaxFilterLength || l1 > kMaxFilterLength || (l0 % 2) != (l1 % 2))
    return fail("unsupported filter lengths");
  auto readHalf = [&](unsigned count, std::vector<float>& half) {
    for (unsigned i = 0; i < count; ++i) {
      unsigned sign, exponent;
      std::uint32_t value;
      if (!in.U8(sign) || !in.U8(exponent) || !in.U32(value)) return false;
      float v = Scaled(value, exponent);
      half.push_back(sign ? -v : v);
    }
    return true;
  };
  std::vector<float> lowHalf, highHalf;
  if (!readHalf((l0 + 1) / 2, lowHalf) || !readHalf((l1 + 1) / 2, highHalf)) return fail("short transform table");
  t.low = WholeFilter(lowHalf, static_cast<int>(l0), false);
  t.high = WholeFilter(highHalf, static_cast<int>(l1), true);
  t.haveTransform = true;
  return true;
}

bool ReadQuantisationTable(Bytes& in, Tables& t, Fail fail) {
  unsigned length, e, v;
  if (!in.U16(length) || !in.U8(e) || !in.U16(v)) return fail("short quantisation table");
  t.binCentre = Scaled(v, e);
  for (int i = 0; i < kSubbands; ++i) {
    unsigned eq, q, ez, z;
    if (!in.U8(eq) || !in.U16(q) || !in.U8(ez) || !in.U16(z)) return fail("short quantisation table");
    t.q[i] = Scaled(q, eq);
    t.z[i] = Scaled(z, ez);
  }
  t.haveQuantisation = true;
  return true;
}

bool ReadHuffmanTables(Bytes& in, Tables& t, Fail fail) {
  unsigned length;
  if (!in.U16(length) || length < 2 || in.size() - in.at() < length - 2) return fail("short Huffman table");
  const std::size_t end = in.at() + length - 2;
  while (in.at() < end) {
    unsigned id;
    if (!in.U8(id) || id >= 8) return fail("bad Huffman table id");
    unsigned counts[17] = {};
    unsigned total = 0;
    for (int l = 1; l <= 16; ++l) {
      if (!in.U8(counts[l])) return fail("short Huffman table");
      total += counts[l];
    }
    if (total == 0 || total > 256 || in.at() + total > end) return fail("bad Huffman table");
    HuffmanTable& h = t.huffman[id];
    h = HuffmanTable{};
    h.values.resize(total);
    for (unsigned i = 0; i < total; ++i) {
      unsigned v = 0;
      in.U8(v);
      h.values[i] = static_cast<unsigned char>(v);
    }
    // Canonical codes: each length continues from the last code of the shorter ones, doubled.
    int code = 0;
    int k = 0;
    for (int l = 1; l <= 16; ++l) {
      if (counts[l] == 0) {
        h.maxCode[l] = -1;
      } else {
        h.valuePointer[l] = k;
        h.minCode[l] = code;
        code += static_cast<int>(counts[l]);
        k += static_cast<int>(counts[l]);
        h.maxCode[l] = code - 1;
        if (code > (1 << l)) return fail("over-subscribed Huffman table");
      }
      code <<= 1;
    }
    h.maxCode[17] = 0x7FFFFFFF;
    h.present = true;
  }
  return true;
}

bool ReadFrame(Bytes& in, Tables& t, Fail fail) {
  unsigned length, black, white, y, x, em, m, er, r, encoder, software;
  if (!in.U16(length) || !in.U8(black) || !in.U8(white) || !in.U16(y) || !in.U16(x) || !in.U8(em) ||
      !in.U16(m) || !in.U8(er) || !in.U16(r) || !in.U8(encoder) || !in.U16(software))
    return fail("short frame header");
  if (x == 0 || y == 0 || static_cast<int>(x) > kWsqMaxSide || static_cast<int>(y) > kWsqMaxSide ||
      static_cast<long>(x) * static_cast<long>(y) > kMaxPixels)
    return fail("bad picture size");
  t.width = static_cast<int>(x);
  t.height = static_cast<int>(y);
  t.shift = Scaled(m, em);
  t.scale = Scaled(r, er);
  t.haveFrame = true;
  return true;
}

void ReadComment(Bytes& in, unsigned length, Tables& t) {
  const std::size_t begin = in.at();
  std::string text(reinterpret_cast<const char*>(in.data()) + begin, length - 2);
  in.set(begin + length - 2);
  if (text.rfind("NIST_COM", 0) != 0) return;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (line.rfind("PPI ", 0) == 0) t.ppi = std::max(0, std::atoi(line.c_str() + 4));
    at = end + 1;
  }
}

// ---- Entropy-coded data ------------------------------------------------------------------------

class BitReader {
 public:
  BitReader(const unsigned char* data, std::size_t size, std::size_t at) : data_(data), size_(size), at_(at) {}
  // False at a marker (other than a restart marker) or the end of the data.
  bool Bit(int& bit) {
    if (count_ == 0) {
      for (;;) {
        if (at_ >= size_) return false;
        unsigned char c = data_[at_];
        if (c != 0xFF) {
          current_ = c;
          ++at_;
          break;
        }
        if (at_ + 1 >= size_) return false;
        unsigned char next = data_[at_ + 1];
        if (next == 0x00) {
          current_ = 0xFF;
          at_ += 2;
          break;
        }
        if (IsRestart(next)) {
          at_ += 2;
          continue;
        }
        return false;
      }
      count_ = 8;
    }
    --count_;
    bit = (current_ >> count_) & 1;
    return true;
  }
  bool Bits(int n, unsigned& v) {
    v = 0;
    for (int i = 0; i < n; ++i) {
      int b;
      if (!Bit(b)) return false;
      v = (v << 1) | static_cast<unsigned>(b);
    }
    return true;
  }
  // At a symbol boundary: a restart marker next, after fill bits of 1 in the current byte, ends
  // the byte; decoding goes on right after the marker.
  void SkipRestart() {
    if (count_ > 0) {
      const unsigned rest = (1u << count_) - 1;
      if ((current_ & rest) != rest) return;
    }
    if (at_ + 1 < size_ && data_[at_] == 0xFF && IsRestart(data_[at_ + 1])) {
      at_ += 2;
      count_ = 0;
    }
  }
  // Drops the rest of the current byte and the bytes up to the next marker (not a restart).
  std::size_t SkipToMarker() {
    count_ = 0;
    while (at_ + 1 < size_ && !(data_[at_] == 0xFF && data_[at_ + 1] != 0x00 && !IsRestart(data_[at_ + 1]))) ++at_;
    return at_;
  }

 private:
  const unsigned char* data_;
  std::size_t size_;
  std::size_t at_;
  unsigned current_ = 0;
  int count_ = 0;
};

bool DecodeSymbol(BitReader& bits, const HuffmanTable& h, int& symbol) {
  bits.SkipRestart();
  int code = 0;
  for (int l = 1; l <= 16; ++l) {
    int b;
    if (!bits.Bit(b)) return false;
    code = (code << 1) | b;
    if (h.maxCode[l] >= 0 && code <= h.maxCode[l] && code >= h.minCode[l]) {
      std::size_t index = static_cast<std::size_t>(h.valuePointer[l] + code - h.minCode[l]);
      if (index >= h.values.size()) return false;
      symbol = h.values[index];
      return true;
    }
  }
  return false;
}

// Fills values (already sized) from the coded block; a marker before the end leaves zeros.
bool DecodeBlock(BitReader& bits, const HuffmanTable& h, std::vector<int>& values, Fail fail) {
  std::size_t at = 0;
  const std::size_t total = values.size();
  while (at < total) {
    int symbol;
    if (!DecodeSymbol(bits, h, symbol)) return true;
    unsigned extra = 0;
    if (symbol >= 1 && symbol <= 100) {
      at += static_cast<std::size_t>(symbol);
    } else if (symbol >= 101 && symbol <= 106) {
      const int width = (symbol == 101 || symbol == 102 || symbol == 105) ? 8 : 16;
      if (!bits.Bits(width, extra)) return fail("coded data ends inside a value");
      if (symbol == 105 || symbol == 106) {
        at += extra;
      } else {
        if (at >= total) return fail("too many coefficients");
        values[at++] = (symbol == 101 || symbol == 103) ? static_cast<int>(extra) : -static_cast<int>(extra);
      }
    } else if (symbol >= 107 && symbol <= 254) {
      if (at >= total) return fail("too many coefficients");
      values[at++] = symbol - 180;
    } else {
      return fail("bad coefficient category");
    }
    if (at > total) return fail("too many coefficients");
  }
  return true;
}

// ---- Subband layout ----------------------------------------------------------------------------

struct Region {
  int x = 0, y = 0, w = 0, h = 0;
  bool invX = false, invY = false;  // the right or bottom half of a split: its bands come high first
};

// Splits a region into its four children in reading order. In an inverted direction the first
// part holds the highpass half (floor(n/2) samples), else the lowpass half (ceil(n/2)).
void Split(const Region& r, Region children[4]) {
  const int wFirst = r.invX ? r.w / 2 : (r.w + 1) / 2;
  const int hFirst = r.invY ? r.h / 2 : (r.h + 1) / 2;
  for (int i = 0; i < 4; ++i) {
    const bool right = i % 2 == 1;
    const bool bottom = i >= 2;
    Region& c = children[i];
    c.x = r.x + (right ? wFirst : 0);
    c.y = r.y + (bottom ? hFirst : 0);
    c.w = right ? r.w - wFirst : wFirst;
    c.h = bottom ? r.h - hFirst : hFirst;
    c.invX = right;
    c.invY = bottom;
  }
}

struct Layout {
  std::vector<Region> splits;  // every split region, parents before children
  Region bands[kSubbands];
};

Layout BuildLayout(int width, int height) {
  Layout layout;
  int next = 0;
  auto split = [&](const Region& r, Region out[4]) {
    layout.splits.push_back(r);
    Split(r, out);
  };
  auto leaves = [&](const Region& r) {
    Region c[4];
    split(r, c);
    for (const Region& leaf : c) layout.bands[next++] = leaf;
  };
  Region root{0, 0, width, height, false, false};
  Region quarter[4], eighth[4];
  split(root, quarter);
  split(quarter[0], eighth);
  // The lowest eighth: four groups of four bands, the very first band split once more.
  Region groups[4];
  split(eighth[0], groups);
  for (int g = 0; g < 4; ++g) {
    Region cells[4];
    split(groups[g], cells);
    for (int c = 0; c < 4; ++c) {
      if (g == 0 && c == 0) leaves(cells[0]);
      else layout.bands[next++] = cells[c];
    }
  }
  for (int e = 1; e <= 2; ++e) {
    Region g4[4];
    split(eighth[e], g4);
    for (const Region& g : g4) leaves(g);
  }
  layout.bands[next++] = eighth[3];
  for (int qd = 1; qd <= 3; ++qd) leaves(quarter[qd]);
  return layout;
}

// ---- Inverse transform -------------------------------------------------------------------------

// A tap of the synthesis: weight times a sample of the lowpass or highpass half.
struct Tap {
  float weight;
  int source;  // index into the concatenated halves: [0, nl) lowpass, [nl, n) highpass
};

class FilterBank {
 public:
  bool Init(const std::vector<float>& low, const std::vector<float>& high) {
    low_ = low;
    high_ = high;
    odd_ = low.size() % 2 == 1;
    lowOffset_ = static_cast<int>(low.size()) / 2;
    highOffset_ = odd_ ? static_cast<int>(high.size()) / 2 + 1 : static_cast<int>(high.size()) / 2;
    return FindSynthesis();
  }

  // Output sample i of length n as taps over the two halves.
  const std::vector<std::vector<Tap>>& Plan(int n) {
    for (auto& p : plans_)
      if (p.first == n) return p.second;
    plans_.emplace_back(n, MakePlan(n));
    return plans_.back().second;
  }

 private:
  // A sample of the symmetrically extended signal at any index (whole-sample symmetry for odd
  // filter lengths, half-sample for even ones).
  double Reflect(const std::vector<double>& x, long i) const {
    const long n = static_cast<long>(x.size());
    if (n == 1) return x[0];
    if (odd_) {
      const long period = 2 * n - 2;
      i %= period;
      if (i < 0) i += period;
      return x[static_cast<std::size_t>(i < n ? i : period - i)];
    }
    const long period = 2 * n;
    i %= period;
    if (i < 0) i += period;
    return x[static_cast<std::size_t>(i < n ? i : period - 1 - i)];
  }
  // Output k of the lowpass or highpass analysis of the extended signal.
  double Analyse(const std::vector<double>& x, long k, bool highpass) const {
    const std::vector<float>& f = highpass ? high_ : low_;
    const long centre = 2 * k + (highpass ? highOffset_ : lowOffset_);
    double sum = 0;
    for (std::size_t j = 0; j < f.size(); ++j) sum += f[j] * Reflect(x, centre - static_cast<long>(j));
    return sum;
  }
  // Synthesis filters by the alternating flip of the analysis pair, aligned by trying every shift
  // and sign on a periodic test signal (the first that reconstructs it exactly).
  bool FindSynthesis() {
    const int period = 64;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> dist(-1, 1);
    std::vector<double> x(period), a(period / 2), d(period / 2);
    for (double& v : x) v = dist(random);
    auto wrap = [&](long i) { return x[static_cast<std::size_t>(((i % period) + period) % period)]; };
    for (int k = 0; k < period / 2; ++k) {
      double sa = 0, sd = 0;
      for (std::size_t j = 0; j < low_.size(); ++j) sa += low_[j] * wrap(2 * k + lowOffset_ - static_cast<long>(j));
      for (std::size_t j = 0; j < high_.size(); ++j) sd += high_[j] * wrap(2 * k + highOffset_ - static_cast<long>(j));
      a[static_cast<std::size_t>(k)] = sa;
      d[static_cast<std::size_t>(k)] = sd;
    }
    const int l0 = static_cast<int>(low_.size());
    const int l1 = static_cast<int>(high_.size());
    const int span = 2 * (l0 + l1) + 4;
    for (int c0 = -span; c0 <= span; ++c0)
      for (int s0 = -1; s0 <= 1; s0 += 2)
        for (int c1 = -span; c1 <= span; ++c1)
          for (int s1 = -1; s1 <= 1; s1 += 2) {
            Synthesis candidate{c0, s0, c1, s1};
            bool good = true;
            for (int i = 0; i < period && good; ++i) {
              double sum = 0;
              for (int k = 0; k < period / 2; ++k) {
                // Nearest image of i - 2k in the period, so the filters see short distances.
                int m = i - 2 * k;
                if (m > period / 2) m -= period;
                if (m < -period / 2) m += period;
                sum += a[static_cast<std::size_t>(k)] * G0(candidate, m) + d[static_cast<std::size_t>(k)] * G1(candidate, m);
              }
              good = std::fabs(sum - x[static_cast<std::size_t>(i)]) < 1e-4;
            }
            if (good) {
              synthesis_ = candidate;
              return true;
            }
          }
    return false;
  }
  struct Synthesis {
    int c0, s0, c1, s1;
  };
  double G0(const Synthesis& s, int m) const {
    const int j = s.c0 - m;
    if (j < 0 || j >= static_cast<int>(high_.size())) return 0;
    return s.s0 * ((m & 1) ? -1.0 : 1.0) * high_[static_cast<std::size_t>(j)];
  }
  double G1(const Synthesis& s, int m) const {
    const int j = s.c1 - m;
    if (j < 0 || j >= static_cast<int>(low_.size())) return 0;
    return s.s1 * ((m & 1) ? -1.0 : 1.0) * low_[static_cast<std::size_t>(j)];
  }

  // Where an extended half's sample k lies among the kept samples: index and sign (0: zero).
  struct Image {
    int index;
    int sign;
  };
  std::vector<std::vector<Tap>> MakePlan(int n) {
    const int nl = (n + 1) / 2;
    const int nh = n / 2;
    std::mt19937 random(static_cast<unsigned>(n));
    std::uniform_real_distribution<double> dist(-1, 1);
    std::vector<double> x(static_cast<std::size_t>(n));
    for (double& v : x) v = dist(random);
    const int reach = static_cast<int>(low_.size() + high_.size()) + 2;
    auto locate = [&](long k, bool highpass, int count) -> Image {
      if (k >= 0 && k < count) return {static_cast<int>(k), 1};
      const double v = Analyse(x, k, highpass);
      if (std::fabs(v) < 1e-9) return {0, 0};
      for (int j = 0; j < count; ++j) {
        const double u = Analyse(x, j, highpass);
        if (std::fabs(u - v) < 1e-9) return {j, 1};
        if (std::fabs(u + v) < 1e-9) return {j, -1};
      }
      return {0, 0};
    };
    std::vector<std::vector<Tap>> plan(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      std::vector<Tap>& taps = plan[static_cast<std::size_t>(i)];
      for (int pass = 0; pass < 2; ++pass) {
        const bool highpass = pass == 1;
        const int count = highpass ? nh : nl;
        for (long k = (i - reach) / 2 - 1; k <= (i + reach) / 2 + 1; ++k) {
          const int m = static_cast<int>(i - 2 * k);
          const double g = highpass ? G1(synthesis_, m) : G0(synthesis_, m);
          if (g == 0) continue;
          if (count == 0) continue;
          const Image at = locate(k, highpass, count);
          if (at.sign == 0) continue;
          const int source = highpass ? nl + at.index : at.index;
          const float weight = static_cast<float>(g * at.sign);
          // A sample met twice at a border stays two taps: summed weights round differently.
          taps.push_back({weight, source});
        }
      }
    }
    return plan;
  }

  std::vector<float> low_, high_;
  bool odd_ = true;
  int lowOffset_ = 0, highOffset_ = 0;
  Synthesis synthesis_{};
  std::vector<std::pair<int, std::vector<std::vector<Tap>>>> plans_;
};

// One dimension of a region: n samples at stride, inverted halves when inv.
void Synthesise(FilterBank& bank, float* line, int n, std::ptrdiff_t stride, bool inv, std::vector<float>& halves,
                std::vector<float>& out) {
  if (n < 1) return;
  const int nl = (n + 1) / 2;
  const int nh = n / 2;
  halves.resize(static_cast<std::size_t>(n));
  out.resize(static_cast<std::size_t>(n));
  // Gather as [lowpass, highpass] whatever their places in the line.
  for (int i = 0; i < n; ++i) {
    int source;
    if (!inv) source = i;
    else source = i < nl ? nh + i : i - nl;
    halves[static_cast<std::size_t>(i)] = line[source * stride];
  }
  const auto& plan = bank.Plan(n);
  for (int i = 0; i < n; ++i) {
    float sum = 0;
    for (const Tap& t : plan[static_cast<std::size_t>(i)]) sum += t.weight * halves[static_cast<std::size_t>(t.source)];
    out[static_cast<std::size_t>(i)] = sum;
  }
  for (int i = 0; i < n; ++i) line[i * stride] = out[static_cast<std::size_t>(i)];
}

}  // namespace

namespace {

// Bytes the inverse transform's plans hold for each pixel of a picture's sides (every region size's
// taps), counted generously.
constexpr std::uint64_t kPlanBytesPerSide = 1024;

// The segments from the start marker to the end marker, as the decoder reads them: a later frame
// header replaces an earlier one. With coefficients, each block is decoded into its array (taken
// from work first); without, each block is passed over to the marker after it, where decoding it
// ends. Every frame header is checked against the budget as it is read.
bool ReadSegments(const unsigned char* data, std::size_t size, Tables& tables, Layout& layout, int& block,
                  std::vector<int>* coefficients, imaging::BudgetHold* work, const imaging::PictureBudget* budget,
                  Fail fail) {
  if (!data || size < 4) return fail("too short");
  Bytes in(data, size);
  unsigned marker = 0;
  in.U16(marker);
  if (marker != kSoi) return fail("no start-of-image marker");
  block = 0;
  for (;;) {
    if (!in.U16(marker)) return fail("missing end-of-image marker");
    if (marker == kEoi) break;
    // A table segment may be longer than its fields: the next segment starts after its length.
    const std::size_t segment = in.at();
    const std::size_t segmentEnd =
        segment + 2 <= size ? segment + ((data[segment] << 8) | data[segment + 1]) : size;
    if (marker == kDtt) {
      if (!ReadTransformTable(in, tables, fail)) return false;
      in.set(std::max(in.at(), segmentEnd));
    } else if (marker == kDqt) {
      if (!ReadQuantisationTable(in, tables, fail)) return false;
      in.set(std::max(in.at(), segmentEnd));
    } else if (marker == kDht) {
      if (!ReadHuffmanTables(in, tables, fail)) return false;
    } else if (marker == kSof) {
      if (!ReadFrame(in, tables, fail)) return false;
      if (budget && !budget->PixelsFit(static_cast<std::uint64_t>(tables.width), static_cast<std::uint64_t>(tables.height)))
        return fail("picture too large");
      if (budget) budget->WillDecode(tables.height, tables.width, 1, 1);
      in.set(std::max(in.at(), segmentEnd));
      layout = BuildLayout(tables.width, tables.height);
    } else if (marker == kCom || marker == kDrt || (marker >= 0xFFA9 && marker <= 0xFFAF)) {
      unsigned length;
      if (!in.U16(length) || length < 2 || in.size() - in.at() < length - 2) return fail("short segment");
      if (marker == kCom) ReadComment(in, length, tables);
      else in.set(in.at() + length - 2);
    } else if (marker == kSob) {
      unsigned length, table;
      if (!in.U16(length) || !in.U8(table)) return fail("short block header");
      if (!tables.haveFrame || !tables.haveQuantisation || !tables.haveTransform) return fail("block before its tables");
      if (block >= 3) return fail("more than three blocks");
      if (table >= 8 || !tables.huffman[table].present) return fail("block names a missing Huffman table");
      BitReader bits(data, size, in.at());
      if (coefficients) {
        std::size_t total = 0;
        for (int b = kBlockFirst[block]; b < kBlockEnd[block]; ++b)
          if (tables.q[b] != 0.0f) total += static_cast<std::size_t>(layout.bands[b].w) * layout.bands[b].h;
        if (work && !work->Grow(total * sizeof(int))) return fail("picture too large");
        coefficients[block].assign(total, 0);
        if (!DecodeBlock(bits, tables.huffman[table], coefficients[block], fail)) return false;
      }
      in.set(bits.SkipToMarker());
      ++block;
    } else {
      return fail("unknown marker");
    }
  }
  if (!tables.haveFrame || block == 0) return fail("no picture data");
  return true;
}

}  // namespace

bool ReadWsqHeader(const unsigned char* data, std::size_t size, WsqPicture& picture) {
  Tables tables;
  Layout layout;
  int blocks = 0;
  if (!ReadSegments(data, size, tables, layout, blocks, nullptr, nullptr, nullptr, Fail{nullptr})) return false;
  picture.width = tables.width;
  picture.height = tables.height;
  picture.ppi = tables.ppi;
  picture.pixels.clear();
  return true;
}

bool DecodeWsq(const unsigned char* data, std::size_t size, WsqPicture& picture, std::string* error,
               imaging::PictureBudget* budget) {
  Fail fail{error};
  Tables tables;
  std::vector<float> image;
  std::vector<int> coefficients[3];
  int block = 0;
  Layout layout;
  imaging::BudgetHold work;
  if (budget) work = imaging::BudgetHold(*budget, 0);
  if (!ReadSegments(data, size, tables, layout, block, coefficients, budget ? &work : nullptr, budget, fail))
    return false;
  if (!tables.haveFrame || block == 0) return fail("no picture data");

  const int width = tables.width;
  const int height = tables.height;
  // The picture in floats, the transform's plans, and the bytes handed back (which stay taken).
  const std::uint64_t pixelCount = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (budget && (!work.Grow(pixelCount * sizeof(float) + kPlanBytesPerSide * static_cast<std::uint64_t>(width + height)) ||
                 !budget->Take(pixelCount)))
    return fail("picture too large");
  image.assign(static_cast<std::size_t>(width) * height, 0.0f);
  // Dequantise into place: p > 0 -> (p - C) Q + Z/2, p < 0 -> (p + C) Q - Z/2.
  for (int b = 0; b < 3; ++b) {
    std::size_t at = 0;
    for (int s = kBlockFirst[b]; s < kBlockEnd[b]; ++s) {
      if (tables.q[s] == 0.0f) continue;
      const Region& r = layout.bands[s];
      for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x) {
          // A quantisation table redefined after a block may name more coded subbands than it holds.
          const int p = at < coefficients[b].size() ? coefficients[b][at] : 0;
          ++at;
          float v = 0;
          if (p > 0) v = (static_cast<float>(p) - tables.binCentre) * tables.q[s] + tables.z[s] / 2.0f;
          else if (p < 0) v = (static_cast<float>(p) + tables.binCentre) * tables.q[s] - tables.z[s] / 2.0f;
          image[static_cast<std::size_t>(r.y + y) * width + r.x + x] = v;
        }
    }
  }

  FilterBank bank;
  if (!bank.Init(tables.low, tables.high)) return fail("filters do not form an invertible pair");
  std::vector<float> halves, out;
  for (auto node = layout.splits.rbegin(); node != layout.splits.rend(); ++node) {
    const Region& r = *node;
    for (int x = 0; x < r.w; ++x)
      Synthesise(bank, &image[static_cast<std::size_t>(r.y) * width + r.x + x], r.h, width, r.invY, halves, out);
    for (int y = 0; y < r.h; ++y)
      Synthesise(bank, &image[static_cast<std::size_t>(r.y + y) * width + r.x], r.w, 1, r.invX, halves, out);
  }

  picture.width = width;
  picture.height = height;
  picture.ppi = tables.ppi;
  picture.pixels.resize(image.size());
  for (std::size_t i = 0; i < image.size(); ++i) {
    const float v = std::floor(image[i] * tables.scale + tables.shift + 0.5f);
    picture.pixels[i] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
  }
  return true;
}

}  // namespace facematch
