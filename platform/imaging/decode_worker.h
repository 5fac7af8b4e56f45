#pragma once
// The job of the kit's decoding worker (kitdecode), and what it allows itself beside the caller's
// budget: the heap's and libraries' own small allocations that no reader counts.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/confined/channel.h"

namespace imaging::detail {

inline constexpr std::uint64_t kWorkerSlackBytes = std::uint64_t{64} << 20;

// Decodes a small picture of every format the kit reads itself once, before the server forks its
// first worker: what the libraries set up on their first use is then set up once, not in every
// worker. WarmUpCvDecoders does the same for the formats OpenCV reads, once its codecs are loaded.
void WarmUpKitDecoders();
void WarmUpCvDecoders();
// The server's hooks: before a worker is forked for a picture that OpenCV's codecs read, and once
// the server is idle, the codecs are loaded (opencv_codecs.h).
bool BeforeKitWorker(std::span<const std::uint8_t> request);
void WhenKitServerIdle();

int KitDecodeJob(std::span<const std::uint8_t> request, std::vector<platform::confined::UniqueFd>& fds,
                 const platform::confined::Channel& channel);

}  // namespace imaging::detail
