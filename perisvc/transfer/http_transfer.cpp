#include "perisvc/transfer/http_transfer.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/md5_stream.h"

namespace {

std::mutex g_limitsLock;
TransferLimits g_limits;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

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

// The settings every transfer shares; false when one is refused.
bool Prepare(CURL* h, CURLU* url, curl_slist* headers) {
  TransferLimits limits = CurrentTransferLimits();
  return curl_easy_setopt(h, CURLOPT_CURLU, url) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytesPerSecond) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedSeconds) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers) == CURLE_OK;
}

HeaderList JsonContentType() {
  return HeaderList(curl_slist_append(nullptr, "Content-Type: application/json"));
}

struct FileSink {
  FILE* file;
  platform::Md5Stream* md5;  // null: no digest wanted
};

// Flushed at once: progress queries read the file's size on disk.
size_t WriteToFile(char* data, size_t size, size_t count, void* sink) {
  auto* to = static_cast<FileSink*>(sink);
  size_t written = std::fwrite(data, 1, size * count, to->file);
  std::fflush(to->file);
  if (to->md5) to->md5->update(data, written);
  return written;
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
  FileSink sink{file, md5Hex ? &md5 : nullptr};
  UrlHandle u = ParseUrl(url);
  EasyHandle h(curl_easy_init());
  HeaderList headers = JsonContentType();
  CURLcode rc = CURLE_URL_MALFORMAT;
  if (u && h && headers && Prepare(h.get(), u.get(), headers.get()) &&
      curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, WriteToFile) == CURLE_OK &&
      curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &sink) == CURLE_OK) {
    rc = curl_easy_perform(h.get());
  } else if (u && !h) {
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
  EasyHandle h(curl_easy_init());
  HeaderList headers = JsonContentType();
  CURLcode rc = CURLE_URL_MALFORMAT;
  if (u && h && headers && Prepare(h.get(), u.get(), headers.get()) &&
      curl_easy_setopt(h.get(), CURLOPT_NOBODY, 1L) == CURLE_OK) {
    rc = curl_easy_perform(h.get());
  } else if (u && !h) {
    rc = CURLE_FAILED_INIT;
  }
  if (rc != CURLE_OK) {
    error = std::string("失败:") + curl_easy_strerror(rc);
    return -1;
  }
  curl_off_t length = -1;
  if (curl_easy_getinfo(h.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0)
    size = length;
  return 0;
}
