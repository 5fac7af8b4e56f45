#include "perisvc/transfer/http_transfer.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/md5_stream.h"
#include "platform/net/curl_transfer.h"

namespace {

std::mutex g_limitsLock;
TransferLimits g_limits;

void GlobalInit() { platform::net::CurlGlobalInit(); }

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// One parse serves both the host check and the transfer, so the host that was
// checked is the host that is contacted.
UrlHandle ParseUrl(const std::string& url) {
  UrlHandle u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return nullptr;
  return u;
}

std::string UrlPart(CURLU* u, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, 0) != CURLUE_OK || text == nullptr) return std::string();
  std::string out(text);
  curl_free(text);
  return out;
}

// The settings every transfer shares.
void Prepare(platform::net::CurlTransfer& t, CURLU* url) {
  TransferLimits limits = CurrentTransferLimits();
  t.Url(url)
      .Timeouts({limits.connectTimeoutMs, 0, limits.lowSpeedBytesPerSecond, limits.lowSpeedSeconds})
      .Header("Content-Type: application/json");
}

void RemoveQuietly(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

}  // namespace

TransferLimits CurrentTransferLimits() {
  std::lock_guard<std::mutex> lock(g_limitsLock);
  return g_limits;
}

void SetTransferLimits(const TransferLimits& limits) {
  std::lock_guard<std::mutex> lock(g_limitsLock);
  g_limits = limits;
}

bool TransferHost(const std::string& url, std::string& host) {
  GlobalInit();
  UrlHandle u = ParseUrl(url);
  if (!u) return false;
  host = UrlPart(u.get(), CURLUPART_HOST);
  return true;
}

int HttpDownloadToFile(const std::string& url, const std::string& path, std::string& error, std::string* md5Hex) {
  GlobalInit();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    error = std::string("创建文件失败:") + std::strerror(errno);
    RemoveQuietly(path);
    return -1;
  }
  platform::Md5Stream md5;
  UrlHandle u = ParseUrl(url);
  platform::net::CurlTransfer t;
  CURLcode rc = CURLE_URL_MALFORMAT;
  if (u && t.ok()) {
    Prepare(t, u.get());
    // Flushed at once: progress queries read the file's size on disk.
    t.ReplyTo([&](const char* data, size_t size) {
      const size_t written = std::fwrite(data, 1, size, file);
      std::fflush(file);
      if (md5Hex) md5.update(data, written);
      return written == size;
    });
    rc = t.Perform();
  } else if (u && !t.ok()) {
    rc = CURLE_FAILED_INIT;
  }
  bool closed = std::fclose(file) == 0;
  if (rc != CURLE_OK || !closed) {
    error = std::string("创建文件失败:") + (rc != CURLE_OK ? curl_easy_strerror(rc) : std::strerror(errno));
    RemoveQuietly(path);
    return -1;
  }
  if (md5Hex) *md5Hex = md5.hexdigest();
  return 0;
}

int HttpQueryContentLength(const std::string& url, std::string& error, int64_t& size) {
  GlobalInit();
  size = 0;
  UrlHandle u = ParseUrl(url);
  platform::net::CurlTransfer t;
  CURLcode rc = CURLE_URL_MALFORMAT;
  if (u && t.ok()) {
    Prepare(t, u.get());
    t.HeadOnly();
    rc = t.Perform();
  } else if (u && !t.ok()) {
    rc = CURLE_FAILED_INIT;
  }
  if (rc != CURLE_OK) {
    error = std::string("失败:") + curl_easy_strerror(rc);
    return -1;
  }
  curl_off_t length = -1;
  if (curl_easy_getinfo(t.handle(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0)
    size = length;
  return 0;
}
