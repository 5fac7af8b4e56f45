#pragma once
// Upload of pictures: an HTTP POST of one file as a multipart form (the reply text comes back)
// and FTP uploads in passive binary mode, both through libcurl; and the Base64 encoder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

typedef void CURL;

namespace capturekit {

// Standard Base64 (RFC 4648, "=" padding, no line breaks) of length bytes into destination;
// returns the encoded length, (length + 2) / 3 * 4. A null source or a negative length writes
// nothing and returns 0; a null destination only returns the length.
long Base64Encode(char* destination, const uint8_t* source, long length);
std::string Base64Text(const uint8_t* source, size_t length);
// The Base64 text of a whole file; empty when the file cannot be opened.
std::string FileToBase64(const std::string& path);

// The file name of a path from outside: the text after its last '\' or '/'.
std::string FileNameOf(const std::string& path);

// The multipart body around a file's bytes: head (rows 1 to 4) and tail (rows 6 to 9). A quote,
// CR, LF or backslash in the file name is written as %22, %0D, %0A or %5C.
void MultipartParts(const std::string& file_name, std::string& head, std::string& tail);

// A reply to an upload is a short text: a longer one ends the transfer.
inline constexpr size_t kMaxHttpReplyBytes = 1u << 20;

// Posts the file at path to url; the reply text (empty when the url does not parse, the file is
// missing or empty, no request could be opened, or the reply is longer than a reply can be). Only
// a file the library made itself is deleted afterwards (delete_after).
std::string HttpUploadPicture(const std::string& path, const std::string& url, bool delete_after);

class FtpClient {
 public:
  FtpClient() = default;
  ~FtpClient();
  FtpClient(const FtpClient&) = delete;
  FtpClient& operator=(const FtpClient&) = delete;

  // True when a new connection was made (and logged in); false at once when already connected.
  bool Connect(const std::string& server, const std::string& user, const std::string& password, int port);
  // Uploads in binary mode; an empty remote name takes the text after the local path's first
  // backslash.
  bool PutFile(const std::string& local, const std::string& remote);
  // Creates every folder prefix of remote that ends before a separator (failures ignored), then
  // uploads: 0 on success, 2 on failure.
  int PutFileWithFolders(const std::string& local, const std::string& remote);
  void Disconnect();
  bool connected() const { return curl_ != nullptr; }

 private:
  bool Upload(const std::string& local, const std::string& remote, const std::vector<std::string>& folders);

  CURL* curl_ = nullptr;
  std::string base_;  // ftp://host:port
  std::string user_, password_;
};

// The host and folder of an FTP url ("ftp://host/folder"); both empty when it has no folder.
void SplitFtpUrl(const std::string& url, std::string& host, std::string& folder);

}  // namespace capturekit
