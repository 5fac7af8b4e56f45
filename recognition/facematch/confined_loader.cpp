// load_image_file and load_image_memory as the library's callers see them: the loader's readers
// run in a worker process (facedecode, beside the library or program that holds this code) under
// hard limits on its memory and processor time, and the pixels are copied out of it by the system
// (platform/confined/transfer.h) into a buffer released by free_image like any other of the
// loader's.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/confined/fork_server.h"
#include "platform/confined/shared_block.h"
#include "platform/confined/transfer.h"
#include "platform/file_system.h"
#include "platform/module_dir.h"
#include "recognition/facematch/decode_job.h"
#include "recognition/facematch/image_loader.h"
#include "recognition/facematch/image_readers.h"

namespace facematch {

namespace {

namespace confined = platform::confined;

// A stuck worker (one that neither works nor ends) is given up after this; its processor-time
// limit ends any worker that works.
constexpr int kWorkerWallMs = 5 * 60 * 1000;

// One worker server for the library (or program) that holds this code, ended with it.
confined::ForkServer& Server() {
  static confined::ForkServer server(platform::ModuleDirectoryOf(reinterpret_cast<const void*>(&Server)) +
                                     "/facedecode");
  return server;
}

int Failed(const PictureOutputs& out) {
  free_image(out.pixels);
  *out.width = 0;
  *out.height = 0;
  return kFormatNone;
}

bool ModeKnown(int mode) {
  return mode == kModeRgb || mode == kModeGreen || mode == kModeGrey || mode == kModePremultiplied ||
         mode == kModeBgra;
}

int Load(confined::UniqueFd input, bool fromFile, const PictureOutputs& out, int requestedMode) {
  free_image(out.pixels);
  LoadRequest request;
  request.fromFile = fromFile;
  request.wantPixels = out.pixels != nullptr;
  request.requestedMode = requestedMode;
  const int fd = input.get();
  confined::Channel channel = Server().Start(&request, sizeof request, std::span<const int>(&fd, 1), nullptr);
  input.Reset();
  if (!channel) return Failed(out);
  LoadResult result;
  bool answered = false, received = false;
  void* pixels = nullptr;
  const confined::JobEnd end = confined::RunJob(
      channel, kWorkerWallMs, [&](const std::vector<std::uint8_t>& message, std::vector<confined::UniqueFd>&) {
        if (confined::KindOf(message) == kLoadResultKind) {
          if (answered || !confined::ReadMessage(message, result)) return false;
          answered = true;
          return true;
        }
        // The pixels: what the worker says of them is checked as any outside input is, a worker
        // being only as sound as the picture it read.
        if (confined::KindOf(message) != confined::kOfferKind || !answered || received || !out.pixels ||
            !ModeKnown(result.mode) || !PixelsFit(result.width, result.height, result.mode))
          return false;
        const std::uint64_t bytes = std::uint64_t(result.width) * std::uint64_t(result.height) * BytesPerPixel(result.mode);
        pixels = confined::AllocatePicture(static_cast<std::size_t>(bytes));
        received = pixels && confined::TakeOffer(channel, message, pixels, static_cast<std::size_t>(bytes));
        return received;
      });
  const bool picture = result.format > kFormatNone && result.format <= kFormatJ2k;
  if (end.how != confined::JobEnd::How::kEnded || end.Signalled() || !answered || !picture ||
      (out.pixels && !received)) {
    std::free(pixels);
    return Failed(out);
  }
  if (out.pixels) *out.pixels = static_cast<unsigned char*>(pixels);
  *out.width = result.width;
  *out.height = result.height;
  *out.mode = result.mode;
  *out.dpi = result.dpi;
  return result.format;
}

}  // namespace

int load_image_file(const char* path, unsigned char** pixels, int* width, int* height, int* colourMode, int* dpi,
                    int requestedMode) {
  if (!width || !height || !colourMode || !dpi) return kFormatNone;
  const PictureOutputs out{pixels, width, height, colourMode, dpi};
  if (!path) return Failed(out);
  // Only a regular file: a FIFO, a device or a folder is refused at once, never waited on.
  confined::UniqueFd file(platform::OpenRegularFile(path));
  if (!file) return Failed(out);
  return Load(std::move(file), true, out, requestedMode);
}

int load_image_memory(unsigned char** pixels, int* width, int* height, int* colourMode, int* dpi, int requestedMode,
                      const void* data, int length) {
  if (!width || !height || !colourMode || !dpi) return kFormatNone;
  const PictureOutputs out{pixels, width, height, colourMode, dpi};
  if (!data || length <= 8) return Failed(out);
  confined::UniqueFd copy = confined::SealedCopy(data, static_cast<std::size_t>(length));
  if (!copy) return Failed(out);
  return Load(std::move(copy), false, out, requestedMode);
}

}  // namespace facematch
