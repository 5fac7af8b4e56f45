// The kit's decoding worker: one picture decoded by the kit's readers in a process of its own,
// under limits it sets on itself before it reads a byte of the picture (platform/confined).
#include "platform/imaging/decode_worker.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "platform/confined/worker_limits.h"
#include "platform/imaging/decode_job.h"
#include "platform/imaging/decode_times.h"
#include "platform/imaging/decoders.h"
#include "platform/imaging/mat_blocks.h"

namespace imaging::detail {

namespace {

namespace confined = platform::confined;

struct Worker {
  const confined::Channel* channel = nullptr;
  Format format = Format::kUnknown;
  std::uint64_t inputBytes = 0;
  double allowed = 0;  // the processor-time limit set so far
};

// What the caller takes of the picture once decoded, answered by the caller itself.
std::uint64_t AskCaller(const void* context, int rows, int cols, int type) {
  const auto& w = *static_cast<const Worker*>(context);
  if (!w.channel->Send(KitAsk{kAskKind, rows, cols, type})) ::_exit(1);
  std::vector<std::uint8_t> message;
  KitAnswer answer;
  if (w.channel->Receive(message, nullptr, -1) != confined::Channel::Got::kMessage ||
      confined::KindOf(message) != kAnswerKind || !confined::ReadMessage(message, answer))
    ::_exit(1);  // the caller is gone
  return answer.bytes;
}

// The picture's size is known: its decoder may take what an ordinary picture of that size takes.
void SizeKnown(void* context, int rows, int cols, int channels, int sampleBytes) {
  auto& w = *static_cast<Worker*>(context);
  const std::uint64_t bytes = std::uint64_t(std::max(rows, 0)) * std::uint64_t(std::max(cols, 0)) *
                              std::uint64_t(std::max(channels, 1)) * std::uint64_t(std::max(sampleBytes, 1));
  const double allowed = kKitTimes.Picture(w.inputBytes, KitNsPerPictureByte(w.format), bytes);
  if (allowed <= w.allowed) return;
  w.allowed = allowed;
  if (!confined::LimitProcessorTime(allowed)) ::_exit(1);
}

void Answer(const confined::Channel& channel, KitResult& result, int fd = -1) {
  if (fd >= 0) channel.Send(result, std::span<const int>(&fd, 1));
  else channel.Send(result);
}

void Refuse(const confined::Channel& channel, const std::string& error) {
  KitResult result;
  std::snprintf(result.error, sizeof result.error, "%s", error.c_str());
  Answer(channel, result);
}

}  // namespace

void WarmUpKitDecoders() {
  cv::setNumThreads(0);  // the server forks: it must stay one thread
  Image picture;
  picture.width = picture.height = 64;
  picture.channels = 3;
  picture.pixels.assign(64 * 64 * 3, 0);
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = static_cast<std::uint8_t>(i * 7);
  std::vector<std::vector<std::uint8_t>> samples;
  for (Format format : {Format::kBmp, Format::kJpeg, Format::kPng, Format::kGif, Format::kTiff, Format::kJ2k}) {
    std::vector<std::uint8_t> bytes;
    if (Encode(picture, format, bytes)) samples.push_back(std::move(bytes));
  }
  const cv::Mat colour(64, 64, CV_8UC3, picture.pixels.data());
  for (const char* extension : {".jp2", ".ppm", ".ras"}) {
    std::vector<std::uint8_t> bytes;
    try {
      if (cv::imencode(extension, colour, bytes)) samples.push_back(std::move(bytes));
    } catch (const cv::Exception&) {
    }
  }
  for (const auto& bytes : samples) {
    for (Channels channels : {Channels::kBgr, Channels::kAsStored}) {
      PictureBudget budget = kKitBudget;
      MatPicture out;
      DecodeToMatHere(bytes, channels, budget, out, nullptr);
    }
  }
}

int KitDecodeJob(std::span<const std::uint8_t> requestBytes, std::vector<confined::UniqueFd>& fds,
                 const confined::Channel& channel) {
  KitRequest request;
  if (requestBytes.size() != sizeof request || fds.size() != 1) return 2;
  std::memcpy(&request, requestBytes.data(), sizeof request);
  // One thread, and every large matrix in a block the caller can map.
  cv::setNumThreads(0);
  cv::Mat::setDefaultAllocator(SharedMatAllocator());

  struct stat st {};
  if (::fstat(fds[0].get(), &st) != 0 || st.st_size <= 0) return Refuse(channel, "picture file unreadable"), 0;
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fds[0].get(), 0);
  if (mapped == MAP_FAILED) return Refuse(channel, "picture file unreadable"), 0;
  fds.clear();
  const Bytes bytes(static_cast<const std::uint8_t*>(mapped), size);

  Worker worker{&channel, SniffFormat(bytes), size, 0};
  worker.allowed = kKitTimes.Header(size);
  if (!confined::LimitProcessorTime(worker.allowed) || !confined::LimitAddressSpace(request.bytesLeft + kWorkerSlackBytes))
    return Refuse(channel, "cannot limit the picture's decoder"), 0;

  PictureBudget budget(request.maxPixels, request.bytesLeft);
  budget.WatchSizes(&SizeKnown, &worker);
  const FollowOnScope caller(budget, &AskCaller, &worker);
  MatPicture picture;
  std::string error;
  const bool ok = request.operation == KitOperation::kLikeOpenCvColour
                      ? DecodeLikeOpenCvColourHere(bytes, budget, picture, &error)
                      : DecodeToMatHere(bytes, static_cast<Channels>(request.channels), budget, picture, &error);
  if (!ok) return Refuse(channel, error.empty() ? "not a picture" : error), 0;
  BlockPlace place;
  if (!PlaceInBlock(picture.pixels, place)) return Refuse(channel, std::string(FormatTag(picture.format)) + ": picture too large"), 0;
  KitResult result;
  result.ok = 1;
  result.bilevel = picture.bilevel;
  result.format = static_cast<std::int32_t>(picture.format);
  result.densityX = picture.density.x;
  result.densityY = picture.density.y;
  result.rows = picture.pixels.rows;
  result.cols = picture.pixels.cols;
  result.type = picture.pixels.type();
  result.step = picture.pixels.step[0];
  result.offset = place.offset;
  result.blockBytes = place.blockBytes;
  Answer(channel, result, place.fd);
  return 0;
}

}  // namespace imaging::detail
