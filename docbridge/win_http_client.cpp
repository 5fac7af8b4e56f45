#include "docbridge/win_http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "docbridge/bridge_codes.h"
#include "docbridge/pattern_search.h"
#include "docbridge/text_helpers.h"
#include "platform/net/curl_transfer.h"

namespace docbridge {
namespace {

namespace le = last_error;

void GlobalInit() { platform::net::CurlGlobalInit(); }

uint32_t LastErrorOf(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return le::kTimeout;
    case CURLE_URL_MALFORMAT:
      return le::kInvalidUrl;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return le::kUnrecognisedScheme;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return le::kNameNotResolved;
    case CURLE_COULDNT_CONNECT:
      return le::kCannotConnect;
    case CURLE_TOO_MANY_REDIRECTS:
      return le::kRedirectFailed;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
      return le::kBadServerReply;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
      return le::kSecureFailure;
    case CURLE_OUT_OF_MEMORY:
      return le::kNotEnoughMemory;
    default:
      return le::kConnectionError;
  }
}

// Header lines merged by name (first appearance keeps its place); a line
// without a name and a colon is left out and reported.
bool CoalesceHeaders(const std::string& block, std::vector<std::pair<std::string, std::string>>& merged) {
  bool wellFormed = true;
  size_t pos = 0;
  while (pos < block.size()) {
    size_t end = block.find("\r\n", pos);
    if (end == std::string::npos) end = block.size();
    const std::string line = block.substr(pos, end - pos);
    pos = end + 2;
    if (line.empty()) continue;
    const size_t colon = line.find(':');
    if (colon == 0 || colon == std::string::npos || line.find_first_of("\r\n") != std::string::npos) {
      wellFormed = false;
      continue;
    }
    std::string name = line.substr(0, colon);
    if (name.find_first_of(" \t") != std::string::npos) {
      wellFormed = false;
      continue;
    }
    const size_t v = line.find_first_not_of(" \t", colon + 1);
    std::string value = v == std::string::npos ? std::string() : line.substr(v);
    bool found = false;
    for (auto& [n, existing] : merged) {
      if (!EqualsNoCase(n, name)) continue;
      existing += "; " + value;
      found = true;
      break;
    }
    if (!found) merged.emplace_back(std::move(name), std::move(value));
  }
  return wellFormed;
}

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::string UrlPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) return {};
  std::string out = text;
  curl_free(text);
  return out;
}

}  // namespace

WinHttpClient::WinHttpClient(std::string url) : url_(std::move(url)) {}

WinHttpClient::~WinHttpClient() {
  if (session_) curl_easy_cleanup(static_cast<CURL*>(session_));
}

