/*
 * Wraps the C and C++ libraries in small helpers for time text, paths, files, query encoding and
 * JSON text. They share no state and can be called in no particular order. Failures come back as
 * false, zero or an empty text, or are dropped; the filesystem calls take an error_code so that a
 * failed lookup or removal does not throw.
 */
#include "lullpatch/core/common_utils.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <sstream>

#include "platform/file_system.h"

namespace fs = std::filesystem;

// The same text is both returned and stored in text. It has 19 characters for a four-digit year,
// well within buf.
std::string GetCurrentTimeText(int64_t& seconds, std::string& text) {
  const std::time_t now = std::time(nullptr);
  seconds = static_cast<int64_t>(now);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  text = buf;
  return text;
}

namespace lullpatch {

bool CreateDirectoryTree(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  // The exists() test lets a path that is already there succeed without a call to the platform.
  return fs::exists(path, ec) || platform::CreateDirectoryTree(path);
}

}  // namespace lullpatch

void DeleteDirectoryTree(const std::string& path) {
  if (path.empty()) return;
  std::error_code ec;
  fs::remove_all(path, ec);
}

std::string UrlEncode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are read as unsigned so that c >> 4 stays within 0 to 15 for values above 127: 0xE4
  // becomes "%E4". A literal '+' becomes "%2B" and so stays distinct from a blank.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool IsAllDigits(const std::string& text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

double GetFileSizeKB(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fclose(f);
  // ftell() gives -1 on failure, which counts as size 0. A file of 1536 bytes gives 1.5.
  return size < 0 ? 0 : static_cast<double>(size) / 1024.0;
}

std::string GetFileExtension(const std::string& path) {
  const size_t dot = path.rfind('.');
  // Tests for npos before dot + 1 is used; "a.tar.gz" gives "gz", and "a." gives the empty text.
  if (dot == std::string::npos || dot + 1 == path.size()) return std::string();
  return path.substr(dot + 1);
}

bool WriteTextFile(const std::string& text, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "w+");
  if (!f) return false;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return true;
}

std::string JsonToText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

bool PathExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

void RemoveFileQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}
