// The loader's decoding worker: one picture read by the loader's readers in a process of its own,
// under limits it sets on itself before it reads a byte of the picture (platform/confined).
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/confined/transfer.h"
#include "recognition/facematch/decode_job.h"
#include "recognition/facematch/image_readers.h"

namespace facematch {

namespace {

namespace confined = platform::confined;

double LoaderNsPerByte(int format, int coding) { return LoaderNsPerPictureByte(format, coding); }

int Refuse(const confined::Channel& channel) {
  channel.Send(LoadResult{});
  return 0;
}

}  // namespace

int LoadJob(std::span<const std::uint8_t> requestBytes, std::vector<confined::UniqueFd>& fds,
            const confined::Channel& channel) {
  LoadRequest request;
  if (requestBytes.size() != sizeof request || fds.size() != 1) return 2;
  std::memcpy(&request, requestBytes.data(), sizeof request);
  const int input = fds[0].get();
  struct stat st {};
  if (::fstat(input, &st) != 0 || st.st_size < 8) return Refuse(channel);
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  unsigned char head[8];
  if (::pread(input, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return Refuse(channel);
  confined::PictureTime time(kLoaderTimes, size, FormatOfHead(head), &LoaderNsPerByte);

  imaging::PictureBudget budget = LoaderBudget(request.wantPixels != 0);
  const void* bytes = nullptr;
  if (!request.fromFile) {
    // The copy of the caller's bytes is this call's memory.
    if (size > static_cast<std::uint64_t>(INT32_MAX) || !budget.Take(size)) return Refuse(channel);
    bytes = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, input, 0);
    if (bytes == MAP_FAILED) return Refuse(channel);
  }
  if (!time.Start() || !confined::LimitAddressSpace(budget.left() + kWorkerSlackBytes))
    return Refuse(channel);
  budget.WatchSizes(&confined::PictureTime::Said, &time);

  LoadResult result;
  unsigned char* pixels = nullptr;
  unsigned char** wanted = request.wantPixels ? &pixels : nullptr;
  if (request.fromFile) {
    // The readers open files by name: this one names the descriptor the caller opened.
    const std::string path = "/proc/self/fd/" + std::to_string(input);
    result.format = LoadFileHere(path.c_str(), wanted, &result.width, &result.height, &result.mode, &result.dpi,
                                 request.requestedMode, budget);
  } else {
    result.format = LoadMemoryHere(wanted, &result.width, &result.height, &result.mode, &result.dpi,
                                   request.requestedMode, bytes, static_cast<int>(size), budget);
  }
  if (result.format == kFormatNone) return Refuse(channel);
  if (!channel.Send(result)) return 1;
  if (!pixels) return 0;
  const std::size_t pixelBytes = std::size_t(result.width) * std::size_t(result.height) * BytesPerPixel(result.mode);
  return confined::OfferBytes(channel, pixels, pixelBytes) ? 0 : 1;
}

}  // namespace facematch
