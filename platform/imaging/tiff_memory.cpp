#include "platform/imaging/tiff_memory.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace imaging::detail {

namespace {
// A damaged file must not make libtiff ask for more than this in one piece.
constexpr tmsize_t kMaxSingleAllocation = tmsize_t{1} << 30;
}  // namespace

TiffMemory::TiffMemory(std::span<const std::uint8_t> bytes) : in_(bytes) { Open("rm"); }

TiffMemory::TiffMemory(ByteSink& out) : out_(&out) { Open("wm"); }

TiffMemory::~TiffMemory() { Close(); }

void TiffMemory::Open(const char* mode) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return;
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxSingleAllocation);
  TIFFOpenOptionsSetErrorHandlerExtR(options, &TiffMemory::OnError, this);
  TIFFOpenOptionsSetWarningHandlerExtR(options, &TiffMemory::OnWarning, this);
  tiff_ = TIFFClientOpenExt("memory", mode, this, &Read, &Write, &Seek, &CloseProc, &Size, &Map,
                            &Unmap, options);
  TIFFOpenOptionsFree(options);
}

bool TiffMemory::Close() {
  if (tiff_) {
    TIFFClose(tiff_);
    tiff_ = nullptr;
  }
  return error_.empty();
}

tmsize_t TiffMemory::Read(thandle_t h, void* buffer, tmsize_t size) {
  auto* self = static_cast<TiffMemory*>(h);
  if (self->out_) return 0;
  if (size <= 0 || self->pos_ >= self->in_.size()) return 0;
  const std::uint64_t room = self->in_.size() - self->pos_;
  const std::uint64_t n = std::min<std::uint64_t>(room, static_cast<std::uint64_t>(size));
  std::memcpy(buffer, self->in_.data() + self->pos_, n);
  self->pos_ += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t TiffMemory::Write(thandle_t h, void* buffer, tmsize_t size) {
  auto* self = static_cast<TiffMemory*>(h);
  if (!self->out_ || size < 0) return -1;
  if (!self->out_->WriteAt(self->pos_, buffer, static_cast<std::size_t>(size))) return -1;
  self->pos_ += static_cast<std::uint64_t>(size);
  return size;
}

toff_t TiffMemory::Seek(thandle_t h, toff_t offset, int whence) {
  auto* self = static_cast<TiffMemory*>(h);
  const std::uint64_t size = self->out_ ? self->out_->size() : self->in_.size();
  std::uint64_t base = whence == SEEK_CUR ? self->pos_ : whence == SEEK_END ? size : 0;
  self->pos_ = base + offset;
  return self->pos_;
}

toff_t TiffMemory::Size(thandle_t h) {
  auto* self = static_cast<TiffMemory*>(h);
  return self->out_ ? self->out_->size() : self->in_.size();
}

int TiffMemory::OnError(TIFF*, void* self, const char* module, const char* fmt, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, args);
  auto* me = static_cast<TiffMemory*>(self);
  if (me->error_.empty()) me->error_ = std::string(module ? module : "tiff") + ": " + text;
  return 1;
}

}  // namespace imaging::detail
