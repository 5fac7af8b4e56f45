#include "platform/zip_unpack.h"

#include <unistd.h>
#include <unzip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/code_page.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

constexpr size_t kMaxEntryName = 4096;
// Entries are handed over and counted against the byte budget in blocks of
// this size; stored entries are read from the archive several at a time.
constexpr size_t kCopyBlock = 64 * 1024;
constexpr size_t kStoredRead = 16 * kCopyBlock;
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

// The archive's stream as minizip's own file functions open it, kept so
// that stored entries can be read from it directly.
struct ArchiveFile {
  open64_file_func open = nullptr;
  FILE* file = nullptr;
};

voidpf ZCALLBACK OpenArchive(voidpf opaque, const void* name, int mode) {
  auto* archive = static_cast<ArchiveFile*>(opaque);
  voidpf stream = archive->open(nullptr, name, mode);
  archive->file = static_cast<FILE*>(stream);
  return stream;
}

bool IsUtf8(const std::string& s) { return GbkToUtf8(Utf8ToGbk(s)) == s; }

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

// Copies the open entry through minizip while the byte budget lasts; the
// bytes that really come out count, not the sizes the archive claims.
bool CopyThroughMinizip(unzFile zip, FILE* out, char* block, uint64_t& budget, bool& overLimit) {
  int n;
  bool ok = true;
  while ((n = unzReadCurrentFile(zip, block, static_cast<unsigned>(kCopyBlock))) > 0) {
    if (static_cast<uint64_t>(n) > budget) {
      overLimit = true;
      break;
    }
    budget -= static_cast<uint64_t>(n);
    ok = std::fwrite(block, 1, static_cast<size_t>(n), out) == static_cast<size_t>(n) && ok;
  }
  return !overLimit && n == 0 && ok;
}

// Entries stored as they are, neither compressed nor encrypted, with both
// sizes alike: minizip would copy their bytes one by one through a 16 KiB
// buffer.
bool IsPlainStored(const unz_file_info64& info) {
  return info.compression_method == 0 && (info.flag & 1) == 0 && info.compressed_size == info.uncompressed_size;
}

// Copies the open plain stored entry straight from the archive, with what
// minizip's copy gives: the same blocks against the budget, every block that
// the archive holds whole written before a block it cuts short fails the
// entry, and the CRC-32 must be the recorded one.
bool CopyStored(unzFile zip, int fd, const unz_file_info64& info, FILE* out, char* buffer, uint64_t& budget,
                bool& overLimit) {
  uint64_t offset = unzGetCurrentFileZStreamPos64(zip);
  uint64_t left = info.uncompressed_size;
  uLong crc = crc32_z(0, nullptr, 0);
  bool ok = true;
  while (left > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, kStoredRead));
    size_t got = 0;
    while (got < want) {
      const ssize_t n = ::pread(fd, buffer + got, want - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    const size_t whole = got == want ? got : got / kCopyBlock * kCopyBlock;
    size_t accepted = 0;
    while (accepted < whole) {
      const size_t piece = std::min(kCopyBlock, whole - accepted);
      if (piece > budget) {
        overLimit = true;
        break;
      }
      budget -= piece;
      accepted += piece;
    }
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(buffer), accepted);
    ok = std::fwrite(buffer, 1, accepted, out) == accepted && ok;
    if (overLimit || got < want) return false;
    offset += got;
    left -= got;
  }
  return ok && crc == info.crc;
}

bool CopyCurrentEntry(unzFile zip, const ArchiveFile& archive, const unz_file_info64& info, const fs::path& target,
                      char* buffer, uint64_t& budget, bool& overLimit) {
  if (unzOpenCurrentFile(zip) != UNZ_OK) return false;
  bool ok = false;
  if (FILE* out = std::fopen(target.c_str(), "wb")) {
    ok = archive.file && IsPlainStored(info)
             ? CopyStored(zip, fileno(archive.file), info, out, buffer, budget, overLimit)
             : CopyThroughMinizip(zip, out, buffer, budget, overLimit);
    ok = std::fclose(out) == 0 && ok;
    if (overLimit) {
      std::error_code ec;
      fs::remove(target, ec);
    }
  }
  ok = unzCloseCurrentFile(zip) == UNZ_OK && ok;
  return ok;
}

