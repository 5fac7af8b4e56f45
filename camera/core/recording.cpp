#include "camera/core/recording.h"

#include "camera/core/kc_codes.h"

namespace capturekit {

std::string WriterFileName(const std::string& path) {
  std::string file;
  for (size_t i = 0; i < path.size(); ++i) {
    file += path[i];
    if (path[i] == '\\' && i + 1 < path.size() && path[i + 1] == '\\') ++i;
  }
  // The writer counts UTF-16 units: one a character, two beyond the basic plane.
  size_t units = 0;
  for (unsigned char c : file) {
    if ((c & 0xC0) != 0x80) ++units;
    if (c >= 0xF0) ++units;
  }
  return units > kMaxWriterPath ? std::string() : file;
}

}  // namespace capturekit
