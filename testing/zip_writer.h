#pragma once
// Zip archives written by hand for tests, entries stored: any name, any mode,
// so an archive can carry what a real packer would refuse to write.
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct ZipEntry {
  std::string name;
  std::string data;
  uint32_t unixMode = 0;  // 0: made on DOS, no mode recorded
};

inline uint32_t Crc32(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline void Put16(std::string& out, uint32_t v) {
  out += char(v & 0xFF);
  out += char((v >> 8) & 0xFF);
}
inline void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

inline std::string StoredZip(const std::vector<ZipEntry>& entries) {
  std::string zip;
  std::string central;
  for (const ZipEntry& e : entries) {
    uint32_t offset = uint32_t(zip.size());
    uint32_t crc = Crc32(e.data);
    Put32(zip, 0x04034b50);
    for (uint32_t v : {10u, 0u, 0u, 0u, 0x21u}) Put16(zip, v);  // version, flags, stored, time, date
    for (uint32_t v : {crc, uint32_t(e.data.size()), uint32_t(e.data.size())}) Put32(zip, v);
    Put16(zip, uint32_t(e.name.size()));
    Put16(zip, 0);
    zip += e.name + e.data;

    Put32(central, 0x02014b50);
    Put16(central, e.unixMode != 0 ? (3u << 8) | 20u : 20u);
    for (uint32_t v : {10u, 0u, 0u, 0u, 0x21u}) Put16(central, v);
    for (uint32_t v : {crc, uint32_t(e.data.size()), uint32_t(e.data.size())}) Put32(central, v);
    for (uint32_t v : {uint32_t(e.name.size()), 0u, 0u, 0u, 0u}) Put16(central, v);
    Put32(central, e.unixMode << 16);
    Put32(central, offset);
    central += e.name;
  }
  uint32_t centralOffset = uint32_t(zip.size());
  zip += central;
  Put32(zip, 0x06054b50);
  for (uint32_t v : {0u, 0u, uint32_t(entries.size()), uint32_t(entries.size())}) Put16(zip, v);
  Put32(zip, uint32_t(central.size()));
  Put32(zip, centralOffset);
  Put16(zip, 0);
  return zip;
}

}  // namespace testing_support
