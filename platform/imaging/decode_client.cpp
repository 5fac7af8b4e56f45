// The kit's decoding as its callers see it: each picture is decoded by the kit's readers in a
// worker process (kitdecode, beside the library or program that holds this code) under hard
// limits on its memory and processor time, and comes back in shared memory without a copy. The
// caller's budget is kept as if the readers ran here: the input is held while the worker runs,
// the worker decodes within what is left, the caller's follow-on is asked what it will take, and
// the picture is held once it is back.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <climits>
#include <csignal>
#include <cstring>
#include <memory>

#include "platform/confined/fork_server.h"
#include "platform/confined/shared_block.h"
#include "platform/confined/transfer.h"
#include "platform/file_system.h"
#include "platform/imaging/decode_job.h"
#include "platform/imaging/decoders.h"
#include "platform/imaging/mat_blocks.h"
#include "platform/imaging/picture_mat.h"
#include "platform/module_dir.h"

namespace imaging {

namespace {

namespace confined = platform::confined;
using detail::Fail;

// A stuck worker (one that neither works nor ends) is given up after this; its processor-time
// limit ends any worker that works.
constexpr int kWorkerWallMs = 5 * 60 * 1000;

// One worker server for the library (or program) that holds this code; it ends with the library:
// its channel closes when the library is unloaded or the process ends.
confined::ForkServer& Server() {
  static confined::ForkServer server(platform::ModuleDirectoryOf(reinterpret_cast<const void*>(&Server)) +
                                     "/kitdecode");
  return server;
}

std::string WhyEnded(const confined::JobEnd& end, const char* tag) {
  if (end.how == confined::JobEnd::How::kTimedOut) return std::string(tag) + ": decoding stalled";
  if (end.Signalled()) {
    const int signal = end.Signal();
    if (signal == SIGKILL || signal == SIGXCPU) return std::string(tag) + ": decoding takes too long";
    return std::string(tag) + ": decoder failed (signal " + std::to_string(signal) + ")";
  }
  return std::string(tag) + ": decoder failed";
}

// Runs one decode in the worker: input is the picture's descriptor (a sealed copy, or the file).
bool RunWorker(detail::KitOperation operation, Channels channels, confined::UniqueFd input, Format format,
               PictureBudget& budget, MatPicture& out, std::string* error) {
  const char* tag = detail::FormatTag(format);
  detail::KitRequest request;
  request.operation = operation;
  request.channels = static_cast<std::uint8_t>(channels);
  request.format = static_cast<std::int32_t>(format);
  request.maxPixels = budget.maxPixels();
  request.bytesLeft = budget.left();
  std::string why;
  const int fd = input.get();
  confined::Channel channel = Server().Start(&request, sizeof request, std::span<const int>(&fd, 1), &why);
  input.Reset();
  if (!channel) return Fail(error, std::string(tag) + ": no decoder: " + why);
  detail::KitResult result;
  bool answered = false, received = false;
  BudgetHold hold;
  void* memory = nullptr;
  const confined::JobEnd end = confined::RunJob(
      channel, kWorkerWallMs, [&](const std::vector<std::uint8_t>& message, std::vector<confined::UniqueFd>&) {
        switch (confined::KindOf(message)) {
          case detail::kAskKind: {
            detail::KitAsk ask;
            if (!confined::ReadMessage(message, ask)) return false;
            // The caller's follow-on, and what receiving the picture holds twice at once.
            const std::uint64_t picture = std::uint64_t(std::max(ask.rows, 0)) * std::uint64_t(std::max(ask.cols, 0)) *
                                          CV_ELEM_SIZE(ask.type);
            return channel.Send(detail::KitAnswer{
                detail::kAnswerKind, budget.AfterDecode(ask.rows, ask.cols, ask.type) +
                                         std::min(picture, confined::kTransferPiece)});
          }
          case detail::kResultKind:
            if (answered || !confined::ReadMessage(message, result)) return false;
            answered = true;
            return true;
          case confined::kOfferKind: {
            // What the worker says is checked as any outside input is, a worker being only as
            // sound as the picture it read.
            const bool colourOnly = operation == detail::KitOperation::kLikeOpenCvColour;
            const bool typeOk =
                result.type == CV_8UC3 || (!colourOnly && (result.type == CV_8UC1 || result.type == CV_8UC4));
            if (!answered || received || !result.ok || !typeOk || result.rows <= 0 || result.cols <= 0 ||
                !budget.PixelsFit(result.cols, result.rows) || result.format <= static_cast<int>(Format::kUnknown) ||
                result.format > static_cast<int>(Format::kSunRaster))
              return false;
            const std::uint64_t bytes = std::uint64_t(result.rows) * result.cols * CV_ELEM_SIZE(result.type);
            hold = BudgetHold(budget, bytes);
            if (!hold || !(memory = confined::AllocatePicture(bytes))) return false;
            received = confined::TakeOffer(channel, message, memory, bytes);
            return received;
          }
          default: return false;
        }
      });
  if (end.how != confined::JobEnd::How::kEnded || end.Signalled() || !answered || (result.ok && !received)) {
    std::free(memory);
    if (answered && result.ok && !hold) return Fail(error, std::string(tag) + ": picture too large");
    return Fail(error, answered && result.ok ? std::string(tag) + ": picture lost on its way back" : WhyEnded(end, tag));
  }
  result.error[sizeof result.error - 1] = '\0';
  if (!result.ok) return Fail(error, result.error[0] ? result.error : "not a picture");
  out.pixels = detail::MatOverPicture(memory, result.rows, result.cols, result.type);
  out.hold = std::move(hold);
  out.density = {result.densityX, result.densityY};
  out.bilevel = result.bilevel != 0;
  out.format = static_cast<Format>(result.format);
  return true;
}

bool FromBytes(detail::KitOperation operation, std::span<const std::uint8_t> bytes, Channels channels,
               PictureBudget& budget, MatPicture& out, std::string* error) {
  out = MatPicture{};
  const Format format = SniffFormat(bytes);
  if (format == Format::kUnknown || (operation == detail::KitOperation::kLikeOpenCvColour &&
                                     (format == Format::kGif || format == Format::kPgx)))
    return Fail(error, "not a picture this kit reads");
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return Fail(error, "picture file too large");
  // The worker's copy of the bytes is held until it is done.
  BudgetHold input(budget, bytes.size());
  if (!input) return Fail(error, std::string(detail::FormatTag(format)) + ": picture too large");
  confined::UniqueFd copy = confined::SealedCopy(bytes.data(), bytes.size());
  if (!copy) return Fail(error, std::string(detail::FormatTag(format)) + ": no memory for the picture");
  return RunWorker(operation, channels, std::move(copy), format, budget, out, error);
}

bool FromFile(detail::KitOperation operation, const std::string& path, Channels channels, PictureBudget& budget,
              MatPicture& out, std::string* error) {
  out = MatPicture{};
  std::uint64_t size = 0;
  confined::UniqueFd file(platform::OpenRegularFile(path, &size));
  if (!file) return Fail(error, errno == EINVAL ? path + " is not a file" : "cannot read " + path);
  if (size == 0) return Fail(error, "not a picture this kit reads");
  if (size > static_cast<std::uint64_t>(INT_MAX)) return Fail(error, "picture file too large");
  std::uint8_t head[16] = {};
  const ssize_t got = ::pread(file.get(), head, sizeof head, 0);
  const Format format = SniffFormat(std::span<const std::uint8_t>(head, got > 0 ? static_cast<std::size_t>(got) : 0));
  if (format == Format::kUnknown || (operation == detail::KitOperation::kLikeOpenCvColour &&
                                     (format == Format::kGif || format == Format::kPgx)))
    return Fail(error, "not a picture this kit reads");
  // The file's bytes are mapped by the worker and held until it is done.
  BudgetHold input(budget, size);
  if (!input) return Fail(error, std::string(detail::FormatTag(format)) + ": picture too large");
  return RunWorker(operation, channels, std::move(file), format, budget, out, error);
}

}  // namespace

bool DecodeToMat(std::span<const std::uint8_t> bytes, Channels channels, PictureBudget& budget, MatPicture& out,
                 std::string* error) {
  return FromBytes(detail::KitOperation::kToMat, bytes, channels, budget, out, error);
}

bool DecodeFileToMat(const std::string& path, Channels channels, PictureBudget& budget, MatPicture& out,
                     std::string* error) {
  return FromFile(detail::KitOperation::kToMat, path, channels, budget, out, error);
}

bool DecodeLikeOpenCvColour(std::span<const std::uint8_t> bytes, PictureBudget& budget, MatPicture& out,
                            std::string* error) {
  return FromBytes(detail::KitOperation::kLikeOpenCvColour, bytes, Channels::kBgr, budget, out, error);
}

bool DecodeFileLikeOpenCvColour(const std::string& path, PictureBudget& budget, MatPicture& out, std::string* error) {
  return FromFile(detail::KitOperation::kLikeOpenCvColour, path, Channels::kBgr, budget, out, error);
}

void* TakePixels(MatPicture& picture) {
  void* pixels = detail::TakeMemory(picture.pixels);
  if (pixels) picture = MatPicture{};
  return pixels;
}

}  // namespace imaging
