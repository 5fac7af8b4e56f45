#pragma once
// HTTP client for the management server and file downloads, over libcurl.
// Every operation returns 0 on success and -1 on failure, as each states.
#include <cstddef>
#include <string>

// The largest answer kept in memory (GetJson, GetText, PostJson, UploadFile):
// one byte more fails the call and nothing of it is kept.
inline constexpr size_t kMaxReplyBytes = size_t{4} << 20;

// A crash upload that has not finished by then is given up (the file stays).
inline constexpr long kCrashUploadTimeoutSeconds = 300;

class CurlClient {
 public:
  // Each instance holds one reference on libcurl's global state.
  CurlClient();
  ~CurlClient();
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  // GET with a 5-second limit on the whole transfer. 0 whenever the transfer
  // completed, whatever the HTTP status; -1 with error " <libcurl text>".
  int GetJson(const std::string& url, std::string& reply, std::string& error);
  int GetText(const std::string& url, std::string& reply, std::string& error) {
    return GetJson(url, reply, error);
  }
  // POST of a JSON body with a 10-second limit; 0 only for status 200. The
  // reply is handed over either way; error is cleared.
  int PostJson(const std::string& url, const std::string& body, std::string& reply, std::string& error);
  // Multipart upload of a file (chunked), given up after timeoutSeconds (the
  // reply is then empty and error says why); 0 unless the request could not
  // be set up: the caller judges the reply.
  int UploadFile(const std::string& url, const std::string& browserId, const std::string& path,
                 const std::string& fileMd5Code, std::string& reply, std::string& error,
                 long timeoutSeconds = kCrashUploadTimeoutSeconds);
  // Stores the body in the file (replaced). -1 when the file cannot be
  // created ("创建文件失败:<reason>") or the transfer fails (libcurl's text
  // appended); the file is then removed. Any HTTP status stores its body.
  int DownloadToFile(const std::string& url, const std::string& path, std::string& error);
  // The same, and md5 receives the MD5 of the stored bytes (32 lower-case hex
  // digits, as Md5OfFile gives), worked out while they arrive so that the
  // file need not be read again; md5 is empty after a failure.
  int DownloadToFile(const std::string& url, const std::string& path, std::string& error, std::string& md5);

 private:
  int Download(const std::string& url, const std::string& path, std::string& error, std::string* md5);
};

// The process's client.
CurlClient& SharedCurlClient();

// Only http and https addresses are fetched.
bool IsHttpUrl(const std::string& url);
