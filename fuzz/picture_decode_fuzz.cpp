#include <climits>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/imaging/decoders.h"
#include "platform/imaging/image_kit.h"
#include "platform/imaging/picture_mat.h"

// Any bytes through the image kit's readers (as its decoding worker runs them) in both output forms
// and pixcodec's (the kit's reading as OpenCV would), each within a small budget of its own: a picture of consistent size or a
// refusal, never a read or write outside a buffer. Run with libFuzzer's malloc limit a little above
// the budget: a reader whose library asks for more than it took from the budget shows as a finding,
// and pictures that fit the budget decode within the time limit.
namespace {
constexpr imaging::PictureBudget kFuzzBudget{std::uint64_t{1} << 22, std::uint64_t{96} << 20};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 22)) return 0;
  const std::span<const std::uint8_t> bytes(data, size);
  for (imaging::Channels channels : {imaging::Channels::kBgr, imaging::Channels::kAsStored}) {
    imaging::PictureBudget budget = kFuzzBudget;
    imaging::MatPicture picture;
    if (!imaging::detail::DecodeToMatHere(bytes, channels, budget, picture, nullptr)) continue;
    const cv::Mat& m = picture.pixels;
    if (m.empty() || m.depth() != CV_8U || !m.isContinuous() ||
        picture.hold.bytes() < m.total() * m.elemSize() ||
        (channels == imaging::Channels::kBgr && m.channels() != 3))
      std::abort();
  }
  {
    imaging::PictureBudget budget = kFuzzBudget;
    imaging::MatPicture picture;
    if (imaging::detail::DecodeLikeOpenCvColourHere(bytes, budget, picture, nullptr) &&
        (picture.pixels.type() != CV_8UC3 || picture.hold.bytes() < picture.pixels.total() * 3))
      std::abort();
  }
  imaging::ReadDensity(bytes);
  return 0;
}
