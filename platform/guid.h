#pragma once
#include <cstdint>
#include <string>

namespace platform {

struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};
};

// A random (version 4) GUID.
Guid NewGuid();
// 32 upper-case hexadecimal digits, fields in order, no separators.
std::string GuidCompactText(const Guid& g);

}  // namespace platform
