#include "lullpatch/core/curl_client.h"

#include <curl/curl.h>
#include <sys/select.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/md5_stream.h"

namespace {

// A download that receives less than this many bytes a second for the idle
// time below is ended as stalled; a transfer that keeps receiving never is.
constexpr long kStallBytesPerSecond = 1;
constexpr long kStallSeconds = 60;

size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  auto* reply = static_cast<std::string*>(user);
  try {
    reply->append(data, size * count);
  } catch (const std::bad_alloc&) {
    std::printf("not enough memory (realloc returned NULL)\n");
    return 0;
  }
  return size * count;
}

// libcurl's receive buffer for downloads (its default is 16 KiB): fewer
// rounds through the write callback and larger writes to the file.
constexpr long kDownloadBufferBytes = 512 * 1024;

// The MD5 of the bytes appended, worked out on a thread of its own a block
// behind them, so the download never waits for the digest. Without that
// thread (it could not be started) the bytes are digested as they come.
class TrailingMd5 {
 public:
  TrailingMd5() {
    try {
      worker_ = std::thread(&TrailingMd5::Work, this);
    } catch (const std::system_error&) {
    }
  }
  ~TrailingMd5() { Stop(); }
  TrailingMd5(const TrailingMd5&) = delete;
  TrailingMd5& operator=(const TrailingMd5&) = delete;

  void Append(const char* data, size_t count) {
    if (!worker_.joinable()) return md5_.update(data, count);
    while (count > 0) {
      if (!filling_.bytes) filling_ = TakeSpare();
      const size_t take = std::min(count, kBlockBytes - filling_.size);
      std::memcpy(filling_.bytes.get() + filling_.size, data, take);
      filling_.size += take;
      data += take;
      count -= take;
      if (filling_.size == kBlockBytes) Queue();
    }
  }

  // The 32 lower-case hex digits of everything appended.
  std::string Finish() {
    if (filling_.size > 0) Queue();
    Stop();
    return md5_.hexdigest();
  }

 private:
  static constexpr size_t kBlockBytes = 512 * 1024;
  // At most this many blocks exist: the memory one download may hold.
  static constexpr size_t kBlocks = 8;

  struct Block {
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
  };

  Block TakeSpare() {
    std::unique_lock<std::mutex> hold(lock_);
    if (spare_.empty() && made_ < kBlocks) {
      Block block{std::make_unique<char[]>(kBlockBytes), 0};
      ++made_;
      return block;
    }
    changed_.wait(hold, [this] { return !spare_.empty(); });
    Block block = std::move(spare_.back());
    spare_.pop_back();
    block.size = 0;
    return block;
  }

  void Queue() {
    std::lock_guard<std::mutex> hold(lock_);
    full_.push_back(std::move(filling_));
    filling_ = Block{};
    changed_.notify_all();
  }

  void Work() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      changed_.wait(hold, [this] { return !full_.empty() || stopping_; });
      if (full_.empty()) return;
      Block block = std::move(full_.front());
      full_.pop_front();
      hold.unlock();
      md5_.update(block.bytes.get(), block.size);
      hold.lock();
      spare_.push_back(std::move(block));
      changed_.notify_all();
    }
  }

  // Every queued block is digested before the worker ends.
  void Stop() {
    if (!worker_.joinable()) return;
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
      changed_.notify_all();
    }
    worker_.join();
  }

  platform::Md5Stream md5_;
  Block filling_;  // only the appending thread touches it
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Block> full_;
  std::vector<Block> spare_;
  size_t made_ = 0;
  bool stopping_ = false;
  std::thread worker_;
};

struct FileSink {
  FILE* file = nullptr;
  TrailingMd5* md5 = nullptr;  // null when no digest is wanted
};

size_t WriteFile(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  const size_t written = std::fwrite(data, size, count, sink->file);
  if (sink->md5 && written > 0) {
    // Nothing may be thrown through libcurl: without memory for the digest the transfer fails.
    try {
      sink->md5->Append(data, size * written);
    } catch (const std::exception&) {
      return 0;
    }
  }
  return written;
}

