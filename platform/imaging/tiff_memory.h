#pragma once
// libtiff over bytes in memory (reading) or a byte sink (writing), with its messages kept to the handle (never the process-wide
// handlers, which other code may have set).
#include <tiffio.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/imaging/byte_sink.h"

namespace imaging::detail {

class TiffMemory {
 public:
  // Reading from bytes the caller keeps alive.
  explicit TiffMemory(std::span<const std::uint8_t> bytes);
  // Writing into out, which the caller keeps alive.
  explicit TiffMemory(ByteSink& out);
  ~TiffMemory();
  TiffMemory(const TiffMemory&) = delete;
  TiffMemory& operator=(const TiffMemory&) = delete;

  TIFF* tiff() const { return tiff_; }
  // Closes the handle (writing flushes the directory); false when libtiff reported an error.
  bool Close();
  const std::string& error() const { return error_; }

 private:
  static tmsize_t Read(thandle_t, void*, tmsize_t);
  static tmsize_t Write(thandle_t, void*, tmsize_t);
  static toff_t Seek(thandle_t, toff_t, int);
  static int CloseProc(thandle_t) { return 0; }
  static toff_t Size(thandle_t);
  static int Map(thandle_t, void**, toff_t*) { return 0; }
  static void Unmap(thandle_t, void*, toff_t) {}
  static int OnError(TIFF*, void* self, const char* module, const char* fmt, va_list args);
  static int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }
  void Open(const char* mode);

  std::span<const std::uint8_t> in_;
  ByteSink* out_ = nullptr;
  std::uint64_t pos_ = 0;
  TIFF* tiff_ = nullptr;
  std::string error_;
};

}  // namespace imaging::detail
