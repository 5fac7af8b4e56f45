#include "lullpatch/core/version_records.h"

#include <json/json.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "lullpatch/core/ini_file.h"
#include "lullpatch/core/md5_digest.h"
#include "lullpatch/core/update_log.h"
#include "lullpatch/core/update_service.h"
#include "lullpatch/core/verified_download.h"
#include "lullpatch/core/wide_text.h"
#include "platform/code_page.h"
#include "platform/registry_store.h"

namespace {

bool LooksLikeUtf16(const std::string& bytes) {
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') return true;
  if (bytes.size() < 2 || bytes.size() % 2 != 0) return false;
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
    for (size_t i = start; i + 1 < bytes.size(); i += 2) {
      const char16_t u = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                               static_cast<unsigned char>(bytes[i + 1]) << 8);
      if (u == 0) break;
      units += u;
    }
    return Utf16ToUtf8(units);
  }
  return platform::GbkToUtf8(bytes.substr(0, bytes.find('\0')));
}

std::string ReadCachedVersion(const std::string& path) {
  const std::string text = ReadWideTextFile(path);
  if (text.empty()) return std::string();
  Json::Value record;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &record, nullptr)) return std::string();
  } catch (const std::exception&) {
    return std::string();
  }
  if (!record.isObject()) return std::string();
  const Json::Value& update = record["update"];
  if (!(update.isArray() || update.isObject()) || update.empty()) return std::string();
  const Json::Value& version = record["version"];
  return version.isArray() || version.isObject() ? std::string() : version.asString();
}

bool Utf8ToAnsiString(const std::string& text, std::string& result) {
  if (text.empty()) return false;
  result = text;
  return true;
}

bool CheckFileMd5(const std::string& path, const std::string& expected) {
  if (expected.empty()) {
    WriteLogLine("INFO", "check_md5 is NULL， cannot check，return false!!");
    return false;
  }
  return SameMd5(Md5OfFile(path), expected);
}

std::string BrowserAppId() {
  return ReadIniText(ProgramIniPath(), "SET", "BrowserAppId", kDefaultBrowserAppId);
}

void ReadInstallDate(std::string& result) {
  const std::string key = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" +
                          BrowserAppId() + "_is1";
  std::string value;
  if (!platform::ReadRegistryValue(key, "InstallDate", value)) return;
  // The value area holds 125 UTF-16 units with the terminating zero.
  if (Utf8ToUtf16(value).size() > 124) return;
  result = value;
}

std::string UpdateService::LocalVersion() const {
  std::lock_guard<std::mutex> hold(versionLock);
  return localVersion;
}

std::string UpdateService::CachedVersion() const {
  std::lock_guard<std::mutex> hold(versionLock);
  return cachedVersion;
}

std::string UpdateService::ServerVersion() const {
  std::lock_guard<std::mutex> hold(versionLock);
  return serverVersion;
}

void UpdateService::SetServerVersion(const std::string& version) {
  std::lock_guard<std::mutex> hold(versionLock);
  serverVersion = version;
}

void UpdateService::SetCachedVersion(const std::string& version) {
  std::lock_guard<std::mutex> hold(versionLock);
  cachedVersion = version;
}

std::string UpdateService::ProgramFile(const char* name) const {
  return exeDir.empty() ? std::string(name) : exeDir + "/" + name;
}

void UpdateService::GetLocalVersion() {
  const std::string version = ReadWideTextFile(ProgramFile(kLocalVersionFile));
  {
    std::lock_guard<std::mutex> hold(versionLock);
    localVersion = version;
  }
  WriteLogLine("INFO", "取得本地版本:%s", version.c_str());
}

void UpdateService::GetCachedVersion() {
  const std::string cached = ReadCachedVersion(ProgramFile(kStagedUpdateFile));
  const std::string local = ReadWideTextFile(ProgramFile(kLocalVersionFile));
  {
    std::lock_guard<std::mutex> hold(versionLock);
    cachedVersion = cached;
    localVersion = local;
  }
  WriteLogLine("INFO", "取得本地版本:%s,缓存版本:%s", local.c_str(), cached.c_str());
}