bool WinHttpClient::SetSendBody(const void* bytes, size_t length) {
  body_.reset();
  if (!bytes) return false;
  try {
    body_ = std::make_unique<std::string>(static_cast<const char*>(bytes), length);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool WinHttpClient::ParseRegExp(const std::string& pattern, const std::string& text,
                                std::vector<std::string>& results) {
  return SearchPattern(pattern, text, results);
}

bool WinHttpClient::SendHttpRequest(const std::string& verb) {
  if (url_.empty()) {
    lastError_ = le::kEmptyUrl;
    return false;
  }
  bool isGet = EqualsNoCase(verb, "GET");
  if (!isGet && !EqualsNoCase(verb, "POST")) {
    lastError_ = le::kBadParameter;
    return false;
  }
  GlobalInit();
  if (!session_) session_ = curl_easy_init();
  if (!session_) {
    lastError_ = le::kNotEnoughMemory;
    return false;
  }

  // Split the URL; one that cannot be split is not sent.
  UrlHandle url(curl_url(), curl_url_cleanup);
  if (!url) {
    lastError_ = le::kNotEnoughMemory;
    return false;
  }
  if (curl_url_set(url.get(), CURLUPART_URL, url_.c_str(), CURLU_URLENCODE) != CURLUE_OK) {
    lastError_ = le::kInvalidUrl;
    return false;
  }
  const std::string scheme = UrlPart(url.get(), CURLUPART_SCHEME);
  if (!EqualsNoCase(scheme, "http") && !EqualsNoCase(scheme, "https")) {
    lastError_ = le::kUnrecognisedScheme;
    return false;
  }
  const std::string host = UrlPart(url.get(), CURLUPART_HOST);
  const std::string path = UrlPart(url.get(), CURLUPART_PATH) + UrlPart(url.get(), CURLUPART_QUERY);
  if (host.empty() || Utf8CharacterCount(host) > kMaxHostChars || Utf8CharacterCount(path) > kMaxPathChars) {
    lastError_ = le::kInvalidUrl;
    return false;
  }
  hostName_ = host;
  // A user name and password in the URL are split off and not sent.
  curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);

  bool sent = false;
  for (int attempt = 0; attempt < kAttempts && !sent; ++attempt) {
    const Attempt result = RunAttempt(session_, url.get(), isGet);
    if (result == Attempt::kGiveUp) return false;
    sent = result == Attempt::kSucceeded;
  }
  return sent;
}

WinHttpClient::Attempt WinHttpClient::RunAttempt(void* handle, void* parsedUrl, bool isGet) {
  CURL* curl = static_cast<CURL*>(handle);
  const bool secure = EqualsNoCase(UrlPart(static_cast<CURLU*>(parsedUrl), CURLUPART_SCHEME), "https");
  platform::net::CurlTransfer t(curl);  // reset; the connection cache stays

  // The request's headers: the owner's block, merged by name; libcurl's own
  // Accept and Expect are not sent.
  std::vector<std::pair<std::string, std::string>> merged;
  if (!CoalesceHeaders(additionalHeaders_, merged)) lastError_ = le::kBadParameter;
  t.Header("Accept:").Header("Expect:");
  for (const auto& [name, value] : merged) t.Header(name + (value.empty() ? ";" : ": " + value));
  if (!t.headersListed()) {
    lastError_ = le::kNotEnoughMemory;
    return Attempt::kGiveUp;
  }

  // The body grows from 10240 bytes; it keeps room for a terminating zero byte behind the data.
  std::string reply, headers;
  reply.reserve(kFirstBufferBytes);
  t.Url(static_cast<CURLU*>(parsedUrl))
      .NoDelay()
      // Redirects are followed as a browser would, never from https to http.
      .Protocols("http,https", secure ? "https" : "http,https")
      .FollowRedirects(kMaxRedirects)
      .UserAgent(kUserAgent)
      .HeadersInto(headers, kMaxHeaderBytes)
      .ReplyInto(reply)
      .ReplyCap(maxReplyBytes_ > 0 ? maxReplyBytes_ - 1 : 0);
  const int stallMs = std::max(timeouts_.sendMs, timeouts_.receiveMs);
  t.Timeouts({timeouts_.connectMs > 0 ? timeouts_.connectMs : 0, 0, stallMs > 0 ? 1 : 0,
              stallMs > 0 ? (stallMs + 999) / 1000 : 0});

  // The body goes out as it is; its Content-Length comes from the owner's
  // headers (libcurl supplies one only when they carry none).
  static const char kNoBody[] = "";
  const char* body = body_ ? body_->data() : kNoBody;
  const size_t bodySize = body_ ? body_->size() : 0;
  if (isGet) {
    if (body_)
      t.GetWithBody(body, bodySize);
    else
      t.Get();
  } else {
    t.Post(body, bodySize);
  }

  const CURLcode rc = t.Perform();
  if (t.outOfMemory() || t.replyTooLarge()) {
    lastError_ = le::kNotEnoughMemory;
    return Attempt::kGiveUp;
  }
  if (rc != CURLE_OK) {
    lastError_ = t.headersTooLarge() ? le::kHeaderOverflow : LastErrorOf(rc);
    return Attempt::kFailed;
  }

  rawHeaders_ = std::move(headers);
  std::vector<std::string> charset;
  ParseRegExp("charset={[A-Za-z0-9\\-_]+}", rawHeaders_, charset);
  responseCharset_ = charset.empty() ? std::string() : charset.front();
  DecodeReply(reply.c_str(), reply.size());

  // A page cut off after its opening tag is no answer to a GET.
  if (isGet && ContainsNoCase(responseText_, "<html>") && !ContainsNoCase(responseText_, "</html>")) {
    lastError_ = le::kHtmlCut;
    return Attempt::kFailed;
  }
  return Attempt::kSucceeded;
}

void WinHttpClient::DecodeReply(const char* bytes, size_t size) {
  // The text ends at its first zero byte.
  const std::string_view raw(bytes, strnlen(bytes, size));
  responseText_ = StartsWithNoCase(responseCharset_, "utf-8") ? SanitizeUtf8(raw) : AnsiToUtf8(raw);
}

}  // namespace docbridge
