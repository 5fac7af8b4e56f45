#include "platform/net/curl_transfer.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>

namespace platform::net {

void CurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlTransfer::CurlTransfer() {
  CurlGlobalInit();
  handle_ = curl_easy_init();
  Apply();
}

CurlTransfer::CurlTransfer(CURL* reused) : handle_(reused), owned_(false) {
  CurlGlobalInit();
  if (handle_) curl_easy_reset(handle_);  // the connection cache stays
  Apply();
}

CurlTransfer::~CurlTransfer() {
  // A kept handle must not point at this object's lists and buffers any more.
  if (handle_ && !owned_) curl_easy_reset(handle_);
  if (handle_ && owned_) curl_easy_cleanup(handle_);
  curl_mime_free(form_);
  curl_slist_free_all(headers_);
}

template <typename T>
void CurlTransfer::Set(CURLoption option, T value) {
  if (!handle_) return;
  const CURLcode rc = curl_easy_setopt(handle_, option, value);
  if (rc != CURLE_OK && setupFailed_ == CURLE_OK) setupFailed_ = rc;
}

// What every transfer of the system shares.
void CurlTransfer::Apply() {
  Set(CURLOPT_NOSIGNAL, 1L);
  Set(CURLOPT_PROTOCOLS_STR, "http,https");
  Set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  Set(CURLOPT_FOLLOWLOCATION, 0L);
  Set(CURLOPT_SSL_VERIFYPEER, 1L);
  Set(CURLOPT_SSL_VERIFYHOST, 2L);
  Set(CURLOPT_ERRORBUFFER, error_);
  Set(CURLOPT_WRITEFUNCTION, &CurlTransfer::OnBody);
  Set(CURLOPT_WRITEDATA, this);
  // Always seen, so that the body of an interim reply is not counted against the cap.
  Set(CURLOPT_HEADERFUNCTION, &CurlTransfer::OnHeader);
  Set(CURLOPT_HEADERDATA, this);
}

CurlTransfer& CurlTransfer::Url(const std::string& url) {
  Set(CURLOPT_URL, url.c_str());
  return *this;
}

CurlTransfer& CurlTransfer::Url(CURLU* parsed) {
  Set(CURLOPT_CURLU, parsed);
  return *this;
}

CurlTransfer& CurlTransfer::Protocols(const char* allowed, const char* redirects) {
  Set(CURLOPT_PROTOCOLS_STR, allowed);
  Set(CURLOPT_REDIR_PROTOCOLS_STR, redirects ? redirects : allowed);
  return *this;
}

CurlTransfer& CurlTransfer::FollowRedirects(long maxRedirects) {
  Set(CURLOPT_FOLLOWLOCATION, 1L);
  Set(CURLOPT_MAXREDIRS, maxRedirects);
  return *this;
}

CurlTransfer& CurlTransfer::Timeouts(const TransferTimeouts& t) {
  if (t.connectMs > 0) Set(CURLOPT_CONNECTTIMEOUT_MS, t.connectMs);
  if (t.totalMs > 0) Set(CURLOPT_TIMEOUT_MS, t.totalMs);
  if (t.lowSpeedSeconds > 0) {
    Set(CURLOPT_LOW_SPEED_LIMIT, t.lowSpeedBytesPerSecond);
    Set(CURLOPT_LOW_SPEED_TIME, t.lowSpeedSeconds);
  }
  return *this;
}

CurlTransfer& CurlTransfer::NoDelay() {
  Set(CURLOPT_TCP_NODELAY, 1L);
  return *this;
}

CurlTransfer& CurlTransfer::UserAgent(const char* agent) {
  Set(CURLOPT_USERAGENT, agent);
  return *this;
}

CurlTransfer& CurlTransfer::Header(const std::string& line) {
  // libcurl would send what follows a line break as header lines (or a request) of their own.
  if (line.find_first_of("\r\n") != std::string::npos) {
    if (setupFailed_ == CURLE_OK) {
      setupFailed_ = CURLE_BAD_FUNCTION_ARGUMENT;
      std::snprintf(error_, sizeof error_, "%s", kHeaderLineBreakText);
    }
    return *this;
  }
  curl_slist* next = curl_slist_append(headers_, line.c_str());
  if (!next) {
    headersListed_ = false;
    return *this;
  }
  headers_ = next;
  Set(CURLOPT_HTTPHEADER, headers_);
  return *this;
}

CurlTransfer& CurlTransfer::BufferSize(long bytes) {
  Set(CURLOPT_BUFFERSIZE, bytes);
  return *this;
}

CurlTransfer& CurlTransfer::Post(const char* body, std::size_t size) {
  Set(CURLOPT_POST, 1L);
  Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
  Set(CURLOPT_POSTFIELDS, body);
  return *this;
}

CurlTransfer& CurlTransfer::Get() {
  Set(CURLOPT_HTTPGET, 1L);
  return *this;
}

CurlTransfer& CurlTransfer::GetWithBody(const char* body, std::size_t size) {
  Set(CURLOPT_HTTPGET, 1L);
  Set(CURLOPT_CUSTOMREQUEST, "GET");
  Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
  Set(CURLOPT_POSTFIELDS, body);
  return *this;
}

CurlTransfer& CurlTransfer::HeadOnly() {
  Set(CURLOPT_NOBODY, 1L);
  return *this;
}

CurlTransfer& CurlTransfer::Form(const std::vector<FormPart>& parts) {
  if (!handle_) return *this;
  curl_mime_free(form_);
  form_ = curl_mime_init(handle_);
  bool built = form_ != nullptr;
  for (const FormPart& p : parts) {
    if (!built) break;
    curl_mimepart* part = curl_mime_addpart(form_);
    built = part && curl_mime_name(part, p.name.c_str()) == CURLE_OK &&
            (p.filePath.empty() ? curl_mime_data(part, p.data.c_str(), CURL_ZERO_TERMINATED)
                                : curl_mime_filedata(part, p.filePath.c_str())) == CURLE_OK;
  }
  if (!built) {
    if (setupFailed_ == CURLE_OK) setupFailed_ = CURLE_FAILED_INIT;
    return *this;
  }
  Set(CURLOPT_MIMEPOST, form_);
  return *this;
}

CurlTransfer& CurlTransfer::ReplyInto(std::string& reply) {
  reply_ = &reply;
  return *this;
}

CurlTransfer& CurlTransfer::ReplyTo(Sink sink) {
  sink_ = std::move(sink);
  return *this;
}

CurlTransfer& CurlTransfer::ReplyCap(std::size_t capBytes) {
  replyCap_ = capBytes;
  return *this;
}

CurlTransfer& CurlTransfer::HeadersInto(std::string& headers, std::size_t capBytes) {
  headerBlock_ = &headers;
  headerCap_ = capBytes;
  return *this;
}

std::size_t CurlTransfer::OnBody(char* bytes, std::size_t one, std::size_t n, void* self) {
  auto* t = static_cast<CurlTransfer*>(self);
  const std::size_t size = one * n;
  if (size > t->replyCap_ - t->received_) {
    t->replyTooLarge_ = true;
    return 0;
  }
  t->received_ += size;
  // Nothing may be thrown through libcurl: a sink that cannot take the bytes ends the transfer.
  try {
    if (t->reply_) t->reply_->append(bytes, size);
    if (t->sink_ && !t->sink_(bytes, size)) return 0;
  } catch (const std::bad_alloc&) {
    t->outOfMemory_ = true;
    return 0;
  } catch (...) {
    return 0;
  }
  return size;
}

std::size_t CurlTransfer::OnHeader(char* bytes, std::size_t one, std::size_t n, void* self) {
  auto* t = static_cast<CurlTransfer*>(self);
  const std::string_view line(bytes, one * n);
  // A status line starts a new reply (after an interim answer or a redirect): only the final
  // reply's headers are kept.
  if (line.rfind("HTTP/", 0) == 0) {
    t->received_ = 0;
    if (t->reply_) t->reply_->clear();
    if (t->headerBlock_) t->headerBlock_->clear();
  }
  if (!t->headerBlock_) return line.size();
  if (t->headerBlock_->size() + line.size() > t->headerCap_) {
    t->headersTooLarge_ = true;
    return 0;
  }
  try {
    t->headerBlock_->append(line);
  } catch (const std::bad_alloc&) {
    t->outOfMemory_ = true;
    return 0;
  }
  return line.size();
}

CURLcode CurlTransfer::Perform() {
  if (!handle_) return CURLE_FAILED_INIT;
  if (!headersListed_) return CURLE_OUT_OF_MEMORY;
  if (setupFailed_ != CURLE_OK) return setupFailed_;
  return curl_easy_perform(handle_);
}

CURLcode CurlTransfer::PerformMulti() {
  if (!handle_) return CURLE_FAILED_INIT;
  if (!headersListed_) return CURLE_OUT_OF_MEMORY;
  if (setupFailed_ != CURLE_OK) return setupFailed_;
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
  if (!multi) return CURLE_FAILED_INIT;
  if (curl_multi_add_handle(multi.get(), handle_) != CURLM_OK) return CURLE_FAILED_INIT;
  int running = 0;
  curl_multi_perform(multi.get(), &running);
  while (running) {
    // curl_multi_wait waits on libcurl's own descriptors (or sleeps when it has none) for at
    // most its time-out, capped at one second.
    long timeout = -1;
    curl_multi_timeout(multi.get(), &timeout);
    const int waitMs = timeout >= 0 && timeout < 2000 ? static_cast<int>(timeout) : 1000;
    int ready = 0;
    if (curl_multi_wait(multi.get(), nullptr, 0, waitMs, &ready) != CURLM_OK) break;
    curl_multi_perform(multi.get(), &running);
  }
  CURLcode result = running ? CURLE_RECV_ERROR : CURLE_OK;
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == handle_) result = msg->data.result;
  }
  curl_multi_remove_handle(multi.get(), handle_);
  return result;
}

long CurlTransfer::ResponseCode() const {
  long status = 0;
  if (handle_) curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::string CurlTransfer::ErrorText(CURLcode code) const {
  return error_[0] ? std::string(error_) : std::string(curl_easy_strerror(code));
}

}  // namespace platform::net
