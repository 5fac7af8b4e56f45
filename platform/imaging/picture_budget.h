#pragma once
// What one call that reads pictures may hold at once: the pictures it keeps and what a decoding
// library holds while it works. Every reader asks here before its library allocates for a picture,
// with the numbers the library itself read from the header (its size, components and coding
// parameters), and hands back what it no longer holds; a picture that cannot fit is refused before
// anything is allocated for it. One budget serves a whole call, however many pictures it reads.
//
//   imaging::PictureBudget budget = imaging::kKitBudget;   // a copy per call
//   imaging::BudgetHold work(budget, decoderBytes + outputBytes);
//   if (!work) return refuse("picture too large");
//   ... decode ...
//   work.Shrink(outputBytes);   // the decoder's own buffers are gone; the picture stays
//
// What a caller does with a picture once it is decoded (its own copy, a conversion) is counted
// with the picture too: the reader adds AfterDecode() for the picture it is about to make, so a
// picture whose copy cannot fit is refused before it is decoded, not after.
#include <cstdint>
#include <utility>

namespace imaging {

class PictureBudget {
 public:
  constexpr PictureBudget(std::uint64_t maxPixels, std::uint64_t maxBytes)
      : maxPixels_(maxPixels), maxBytes_(maxBytes) {}

  // The largest picture (width times height) any reader of this call decodes.
  std::uint64_t maxPixels() const { return maxPixels_; }
  std::uint64_t maxBytes() const { return maxBytes_; }
  std::uint64_t left() const { return maxBytes_ - taken_; }
  bool PixelsFit(std::uint64_t width, std::uint64_t height) const {
    return width != 0 && height != 0 && width <= maxPixels_ && height <= maxPixels_ / width;
  }

  // What the caller will take once a picture of rows x cols of an OpenCV matrix type (CV_8UC3, ...)
  // is decoded: readers take it with the picture and give it back as they finish, for the caller
  // to take.
  using FollowOn = std::uint64_t (*)(const void* context, int rows, int cols, int type);
  std::uint64_t AfterDecode(int rows, int cols, int type) const {
    // OpenCV's type: channels above the low three bits, the sample's depth in them. A reader that
    // said what it decodes (as stored) has said it.
    static constexpr int kSampleBytes[8] = {1, 1, 2, 2, 4, 4, 8, 2};
    if (!said_) WillDecode(rows, cols, ((type >> 3) & 511) + 1, kSampleBytes[type & 7]);
    return followOn_ ? followOn_(followOnContext_, rows, cols, type) : 0;
  }

  // Every reader says what it is about to decode, once it knows and before its decoder starts:
  // the rows x cols of the picture it hands out, of that many channels of samples of that many
  // bytes as the file stores them (AfterDecode says its picture's own, where the reader said
  // nothing), and, where the format's codings differ much in what they cost (TIFF's
  // compressions), the coding (SayCoding, first). A process that decodes pictures from outside
  // sets its limits from it.
  using SizeWatch = void (*)(void* context, int rows, int cols, int channels, int sampleBytes, int coding);
  void WatchSizes(SizeWatch watch, void* context) {
    watch_ = watch;
    watchContext_ = context;
  }
  void SayCoding(int coding) { coding_ = coding; }
  void WillDecode(int rows, int cols, int channels, int sampleBytes) const {
    said_ = true;
    if (watch_) watch_(watchContext_, rows, cols, channels, sampleBytes, coding_);
  }

  // Takes bytes from what is left; false, taking nothing, when they do not fit.
  bool Take(std::uint64_t bytes) {
    if (bytes > left()) return false;
    taken_ += bytes;
    return true;
  }
  void Give(std::uint64_t bytes) { taken_ -= bytes < taken_ ? bytes : taken_; }

 private:
  friend class FollowOnScope;
  std::uint64_t maxPixels_;
  std::uint64_t maxBytes_;
  std::uint64_t taken_ = 0;
  FollowOn followOn_ = nullptr;
  const void* followOnContext_ = nullptr;
  SizeWatch watch_ = nullptr;
  void* watchContext_ = nullptr;
  int coding_ = 0;  // 0: not said
  mutable bool said_ = false;
};

// Sets what the caller takes after a decode for as long as the scope lives; the one it replaces
// (an outer caller's) is back afterwards, and a follow-on may ask it through outer().
class FollowOnScope {
 public:
  FollowOnScope(PictureBudget& budget, PictureBudget::FollowOn followOn, const void* context)
      : budget_(budget), outer_(budget.followOn_), outerContext_(budget.followOnContext_) {
    budget.followOn_ = followOn;
    budget.followOnContext_ = context;
  }
  ~FollowOnScope() {
    budget_.followOn_ = outer_;
    budget_.followOnContext_ = outerContext_;
  }
  FollowOnScope(const FollowOnScope&) = delete;
  FollowOnScope& operator=(const FollowOnScope&) = delete;

  // What the replaced follow-on takes for a picture of that size and type.
  std::uint64_t outer(int rows, int cols, int type) const {
    return outer_ ? outer_(outerContext_, rows, cols, type) : 0;
  }

 private:
  PictureBudget& budget_;
  PictureBudget::FollowOn outer_;
  const void* outerContext_;
};

// The image kit and pixcodec: pictures of up to 2^28 pixels, and 1 GiB for one call.
inline constexpr PictureBudget kKitBudget{std::uint64_t{1} << 28, std::uint64_t{1} << 30};

// Bytes taken from a budget for as long as the hold lives (or until Release).
class BudgetHold {
 public:
  BudgetHold() = default;
  BudgetHold(PictureBudget& budget, std::uint64_t bytes) {
    if (budget.Take(bytes)) budget_ = &budget, bytes_ = bytes;
  }
  ~BudgetHold() { Release(); }
  BudgetHold(BudgetHold&& other) noexcept
      : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
  BudgetHold& operator=(BudgetHold&& other) noexcept {
    if (this != &other) {
      Release();
      budget_ = std::exchange(other.budget_, nullptr);
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }
  BudgetHold(const BudgetHold&) = delete;
  BudgetHold& operator=(const BudgetHold&) = delete;

  // False when the bytes did not fit (nothing is held then).
  explicit operator bool() const { return budget_ != nullptr; }
  std::uint64_t bytes() const { return bytes_; }

  // Holds more; false, holding what it held, when the rest does not fit.
  bool Grow(std::uint64_t more) {
    if (!budget_ || !budget_->Take(more)) return false;
    bytes_ += more;
    return true;
  }
  // Keeps only bytes of what is held (what the caller goes on holding).
  void Shrink(std::uint64_t bytes) {
    if (!budget_ || bytes >= bytes_) return;
    budget_->Give(bytes_ - bytes);
    bytes_ = bytes;
  }
  void Release() {
    if (budget_) budget_->Give(bytes_);
    budget_ = nullptr;
    bytes_ = 0;
  }

 private:
  PictureBudget* budget_ = nullptr;
  std::uint64_t bytes_ = 0;
};

}  // namespace imaging
