/*
 * Reads the installed version from its file and keeps it as UTF-8 in the service, whichever of two
 * encodings the file uses.
 */
#include "lullpatch/update/version_records.h"

#include <cstdio>
#include <filesystem>

#include "lullpatch/core/update_log.h"
#include "lullpatch/core/update_service.h"
#include "lullpatch/core/wide_text.h"
#include "platform/code_page.h"

namespace {

bool LooksLikeUtf16(const std::string& bytes) {
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') return true;
  if (bytes.size() < 2 || bytes.size() % 2 != 0) return false;
  // Without a mark, each pair must be an ASCII character and a zero byte: 31 00 2E 00 passes as
  // "1.", while the ANSI text "10.2" fails on its second byte, 0x30.
  for (size_t i = 0; i < bytes.size(); i += 2) {
    const unsigned char low = static_cast<unsigned char>(bytes[i]),
                        high = static_cast<unsigned char>(bytes[i + 1]);
    if (high != 0 || low == 0 || low >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::string ReadWideTextFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::string();
  std::string bytes;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
  std::fclose(f);
  if (bytes.empty()) return std::string();
  if (LooksLikeUtf16(bytes)) {
    size_t start = bytes[0] == '\xFF' && bytes[1] == '\xFE' ? 2 : 0;
    std::u16string units;
    // Low byte first: 2D 4E becomes 0x4E2D. The bound drops an odd last byte, and a zero unit ends
    // the text.
    for (size_t i = start; i + 1 < bytes.size(); i += 2) {
      const char16_t u = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                               static_cast<unsigned char>(bytes[i + 1]) << 8);
      if (u == 0) break;
      units += u;
    }
    return Utf16ToUtf8(units);
  }
  // Without a zero byte, find gives npos and substr keeps the whole text.
  return platform::GbkToUtf8(bytes.substr(0, bytes.find('\0')));
}

void UpdateService::GetLocalVersion() {
  // With an empty exeDir the name is relative to the working directory.
  localVersion = ReadWideTextFile(exeDir.empty() ? kLocalVersionFile : exeDir + "/" + kLocalVersionFile);
  WriteLogLine("INFO", "取得本地版本:%s", localVersion.c_str());
}
