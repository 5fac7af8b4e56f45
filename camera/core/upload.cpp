#include "camera/core/upload.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "camera/core/kc_codes.h"
#include "camera/core/kc_log.h"
#include "platform/imaging/image_kit.h"
#include "platform/net/curl_transfer.h"

namespace capturekit {
namespace {

constexpr long kConnectTimeoutMs = 3600000;
constexpr long kTransferTimeoutMs = 7200000;
constexpr size_t kInternetErrorChars = 24;
constexpr long kFtpTimeoutMs = 60000;
constexpr size_t kLoggedReplyBytes = 512;

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void GlobalInit() { platform::net::CurlGlobalInit(); }

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

struct Url {
  std::string scheme, host, object;
  long port = 80;
};

bool ParseUrl(const std::string& text, Url& url) {
  CURLU* h = curl_url();
  if (!h) return false;
  bool ok = curl_url_set(h, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
  char *scheme = nullptr, *host = nullptr, *path = nullptr, *query = nullptr, *port = nullptr;
  if (ok) ok = curl_url_get(h, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && curl_url_get(h, CURLUPART_HOST, &host, 0) == CURLUE_OK;
  if (ok) {
    curl_url_get(h, CURLUPART_PATH, &path, 0);
    curl_url_get(h, CURLUPART_QUERY, &query, 0);
    curl_url_get(h, CURLUPART_PORT, &port, 0);
    url.scheme = scheme;
    url.host = host;
    url.object = path ? path : "/";
    if (query) url.object += std::string("?") + query;
    url.port = port ? std::strtol(port, nullptr, 10) : url.scheme == "https" ? 443 : 80;
    ok = url.scheme == "http" || url.scheme == "https";
  }
  for (char* p : {scheme, host, path, query, port}) curl_free(p);
  curl_url_cleanup(h);
  return ok;
}

// Owners that release what libcurl and stdio hand out on every way out of a block, an
// exception's included.
struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};
struct EasyCleanup {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct FileClose {
  void operator()(FILE* f) const { std::fclose(f); }
};

std::string Escape(CURL* curl, const std::string& segment) {
  std::unique_ptr<char, CurlFree> e(curl_easy_escape(curl, segment.c_str(), static_cast<int>(segment.size())));
  return e ? std::string(e.get()) : std::string();
}

// A remote path from outside, with '\' or '/' between its parts.
std::vector<std::string> PathParts(const std::string& remote) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : remote) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

}  // namespace

long Base64Encode(char* destination, const uint8_t* source, long length) {
  if (!source || length < 0) return 0;
  long out_length = (length + 2) / 3 * 4;
  if (!destination) return out_length;
  long o = 0;
  for (long i = 0; i < length; i += 3) {
    uint32_t v = static_cast<uint32_t>(source[i]) << 16;
    if (i + 1 < length) v |= static_cast<uint32_t>(source[i + 1]) << 8;
    if (i + 2 < length) v |= source[i + 2];
    destination[o++] = kAlphabet[(v >> 18) & 63];
    destination[o++] = kAlphabet[(v >> 12) & 63];
    destination[o++] = i + 1 < length ? kAlphabet[(v >> 6) & 63] : '=';
    destination[o++] = i + 2 < length ? kAlphabet[v & 63] : '=';
  }
  return out_length;
}

std::string Base64Text(const uint8_t* source, size_t length) {
  std::string out(static_cast<size_t>(Base64Encode(nullptr, source ? source : reinterpret_cast<const uint8_t*>(""),
                                                   static_cast<long>(length))),
                  '\0');
  if (source) Base64Encode(out.data(), source, static_cast<long>(length));
  return out;
}

std::string FileToBase64(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return Base64Text(bytes.data(), bytes.size());
}

std::string FileNameOf(const std::string& path) {
  auto cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

namespace {

std::string QuotedFileName(const std::string& name) {
  // What browsers do for a form's file name, and the backslash too: none of these may end the
  // quoted text or the header line.
  std::string out;
  for (char c : name) {
    switch (c) {
      case '"': out += "%22"; break;
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      case '\\': out += "%5C"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

void MultipartParts(const std::string& file_name, std::string& head, std::string& tail) {
  const std::string b = kHttpBoundary;
  head = "--" + b + "\r\n" + "Content-Disposition: form-data; name=\"QX_Image\"; filename=\"" +
         QuotedFileName(file_name) + "\"\r\n" + "Content-Type: image/pjpeg\r\n" + "Content-Transfer-Encoding: binary\r\n\r\n";
  tail = "\r\n--" + b + "\r\n" + "Content-Disposition: form-data; name=\"submit\"\r\n\r\n" + "submit\r\n" + "--" + b +
         "--\r\n";
}

std::string HttpUploadPicture(const std::string& path, const std::string& url_text, bool delete_after) {
  Url url;
  if (!ParseUrl(url_text, url)) return {};
  std::vector<uint8_t> file;
  if (!imaging::ReadFileBytes(path, file) || file.empty()) return {};
  std::string head, tail;
  MultipartParts(FileNameOf(path), head, tail);
  std::string body = head;
  body.append(reinterpret_cast<const char*>(file.data()), file.size());
  body += tail;

  platform::net::CurlTransfer transfer;
  if (!transfer.ok()) return {};
  std::string reply;
  std::string target = url.scheme + "://" + url.host + ":" + std::to_string(url.port) + url.object;
  transfer.Url(target)
      .Post(body.data(), body.size())
      .Header(std::string("Content-Type: multipart/form-data; boundary=") + kHttpBoundary)
      .Header("Host: " + url.host + ":" + std::to_string(url.port))
      .Header("Cache-Control: no-cache")
      .Header("Pragma: no-cache")
      .Header("Expect:")
      .Timeouts({kConnectTimeoutMs, kTransferTimeoutMs, 0, 0})
      .ReplyInto(reply)
      .ReplyCap(kMaxHttpReplyBytes);
  CURLcode rc = transfer.Perform();
  if (rc != CURLE_OK) KcLog(kLogInternetError, transfer.ErrorText(rc).substr(0, kInternetErrorChars).c_str());
  // A server that answers without end gets nothing back: the upload failed.
  if (transfer.replyTooLarge()) reply.clear();
  if (delete_after) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
  KcLog(kLogUploadDone, reply.substr(0, kLoggedReplyBytes).c_str());
  return reply;
}

FtpClient::~FtpClient() { Disconnect(); }

bool FtpClient::Connect(const std::string& server, const std::string& user, const std::string& password, int port) {
  if (curl_) return false;
  if (server.empty() || port <= 0 || port > 65535) return false;
  GlobalInit();
  std::unique_ptr<CURL, EasyCleanup> curl(curl_easy_init());
  if (!curl) return false;
  base_ = "ftp://" + server + ":" + std::to_string(port);
  user_ = user, password_ = password;
  std::string root = base_ + "/";
  curl_easy_setopt(curl.get(), CURLOPT_URL, root.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(curl.get(), CURLOPT_USERNAME, user_.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PASSWORD, password_.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, kFtpTimeoutMs);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, kFtpTimeoutMs);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Discard);
  if (curl_easy_perform(curl.get()) != CURLE_OK) return false;
  curl_ = curl.release();  // the handle keeps the logged-in connection for the uploads
  return true;
}

bool FtpClient::Upload(const std::string& local, const std::string& remote, const std::vector<std::string>& folders) {
  if (!curl_) return false;
  std::vector<std::string> parts = PathParts(remote);
  if (parts.empty()) return false;
  std::unique_ptr<FILE, FileClose> file(std::fopen(local.c_str(), "rb"));
  if (!file) return false;
  std::string target = base_;
  for (const auto& p : parts) target += "/" + Escape(curl_, p);
  std::unique_ptr<curl_slist, ListFree> quote;
  for (const auto& f : folders) {
    curl_slist* longer = curl_slist_append(quote.get(), ("*MKD " + f).c_str());
    if (!longer) return false;  // the list as it stood is still ours to free
    quote.release();
    quote.reset(longer);
  }
  curl_easy_reset(curl_);
  curl_easy_setopt(curl_, CURLOPT_URL, target.c_str());
  curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(curl_, CURLOPT_USERNAME, user_.c_str());
  curl_easy_setopt(curl_, CURLOPT_PASSWORD, password_.c_str());
  curl_easy_setopt(curl_, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl_, CURLOPT_READDATA, file.get());
  curl_easy_setopt(curl_, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
  curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, kFtpTimeoutMs);
  curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, kTransferTimeoutMs);
  if (quote) curl_easy_setopt(curl_, CURLOPT_QUOTE, quote.get());
  CURLcode rc = curl_easy_perform(curl_);
  curl_easy_setopt(curl_, CURLOPT_QUOTE, nullptr);
  curl_easy_setopt(curl_, CURLOPT_READDATA, nullptr);
  return rc == CURLE_OK;
}

bool FtpClient::PutFile(const std::string& local, const std::string& remote) {
  std::string name = remote;
  if (name.empty()) {
    auto cut = local.find('\\');
    name = cut == std::string::npos ? "" : local.substr(cut + 1);
  }
  return Upload(local, name, {});
}

int FtpClient::PutFileWithFolders(const std::string& local, const std::string& remote) {
  std::vector<std::string> parts = PathParts(remote), folders;
  std::string prefix;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    prefix += (i ? "/" : "") + parts[i];
    folders.push_back(prefix);
  }
  return Upload(local, remote, folders) ? kFtpUploaded : kFtpFolderUploadFailed;
}

void FtpClient::Disconnect() {
  if (curl_) curl_easy_cleanup(curl_);
  curl_ = nullptr;
}

void SplitFtpUrl(const std::string& url, std::string& host, std::string& folder) {
  std::string rest = url;
  auto scheme = rest.find("://");
  if (scheme != std::string::npos && scheme >= 1) rest = rest.substr(scheme + 3);
  host.clear(), folder.clear();
  auto slash = rest.find('/');
  if (slash != std::string::npos && slash >= 1) {
    host = rest.substr(0, slash);
    folder = rest.substr(slash);
  }
}

}  // namespace capturekit
