#pragma once
// Watermarks: text and picture items drawn onto preview frames and file captures. The list
// belongs to the caller, who holds the lock that guards it while the items are drawn.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "camera/core/capturekit.h"

namespace capturekit {

// What an item drew last, kept between frames and drawn again while nothing it depends on (its
// settings, its text, the target's size, its picture file) has changed. A copy starts empty.
class WatermarkRaster {
 public:
  struct State;
  WatermarkRaster();
  ~WatermarkRaster();
  WatermarkRaster(const WatermarkRaster&);
  WatermarkRaster& operator=(const WatermarkRaster&);
  WatermarkRaster(WatermarkRaster&&) noexcept;
  WatermarkRaster& operator=(WatermarkRaster&&) noexcept;

  State& state();
  // Pixels kept for this item (the drawn part and the picture file's content), for tests.
  size_t kept_pixels() const;

 private:
  std::unique_ptr<State> state_;
};

struct WatermarkItem {
  int kind = 0;  // 0 date and time, 1 picture counter, 2 fixed text, 3 and above picture
  WatermarkInfo info{};
  WatermarkRaster raster{};
};

// The text an item of kind 0, 1 or 2 draws (ANSI code page).
std::string WatermarkText(const WatermarkItem& item, int counter);
// The whole rasterised item before placing: 4 channels, alpha set; empty when it draws nothing.
cv::Mat RenderWatermark(const WatermarkItem& item, int counter);
// Top-left corner of a w x h item in a fw x fh target; false when the item is not placed.
bool PlaceWatermark(const WatermarkInfo& info, int w, int h, int fw, int fh, int& x, int& y);
// Blends a 3- or 4-channel watermark into a 1-, 3- or 4-channel target at (x, y).
void BlendWatermark(cv::Mat& target, const cv::Mat& mark, int x, int y);

// Draws every item onto target, in list order, counter being the picture counter that kind-1
// items show. held is the caller's hold on the lock that guards items. Only the part of an item
// that falls on the target is made, so an item costs at most about the target's own size. Text
// kinds need a target; picture kinds are skipped without one.
void DrawWatermarks(std::vector<WatermarkItem>& items, int counter, cv::Mat* target,
                    const std::unique_lock<std::recursive_mutex>& held);

// The temporary name a QR item gets: the same for every QR item, ending in ".png".
std::string QrTemporaryName();

// How many times picture files were read for watermarks since the process started.
long WatermarkPictureReads();

}  // namespace capturekit
