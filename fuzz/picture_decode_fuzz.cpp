#include <climits>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/imaging/image_kit.h"
#include "platform/imaging/picture_bounds.h"
#include "recognition/pixcodec/codec.h"

// Any bytes through the shared header check, the image kit's decoders in both output forms and
// pixcodec's: a picture of consistent size or a refusal, never a read or write outside a buffer.
// Run with libFuzzer's memory limits: a header that makes a decoder ask for more than its reader's
// bound (1 GiB for one picture) shows as a finding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 22)) return 0;
  const std::span<const std::uint8_t> bytes(data, size);
  imaging::PictureHeader header;
  const imaging::HeaderCheck check = imaging::CheckPictureBytes(bytes, imaging::kKitBound, &header);
  // Pictures within the bound that only declare a large size are decoded slowly, not wrongly, and
  // would only time out; what a small header may cost beyond its count is what is looked for.
  if (check == imaging::HeaderCheck::kFits && header.width * header.height > (1u << 22)) return 0;
  for (imaging::Channels channels : {imaging::Channels::kBgr, imaging::Channels::kAsStored}) {
    imaging::Image image;
    if (!imaging::Decode(bytes, image, channels)) continue;
    if (check != imaging::HeaderCheck::kFits || image.empty() ||
        image.pixels.size() != image.stride() * static_cast<std::size_t>(image.height))
      std::abort();
  }
  imaging::ReadDensity(bytes);
  if (size > 0) {
    im_image out{nullptr, YQ_BGR, 0, 0};
    if (pixcodec::Decode(data, static_cast<int>(size), &out) == IM_OK) {
      if (check != imaging::HeaderCheck::kFits || !out.data) std::abort();
      pixcodec::Free(out.data);
    }
  }
  return 0;
}
