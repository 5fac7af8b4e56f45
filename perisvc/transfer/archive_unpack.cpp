#include "perisvc/transfer/archive_unpack.h"

#include <unzip.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "perisvc/core/service_log.h"
#include "perisvc/core/text_codec.h"
#include "perisvc/core/path_parts.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxEntryName = 4096;
constexpr size_t kCopyBlock = 64 * 1024;
constexpr unsigned long kUtf8NameFlag = 0x800;
constexpr unsigned long kUnixHost = 3;
constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixRegular = 0100000;
constexpr uint32_t kUnixFolder = 0040000;
constexpr unsigned long kDosFolder = 0x10;
constexpr unsigned long kDosReparsePoint = 0x400;

struct ZipCloser {
  void operator()(void* zip) const { unzClose(zip); }
};

// False when some part of the path below base already exists as a link: a
// write through it could end anywhere.
bool FreeOfLinks(const fs::path& base, const std::string& relative) {
  fs::path p = base;
  for (const fs::path& part : fs::path(relative)) {
    p /= part;
    std::error_code ec;
    fs::file_status st = fs::symlink_status(p, ec);
    if (fs::is_symlink(st)) return false;
    if (!fs::exists(st)) break;
  }
  return true;
}

void CopyCurrentEntry(unzFile zip, const fs::path& target) {
  if (unzOpenCurrentFile(zip) != UNZ_OK) return;
  if (FILE* out = std::fopen(target.c_str(), "wb")) {
    std::vector<char> block(kCopyBlock);
    int n;
    while ((n = unzReadCurrentFile(zip, block.data(), static_cast<unsigned>(block.size()))) > 0)
      std::fwrite(block.data(), 1, static_cast<size_t>(n), out);
    std::fclose(out);
  }
  unzCloseCurrentFile(zip);
}

void ExtractCurrentEntry(unzFile zip, const fs::path& base) {
  unz_file_info64 info;
  char name[kMaxEntryName + 1];
  if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) return;
  if (info.size_filename > kMaxEntryName) return;
  std::string raw(name, info.size_filename);

  uint32_t unixType = (info.version >> 8) == kUnixHost ? (info.external_fa >> 16) & kUnixTypeMask : 0;
  bool folder = unixType == kUnixFolder || (info.external_fa & kDosFolder) != 0 ||
                (!raw.empty() && (raw.back() == '/' || raw.back() == '\\'));
  // Links (and devices) are never made: a link could point a later entry
  // anywhere on the disk.
  if ((unixType != 0 && unixType != kUnixRegular && unixType != kUnixFolder) ||
      (info.external_fa & kDosReparsePoint) != 0) {
    WriteLog('T', "压缩包条目[%s]不是普通文件，已跳过", raw.c_str());
    return;
  }

  // Names without the UTF-8 flag were written in the packer's ANSI code page.
  if ((info.flag & kUtf8NameFlag) == 0 && !IsUtf8Text(raw.data(), raw.size())) raw = AnsiToUtf8(raw);
  std::string relative;
  if (!InsideRelativePath(raw, relative) || !FreeOfLinks(base, relative)) {
    WriteLog('T', "压缩包条目[%s]会解压到目标目录之外，已跳过", raw.c_str());
    return;
  }

  fs::path target = base / relative;
  std::error_code ec;
  if (folder) {
    fs::create_directories(target, ec);
    return;
  }
  fs::create_directories(target.parent_path(), ec);
  CopyCurrentEntry(zip, target);
}

}  // namespace

bool UnpackArchive(const std::string& archivePath, const std::string& baseDir) {
  std::unique_ptr<void, ZipCloser> zip(unzOpen64(archivePath.c_str()));
  if (!zip) return false;
  unz_global_info64 global;
  if (unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK) return true;
  int rc = unzGoToFirstFile(zip.get());
  for (ZPOS64_T i = 0; i < global.number_entry && rc == UNZ_OK; ++i) {
    ExtractCurrentEntry(zip.get(), fs::path(baseDir));
    rc = unzGoToNextFile(zip.get());
  }
  return true;
}