void ExtractCurrentEntry(unzFile zip, const ArchiveFile& archive, const fs::path& base, const EntryMapping& mapping,
                         const RefusalNotice& notice, char* buffer, uint64_t& budget, UnpackResult& result) {
  unz_file_info64 info;
  char name[kMaxEntryName + 1];
  if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
      info.size_filename > kMaxEntryName) {
    ++result.failed;
    return;
  }
  std::string raw(name, info.size_filename);
  // Names without the UTF-8 flag were written in the packer's ANSI code page.
  if ((info.flag & kUtf8NameFlag) == 0 && !IsUtf8(raw)) raw = GbkToUtf8(raw);

  const uint32_t unixType = (info.version >> 8) == kUnixHost ? (info.external_fa >> 16) & kUnixTypeMask : 0;
  const bool folder = unixType == kUnixFolder || (info.external_fa & kDosFolder) != 0 ||
                      (!raw.empty() && (raw.back() == '/' || raw.back() == '\\'));
  // Links (and devices) are never made: a link could point a later entry
  // anywhere on the disk.
  if ((unixType != 0 && unixType != kUnixRegular && unixType != kUnixFolder) ||
      (info.external_fa & kDosReparsePoint) != 0) {
    ++result.refused;
    if (notice) notice(raw, "not a regular file");
    return;
  }
  const std::optional<std::string> relative = mapping(raw);
  if (!relative || relative->empty() || !FreeOfLinks(base, *relative)) {
    ++result.refused;
    if (notice) notice(raw, "outside the folder");
    return;
  }
  const fs::path target = base / *relative;
  std::error_code ec;
  if (folder) {
    fs::create_directories(target, ec);
    fs::is_directory(target, ec) ? ++result.extracted : ++result.failed;
    return;
  }
  fs::create_directories(target.parent_path(), ec);
  // A link left at the target itself is replaced, never written through.
  if (fs::is_symlink(fs::symlink_status(target, ec))) fs::remove(target, ec);
  CopyCurrentEntry(zip, archive, info, target, buffer, budget, result.overLimit) ? ++result.extracted
                                                                                  : ++result.failed;
}

}  // namespace

UnpackResult UnpackZip(const std::string& archivePath, const std::string& baseDir,
                       const EntryMapping& mapping, const RefusalNotice& notice, const UnpackLimits& limits) {
  UnpackResult result;
  zlib_filefunc64_def files;
  fill_fopen64_filefunc(&files);
  ArchiveFile archive{files.zopen64_file, nullptr};
  files.zopen64_file = OpenArchive;
  files.opaque = &archive;
  std::unique_ptr<void, ZipCloser> zip(unzOpen2_64(archivePath.c_str(), &files));
  if (!zip) return result;
  result.opened = true;
  unz_global_info64 global;
  if (unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK) {
    ++result.failed;
    return result;
  }
  if (global.number_entry > limits.maxEntries) {
    result.overLimit = true;
    return result;
  }
  uint64_t budget = limits.maxBytes;
  const std::unique_ptr<char[]> buffer(new char[kStoredRead]);
  int rc = unzGoToFirstFile(zip.get());
  for (ZPOS64_T i = 0; i < global.number_entry && rc == UNZ_OK && !result.overLimit; ++i) {
    ExtractCurrentEntry(zip.get(), archive, fs::path(baseDir), mapping, notice, buffer.get(), budget, result);
    rc = unzGoToNextFile(zip.get());
  }
  if (result.overLimit) return result;
  if (rc != UNZ_OK && rc != UNZ_END_OF_LIST_OF_FILE) ++result.failed;
  return result;
}

}  // namespace platform
