/*
 * Draws 16 random bytes, four at a time, copies them into the fields in host byte order and
 * formats GUIDs as text.
 */
#include "platform/guid.h"

#include <cstdio>
#include <cstring>
#include <random>

namespace platform {

Guid NewGuid() {
  thread_local std::random_device rd;
  uint8_t bytes[16];
  for (size_t i = 0; i < sizeof bytes; i += 4) {
    uint32_t r = rd();
    std::memcpy(bytes + i, &r, 4);
  }
  Guid g;
  std::memcpy(&g.data1, bytes, 4);
  std::memcpy(&g.data2, bytes + 4, 2);
  std::memcpy(&g.data3, bytes + 6, 2);
  std::memcpy(g.data4, bytes + 8, 8);
  // Version 4 takes the top four bits, so 0xABCD becomes 0x4BCD; the next line sets the two
  // variant bits.
  g.data3 = static_cast<uint16_t>((g.data3 & 0x0FFF) | 0x4000);
  g.data4[0] = static_cast<uint8_t>((g.data4[0] & 0x3F) | 0x80);
  return g;
}

std::string GuidCompactText(const Guid& g) {
  // 32 digits and the terminating zero.
  char text[33];
  std::snprintf(text, sizeof text, "%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned>(g.data1), g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2],
                g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return text;
}

}  // namespace platform
