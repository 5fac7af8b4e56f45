#include "lullpatch/core/curl_client.h"

#include <curl/curl.h>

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

#include "lullpatch/core/update_log.h"
#include "platform/md5_stream.h"
#include "platform/net/curl_transfer.h"

namespace {

// A download that receives less than this many bytes a second for the idle
// time below is ended as stalled; a transfer that keeps receiving never is.
constexpr long kStallBytesPerSecond = 1;
constexpr long kStallSeconds = 60;

using platform::net::CurlTransfer;

CurlTransfer::Sink AppendBody(std::string& reply) {
  return [&reply](const char* data, size_t size) {
    try {
      reply.append(data, size);
    } catch (const std::bad_alloc&) {
      std::printf("not enough memory (realloc returned NULL)\n");
      return false;
    }
    return true;
  };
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

// Common options: TCP no-delay besides what every transfer has (no signals, http and https
// only, the platform's certificate authorities for https).
void Common(CurlTransfer& t, const std::string& url) { t.Url(url).NoDelay(); }

std::string Describe(CURLcode code) { return curl_easy_strerror(code); }

// An answer held in memory ends at kMaxReplyBytes (the transfer then fails with a write error):
// a server that answers without end never fills the memory. What came of it is not kept.
void DropOverlongReply(const CurlTransfer& t, const std::string& url, std::string& reply) {
  if (!t.replyTooLarge()) return;
  reply = std::string();
  WriteLogLine("ERROR", "[%s] 返回报文超过%zu字节，已丢弃", url.c_str(), kMaxReplyBytes);
}

}  // namespace

bool IsHttpUrl(const std::string& url) {
  auto starts = [&](const char* scheme) {
    return strncasecmp(url.c_str(), scheme, std::strlen(scheme)) == 0;
  };
  return starts("http://") || starts("https://");
}

CurlClient::CurlClient() { curl_global_init(CURL_GLOBAL_ALL); }
CurlClient::~CurlClient() { curl_global_cleanup(); }

// Never destroyed (so libcurl is never cleaned up under a transfer): detached download threads
// may still be in a transfer while the process ends.
CurlClient& SharedCurlClient() {
  static auto* client = new CurlClient;
  return *client;
}

int CurlClient::GetJson(const std::string& url, std::string& reply, std::string& error) {
  error.clear();
  reply.clear();
  CurlTransfer t;
  if (!t.ok()) return -1;
  Common(t, url);
  t.Header("Content-Type: application/json")
      .Timeouts({0, 5000, 0, 0})
      .ReplyTo(AppendBody(reply))
      .ReplyCap(kMaxReplyBytes);
  const CURLcode rc = t.Perform();
  DropOverlongReply(t, url, reply);
  reply = reply.substr(0, std::strlen(reply.c_str()));
  if (rc != CURLE_OK) {
    error = " " + Describe(rc);
    return -1;
  }
  return 0;
}

int CurlClient::PostJson(const std::string& url, const std::string& body, std::string& reply,
                         std::string& error) {
  error.clear();
  reply.clear();
  CurlTransfer t;
  if (!t.ok()) return -1;
  Common(t, url);
  const std::string data = body.substr(0, std::strlen(body.c_str()));
  t.Header("reference: kwep")
      .Header("Expect:")
      .Header("Content-Type: application/json")
      .Timeouts({0, 10000, 0, 0})
      .Post(data.c_str(), data.size())
      .ReplyTo(AppendBody(reply))
      .ReplyCap(kMaxReplyBytes);
  const CURLcode rc = t.Perform();
  DropOverlongReply(t, url, reply);
  reply = reply.substr(0, std::strlen(reply.c_str()));
  return rc == CURLE_OK && t.ResponseCode() == 200 ? 0 : -1;
}

int CurlClient::UploadFile(const std::string& url, const std::string& browserId, const std::string& path,
                           const std::string& fileMd5Code, std::string& reply, std::string& error,
                           long timeoutSeconds) {
  error.clear();
  reply.clear();
  CurlTransfer t;
  Common(t, url);
  t.Form({{"browserId", browserId, ""}, {"fileMd5Code", fileMd5Code, ""}, {"file", "", path}})
      .Header("Accept: application/json")
      .Header("Content-type: multipart/form-data")
      .Header("Transfer-Encoding: chunked")
      .Timeouts({5000, timeoutSeconds * 1000, 0, 0})
      .ReplyTo(AppendBody(reply))
      .ReplyCap(kMaxReplyBytes);
  if (!t.ready()) return -1;
  // A transfer cut short (by the time limit or the answer's size, say) is named in error.
  const CURLcode rc = t.PerformMulti();
  DropOverlongReply(t, url, reply);
  if (rc != CURLE_OK) error = " " + Describe(rc);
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
  CurlTransfer t;
  if (!t.ok()) return -1;
  Common(t, url);
  t.Timeouts({5000, 0, kStallBytesPerSecond, kStallSeconds})
      .BufferSize(kDownloadBufferBytes)
      .Header("Content-Type: application/json");
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    error = std::string("创建文件失败:") + std::strerror(errno);
    return -1;
  }
  std::optional<TrailingMd5> digest;
  if (md5) digest.emplace();
  t.ReplyTo([&](const char* data, size_t size) {
    const size_t written = std::fwrite(data, 1, size, file);
    // Without memory for the digest the transfer fails.
    try {
      if (digest && written > 0) digest->Append(data, written);
    } catch (const std::exception&) {
      return false;
    }
    return written == size;
  });
  const CURLcode rc = t.Perform();
  int result = 0;
  if (rc != CURLE_OK) {
    error += " " + Describe(rc);
    result = -1;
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
