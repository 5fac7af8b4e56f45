#pragma once
// docbridge's synchronous HTTP/HTTPS client, over libcurl. One object serves
// one request: give it a URL, a body and extra header lines, send once, then
// read the host name and the decoded reply text.
//
// Texts are UTF-8. A send makes up to three attempts; the reply's charset
// header picks its decoding (UTF-8, otherwise the ANSI code page GBK).
// Proxies come from the standard environment variables (http_proxy,
// https_proxy, all_proxy, no_proxy and their upper-case forms except
// HTTP_PROXY), as libcurl reads them; there is no automatic configuration
// script. Server certificates are always verified.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace docbridge {

// Milliseconds; zero or less is no limit of ours. Sending and reading count
// as stalled when no byte moves for their time (in whole seconds).
struct HttpTimeouts {
  int resolveMs = 0;  // name resolution is part of the connect time
  int connectMs = 6000000;
  int sendMs = 3000000;
  int receiveMs = 3000000;
};

class WinHttpClient {
 public:
  static constexpr const char* kUserAgent = "WinHttpClient";
  static constexpr int kAttempts = 3;
  static constexpr size_t kFirstBufferBytes = 10240;
  static constexpr size_t kMaxReplyBytes = 32u << 20;
  static constexpr size_t kMaxHeaderBytes = 64u << 10;
  static constexpr long kMaxRedirects = 10;
  // Caps on the URL's parts, terminator excluded.
  static constexpr size_t kMaxHostChars = 259;
  static constexpr size_t kMaxPathChars = 1299;

  explicit WinHttpClient(std::string url);
  ~WinHttpClient();
  WinHttpClient(const WinHttpClient&) = delete;
  WinHttpClient& operator=(const WinHttpClient&) = delete;

  // Keeps a copy. False for a null pointer or when no copy can be made.
  bool SetSendBody(const void* bytes, size_t length);
  // Lines of "Name: value", each ended by "\r\n"; lines naming the same
  // header are merged into one, their values joined by "; ".
  void SetAdditionalRequestHeaders(std::string headers) { additionalHeaders_ = std::move(headers); }
  void SetTimeouts(const HttpTimeouts& timeouts) { timeouts_ = timeouts; }
  // Only for tests: a smaller ceiling on the reply body.
  void SetMaxReplyBytes(size_t limit) { maxReplyBytes_ = limit; }

  // verb: GET or POST in any letter case. True when an attempt read a reply
  // (of any HTTP status); false otherwise, with GetLastError telling why.
  bool SendHttpRequest(const std::string& verb);

  std::string GetHostName() const { return hostName_; }
  std::string GetResponseContent() const { return responseText_; }
  std::string GetResponseHeader() const { return rawHeaders_; }
  std::string GetResponseCharset() const { return responseCharset_; }
  // 0 until something fails; a later success does not clear it.
  uint32_t GetLastError() const { return lastError_; }

  // The captured group of every match of pattern in text (see pattern_search.h).
  static bool ParseRegExp(const std::string& pattern, const std::string& text, std::vector<std::string>& results);

 private:
  enum class Attempt { kSucceeded, kFailed, kGiveUp };

  Attempt RunAttempt(void* curl, void* url, bool isGet);
  void DecodeReply(const char* bytes, size_t size);

  std::string url_;
  void* session_ = nullptr;  // a libcurl easy handle, kept for the object's life
  std::string hostName_;
  std::string rawHeaders_;
  std::string responseText_;
  std::string responseCharset_;
  std::unique_ptr<std::string> body_;
  std::string additionalHeaders_;
  uint32_t lastError_ = 0;
  HttpTimeouts timeouts_;
  size_t maxReplyBytes_ = kMaxReplyBytes;
};

}  // namespace docbridge
