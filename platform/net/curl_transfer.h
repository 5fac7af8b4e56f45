#pragma once
// One HTTP(S) transfer over a libcurl easy handle, set up the same way for every client of the
// system: no signals, TLS with the peer's certificate and host name checked, nothing followed
// unless asked, and a cap on the reply that ends the transfer when a server sends more.
// The options a client needs beyond that (time-outs, redirects, user agent, headers,
// form posts, a sink for downloads, the multi interface) are set through the methods below.
#include <curl/curl.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace platform::net {

// ErrorText of a transfer refused for a header line with a line break in it.
inline constexpr const char* kHeaderLineBreakText = "header line holds a line break";

// libcurl's process-wide set-up, done once whoever asks first.
void CurlGlobalInit();

struct TransferTimeouts {
  long connectMs = 0;  // 0: libcurl's own
  long totalMs = 0;    // 0: no limit on the whole transfer
  // A transfer slower than lowSpeedBytesPerSecond for lowSpeedSeconds is ended (0: never).
  long lowSpeedBytesPerSecond = 0;
  long lowSpeedSeconds = 0;
};

// One part of a multipart form: data, or the contents of filePath when that is not empty.
struct FormPart {
  std::string name;
  std::string data;
  std::string filePath;
};

class CurlTransfer {
 public:
  // Receives reply bytes; false ends the transfer.
  using Sink = std::function<bool(const char* bytes, std::size_t size)>;

  // A handle of its own.
  CurlTransfer();
  // A handle the caller keeps between transfers (its connections are reused); reset first.
  explicit CurlTransfer(CURL* reused);
  ~CurlTransfer();
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  bool ok() const { return handle_ != nullptr; }
  // Everything set so far was taken: Perform will run.
  bool ready() const { return handle_ && headersListed_ && setupFailed_ == CURLE_OK; }
  CURL* handle() const { return handle_; }

  CurlTransfer& Url(const std::string& url);
  // A URL the caller parsed (and keeps alive), so the host it checked is the host contacted.
  CurlTransfer& Url(CURLU* parsed);
  // The schemes allowed, for the first request and for redirects (default: the same).
  CurlTransfer& Protocols(const char* allowed, const char* redirects = nullptr);
  CurlTransfer& FollowRedirects(long maxRedirects);
  CurlTransfer& Timeouts(const TransferTimeouts& timeouts);
  CurlTransfer& NoDelay();
  CurlTransfer& UserAgent(const char* agent);
  // One header line; "Name:" removes libcurl's own header of that name. A line holding CR or
  // LF is refused: Perform then sends nothing and fails with CURLE_BAD_FUNCTION_ARGUMENT and
  // kHeaderLineBreakText.
  CurlTransfer& Header(const std::string& line);
  CurlTransfer& BufferSize(long bytes);

  // The request's body: bytes the caller keeps alive until Perform returns.
  CurlTransfer& Post(const char* body, std::size_t size);
  CurlTransfer& Get();
  // A GET that carries a body.
  CurlTransfer& GetWithBody(const char* body, std::size_t size);
  CurlTransfer& HeadOnly();
  CurlTransfer& Form(const std::vector<FormPart>& parts);

  // The reply's body appended to reply.
  CurlTransfer& ReplyInto(std::string& reply);
  CurlTransfer& ReplyTo(Sink sink);
  // At most capBytes of body (of the final reply: an interim one before it is dropped, also from
  // ReplyInto's text):
  // one byte more ends the transfer with CURLE_WRITE_ERROR and replyTooLarge().
  CurlTransfer& ReplyCap(std::size_t capBytes);
  // The final reply's status and header lines, at most capBytes of them (more ends the
  // transfer, headersTooLarge()).
  CurlTransfer& HeadersInto(std::string& headers, std::size_t capBytes);

  CURLcode Perform();
  // The same through libcurl's multi interface.
  CURLcode PerformMulti();

  long ResponseCode() const;
  // Set when the header list could not be built (no memory); Perform then refuses.
  bool headersListed() const { return headersListed_; }
  bool replyTooLarge() const { return replyTooLarge_; }
  bool headersTooLarge() const { return headersTooLarge_; }
  // The reply could not be kept for want of memory.
  bool outOfMemory() const { return outOfMemory_; }
  // libcurl's own words for the last failure: its error buffer, or the code's text.
  std::string ErrorText(CURLcode code) const;

 private:
  static std::size_t OnBody(char* bytes, std::size_t one, std::size_t n, void* self);
  static std::size_t OnHeader(char* bytes, std::size_t one, std::size_t n, void* self);
  template <typename T>
  void Set(CURLoption option, T value);
  void Apply();

  CURL* handle_ = nullptr;
  bool owned_ = true;
  CURLcode setupFailed_ = CURLE_OK;
  curl_slist* headers_ = nullptr;
  bool headersListed_ = true;
  curl_mime* form_ = nullptr;
  Sink sink_;
  std::string* reply_ = nullptr;
  std::size_t replyCap_ = static_cast<std::size_t>(-1);
  std::size_t received_ = 0;
  bool replyTooLarge_ = false;
  std::string* headerBlock_ = nullptr;
  std::size_t headerCap_ = 0;
  bool headersTooLarge_ = false;
  bool outOfMemory_ = false;
  char error_[CURL_ERROR_SIZE] = {};
};

}  // namespace platform::net