struct Easy {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    curl_slist_free_all(headers);
    if (handle) curl_easy_cleanup(handle);
  }
  void Header(const char* line) { headers = curl_slist_append(headers, line); }
};

// Common options: no signals, TCP no-delay, http and https only, the
// platform's certificate authorities for https.
void Common(Easy& e, const std::string& url) {
  curl_easy_setopt(e.handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e.handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e.handle, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(e.handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e.handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e.handle, CURLOPT_SSL_VERIFYHOST, 2L);
}

std::string Describe(CURLcode code) { return curl_easy_strerror(code); }

}  // namespace

bool IsHttpUrl(const std::string& url) {
  auto starts = [&](const char* scheme) {
    return strncasecmp(url.c_str(), scheme, std::strlen(scheme)) == 0;
  };
  return starts("http://") || starts("https://");
}

CurlClient::CurlClient() { curl_global_init(CURL_GLOBAL_ALL); }
CurlClient::~CurlClient() { curl_global_cleanup(); }

CurlClient& SharedCurlClient() {
  static CurlClient client;
  return client;
}

int CurlClient::GetJson(const std::string& url, std::string& reply, std::string& error) {
  error.clear();
  reply.clear();
  Easy e;
  if (!e.handle) return -1;
  Common(e, url);
  e.Header("Content-Type: application/json");
  curl_easy_setopt(e.handle, CURLOPT_HTTPHEADER, e.headers);
  curl_easy_setopt(e.handle, CURLOPT_TIMEOUT, 5L);
  curl_easy_setopt(e.handle, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(e.handle, CURLOPT_WRITEDATA, &reply);
  const CURLcode rc = curl_easy_perform(e.handle);
  reply = reply.substr(0, std::strlen(reply.c_str()));
  if (rc != CURLE_OK) {
    error = " " + Describe(rc);
    return -1;
  }
  long status = 0;
  curl_easy_getinfo(e.handle, CURLINFO_RESPONSE_CODE, &status);
  return 0;
}

int CurlClient::PostJson(const std::string& url, const std::string& body, std::string& reply,
                         std::string& error) {
  error.clear();
  reply.clear();
  Easy e;
  if (!e.handle) return -1;
  Common(e, url);
  curl_easy_setopt(e.handle, CURLOPT_POST, 1L);
  e.Header("reference: kwep");
  e.Header("Expect:");
  e.Header("Content-Type: application/json");
  curl_easy_setopt(e.handle, CURLOPT_HTTPHEADER, e.headers);
  curl_easy_setopt(e.handle, CURLOPT_TIMEOUT, 10L);
  const std::string data = body.substr(0, std::strlen(body.c_str()));
  curl_easy_setopt(e.handle, CURLOPT_POSTFIELDS, data.c_str());
  curl_easy_setopt(e.handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(data.size()));
  curl_easy_setopt(e.handle, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(e.handle, CURLOPT_WRITEDATA, &reply);
  const CURLcode rc = curl_easy_perform(e.handle);
  reply = reply.substr(0, std::strlen(reply.c_str()));
  long status = 0;
  curl_easy_getinfo(e.handle, CURLINFO_RESPONSE_CODE, &status);
  return rc == CURLE_OK && status == 200 ? 0 : -1;
}

int CurlClient::UploadFile(const std::string& url, const std::string& browserId, const std::string& path,
                           const std::string& fileMd5Code, std::string& reply, std::string& error,
                           long timeoutSeconds) {
  error.clear();
  reply.clear();
  Easy e;
  if (!e.handle) return -1;
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
  if (!multi) return -1;
  std::unique_ptr<curl_mime, decltype(&curl_mime_free)> form(curl_mime_init(e.handle), curl_mime_free);
  if (!form) return -1;
  curl_mimepart* part = curl_mime_addpart(form.get());
  if (!part || curl_mime_name(part, "browserId") != CURLE_OK ||
      curl_mime_data(part, browserId.c_str(), CURL_ZERO_TERMINATED) != CURLE_OK)
    return -1;
  part = curl_mime_addpart(form.get());
  if (!part || curl_mime_name(part, "fileMd5Code") != CURLE_OK ||
      curl_mime_data(part, fileMd5Code.c_str(), CURL_ZERO_TERMINATED) != CURLE_OK)
    return -1;
  part = curl_mime_addpart(form.get());
  if (!part || curl_mime_name(part, "file") != CURLE_OK || curl_mime_filedata(part, path.c_str()) != CURLE_OK)
    return -1;
  Common(e, url);
  e.Header("Accept: application/json");
  e.Header("Content-type: multipart/form-data");
  e.Header("Transfer-Encoding: chunked");
  curl_easy_setopt(e.handle, CURLOPT_HTTPHEADER, e.headers);
  curl_easy_setopt(e.handle, CURLOPT_MIMEPOST, form.get());
  curl_easy_setopt(e.handle, CURLOPT_CONNECTTIMEOUT, 5L);
  curl_easy_setopt(e.handle, CURLOPT_TIMEOUT, timeoutSeconds);
  curl_easy_setopt(e.handle, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(e.handle, CURLOPT_WRITEDATA, &reply);
  curl_multi_add_handle(multi.get(), e.handle);
  int running = 0;
  curl_multi_perform(multi.get(), &running);
  while (running) {
    // curl_multi_wait waits on libcurl's own descriptors (or sleeps when it
    // has none) for at most its time-out, capped at one second.
    long timeout = -1;
    curl_multi_timeout(multi.get(), &timeout);
    const int waitMs = timeout >= 0 && timeout < 2000 ? static_cast<int>(timeout) : 1000;
    int ready = 0;
    if (curl_multi_wait(multi.get(), nullptr, 0, waitMs, &ready) != CURLM_OK) break;
    curl_multi_perform(multi.get(), &running);
  }
  // A transfer cut short (by the time limit, say) is named in error.
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
    if (msg->msg == CURLMSG_DONE && msg->data.result != CURLE_OK) error = " " + Describe(msg->data.result);
  }
  curl_multi_remove_handle(multi.get(), e.handle);
  reply = reply.substr(0, std::strlen(reply.c_str()));
  return 0;
}

int CurlClient::DownloadToFile(const std::string& url, const std::string& path, std::string& error) {
  return Download(url, path, error, nullptr);
}

int CurlClient::DownloadToFile(const std::string& url, const std::string& path, std::string& error,
                               std::string& md5) {
  md5.clear();
  return Download(url, path, error, &md5);
}

int CurlClient::Download(const std::string& url, const std::string& path, std::string& error,
                         std::string* md5) {
  Easy e;
  if (!e.handle) return -1;
  Common(e, url);
  curl_easy_setopt(e.handle, CURLOPT_CONNECTTIMEOUT, 5L);
  curl_easy_setopt(e.handle, CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond);
  curl_easy_setopt(e.handle, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(e.handle, CURLOPT_BUFFERSIZE, kDownloadBufferBytes);
  e.Header("Content-Type: application/json");
  curl_easy_setopt(e.handle, CURLOPT_HTTPHEADER, e.headers);
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    error = std::string("创建文件失败:") + std::strerror(errno);
    return -1;
  }
  std::optional<TrailingMd5> digest;
  if (md5) digest.emplace();
  FileSink sink{file, digest ? &*digest : nullptr};
  curl_easy_setopt(e.handle, CURLOPT_WRITEFUNCTION, WriteFile);
  curl_easy_setopt(e.handle, CURLOPT_WRITEDATA, &sink);
  const CURLcode rc = curl_easy_perform(e.handle);
  int result = 0;
  if (rc != CURLE_OK) {
    error += " " + Describe(rc);
    result = -1;
  } else {
    long status = 0;
    curl_easy_getinfo(e.handle, CURLINFO_RESPONSE_CODE, &status);
  }
  if (std::fclose(file) != 0 && result == 0) {
    error += " " + std::string(std::strerror(errno));
    result = -1;
  }
  if (result != 0) std::remove(path.c_str());
  if (digest) {
    const std::string hex = digest->Finish();
    if (result == 0) *md5 = hex;
  }
  return result;
}
