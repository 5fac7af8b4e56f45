// Upload: Base64 vectors, the multipart body checked byte for byte by a server on 127.0.0.1, and
// FTP uploads to Debian's pyftpdlib started by the test.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "camera/core/capturekit.h"
#include "camera/core/device_list.h"
#include "camera/core/tests/fake_cameras.h"
#include "camera/core/upload.h"
#include "platform/temp_folder.h"
#include "testing/child_process.h"

using namespace capturekit;
using namespace capturekit_test;
namespace fs = std::filesystem;

namespace {

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before the next line reads it. A file that cannot be opened raises nothing here and shows only
// in a later expectation.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(Base64, VectorsOfTheStandard) {
  // The last input needs its explicit length of 3, since a plain literal would end at the zero
  // byte. Its bytes ff fe 00 split into the six-bit values 63, 63, 56 and 0, which gives "//4A".
  struct {
    std::string in, out;
  } cases[] = {{"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Text(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size()), c.out) << c.out;
    // With no output buffer the call only answers the length of the text, without a terminator: 2
    // bytes in, 4 characters out.
    EXPECT_EQ(Base64Encode(nullptr, reinterpret_cast<const uint8_t*>(c.in.data()), static_cast<long>(c.in.size())),
              static_cast<long>(c.out.size()));
  }
  // The buffer starts zeroed, so that after the two refused calls an empty string shows nothing
  // was put at its start.
  char out[8] = {};
  EXPECT_EQ(Base64Encode(out, nullptr, 3), 0);
  EXPECT_EQ(Base64Encode(out, reinterpret_cast<const uint8_t*>("abc"), -1), 0);
  EXPECT_STREQ(out, "");
  testing_support::TempDir dir;
  WriteFile(dir / "a.bin", "foobar");
  WriteFile(dir / "empty.bin", "");
  EXPECT_STREQ(KcConvert2Base64((dir / "a.bin").c_str()), "Zm9vYmFy");
  EXPECT_STREQ(KcConvert2Base64((dir / "empty.bin").c_str()), "");
  EXPECT_STREQ(KcConvert2Base64((dir / "missing.bin").c_str()), "");
  // A null path, a missing file and an empty file all give the same empty text, so a caller cannot
  // tell them apart by the result.
  EXPECT_STREQ(KcConvert2Base64(nullptr), "");
}

// A server on 127.0.0.1 that keeps each request and answers a fixed text.
class UploadServer {
 public:
  // The handlers are set before the port is bound, and the port is bound before the thread starts,
  // so port_ is known and fixed by then. Waiting until the server runs lets a test connect as soon
  // as the constructor returns.
  UploadServer() {
    server_.set_tcp_nodelay(true);
    server_.set_payload_max_length(64 * 1024 * 1024);
    // The server would take a multipart body apart; the test wants it as sent, so the content
    // type is moved aside before the body is read.
    server_.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
      // The handler gets the request as const, hence the cast. The value is copied into sent
      // before the erase, because the iterator is no longer valid afterwards.
      auto& headers = const_cast<httplib::Request&>(req).headers;
      auto it = headers.find("Content-Type");
      if (it != headers.end()) {
        std::string sent = it->second;
        headers.erase(it);
        headers.emplace("X-Sent-Content-Type", sent);
      }
      // Unhandled passes the request on to the normal routing, so the Post handler below still
      // runs.
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // The pattern takes every path. req.path leaves out the query, so a post to /upload/photo?id=7
    // is answered "stored:/upload/photo". The handler runs on the server's threads, not the
    // test's, which is why requests_ is locked.
    server_.Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> g(lock_);
      requests_.push_back(req);
      res.set_content("stored:" + req.path, "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    WaitFor([this] { return server_.is_running(); });
  }
  // stop() makes listen_after_bind return, and only then can the join finish. A thread still
  // joinable at its destruction would end the process.
  ~UploadServer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  // Gives a copy made under the lock, so a test can go on reading it while the server takes
  // further requests.
  std::vector<httplib::Request> requests() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex lock_;
  std::vector<httplib::Request> requests_;
};

TEST(HttpUpload, TheMultipartBodyByteForByte) {
  UploadServer server;
  testing_support::TempDir dir;
  // The content holds a line break, two dashes and a zero byte on purpose: it looks like the start
  // of a delimiter, and code that treated it as a C string would cut it after 13 of its 19 bytes.
  std::string bytes("\xff\xd8picture\r\n--\0bytes", 19);
  std::string path = dir / "a.png";
  WriteFile(path, bytes);
  std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/upload/photo?id=7";
  EXPECT_EQ(std::string(KcUpload2HttpServer(path.c_str(), url.c_str())), "stored:/upload/photo");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const httplib::Request& req = requests[0];
  // The header carries this boundary as it stands. In the body each delimiter puts two more dashes
  // in front of it, and the closing one adds two behind as well.
  const std::string b = "-----------------------------7d86d16250370";
  std::string expected = "--" + b + "\r\nContent-Disposition: form-data; name=\"QX_Image\"; filename=\"a.png\"\r\n" +
                         "Content-Type: image/pjpeg\r\nContent-Transfer-Encoding: binary\r\n\r\n" + bytes + "\r\n--" +
                         b + "\r\nContent-Disposition: form-data; name=\"submit\"\r\n\r\nsubmit\r\n--" + b + "--\r\n";
  EXPECT_EQ(req.body, expected);
  EXPECT_EQ(req.get_header_value("X-Sent-Content-Type"), "multipart/form-data; boundary=" + b);
  EXPECT_EQ(req.get_header_value("Host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(req.get_header_value("Content-Length"), std::to_string(expected.size()));
  EXPECT_EQ(req.get_param_value("id"), "7");
  EXPECT_TRUE(fs::exists(path));  // the caller's file stays

  // A Windows path from a page gives the name after its last backslash.
  std::string head, tail;
  MultipartParts(FileNameOf("C:\\scans\\a.png"), head, tail);
  EXPECT_NE(head.find("filename=\"a.png\""), std::string::npos);

  // Nothing is posted for a url that does not parse, a missing or an empty file.
  WriteFile(dir / "empty.jpg", "");
  EXPECT_STREQ(KcUpload2HttpServer(path.c_str(), "not a url"), "");
  EXPECT_STREQ(KcUpload2HttpServer((dir / "missing.jpg").c_str(), url.c_str()), "");
  EXPECT_STREQ(KcUpload2HttpServer((dir / "empty.jpg").c_str(), url.c_str()), "");
  // The count is still the 1 from the first upload, which shows that the three refused calls sent
  // no request, not merely that they answered an empty text.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpUpload, CaptureExportPostsItsOwnCaptureAndDeletesIt) {
  FakeCameras cams({kCameraA});
  ASSERT_EQ(KcInit(), 1);
  ASSERT_EQ(KcGetCameraCount(), 1);
  cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(20, 40, 60));
  // The capture needs a frame, so one is handed to the preview directly: first its size, then the
  // 160 x 120 x 3 = 57600 bytes.
  DeviceAt(0)->m_camera.preview().SetFrameSize(160, 120);
  DeviceAt(0)->m_camera.preview().BufferCB(frame.data, frame.total() * 3);
  UploadServer server;
  // Text before the scheme is dropped.
  std::string url = "label:http://127.0.0.1:" + std::to_string(server.port()) + "/cap";
  EXPECT_EQ(std::string(KcCapture2HttpServer(0, url.c_str())), "stored:/cap");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& body = requests[0].body;
  auto at = body.find("filename=\"");
  ASSERT_NE(at, std::string::npos);
  // The 10 skips the text filename=" itself. The name is 8 + 1 + 6 + 4 = 19 characters, so the
  // dash is at 8 and the extension starts at 15.
  std::string name = body.substr(at + 10, 19);  // YYYYMMDD-HHMMSS.jpg
  EXPECT_EQ(name.substr(8, 1), "-");
  EXPECT_EQ(name.substr(15), ".jpg");
  EXPECT_NE(body.find("\xff\xd8\xff"), std::string::npos);
  // The folder and the name are joined without a separator, so this looks at the right file only
  // if the folder's text ends in one.
  EXPECT_FALSE(fs::exists(platform::ProcessTempDirectory() + name));  // its own file is deleted
  KcUninit();
}

// A server whose reply to an upload is as long as the test says, streamed in blocks.
class ReplyServer {
 public:
  explicit ReplyServer(std::size_t replyBytes) {
    server_.set_tcp_nodelay(true);
    server_.set_payload_max_length(1 << 20);
    // The reply is chunked and so has no Content-Length: the client learns its size only by
    // counting what it reads. replyBytes is captured by value because the constructor has returned
    // by the time a request comes.
    server_.Post("/up", [replyBytes](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [replyBytes](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= replyBytes) {
          sink.done();
          return true;
        }
        static const std::string block(64 * 1024, 'r');
        // The provider is called again with a growing offset. For a reply of 100000 bytes it
        // writes 65536, then 34464, and the third call ends the reply. Returning the result of
        // write stops the transfer once the client has hung up.
        return sink.write(block.data(), std::min(block.size(), replyBytes - offset));
      });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    WaitFor([this] { return server_.is_running(); });
  }
  ~ReplyServer() {
    server_.stop();
    thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/up"; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(HttpUpload, AReplyBeyondTheCapEndsTheUploadAsAFailure) {
  testing_support::TempDir dir;
  const std::string path = dir / "a.jpg";
  WriteFile(path, "picture");
  {
    // A reply of 64 MiB. The time limit below checks that the upload gives up in good time as well
    // as failing.
    ReplyServer endless(64u << 20);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_STREQ(KcUpload2HttpServer(path.c_str(), endless.Url().c_str()), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
  {
    // One byte over the cap fails, while exactly the cap is accepted below, so the limit itself is
    // still allowed.
    ReplyServer justOver(kMaxHttpReplyBytes + 1);
    EXPECT_STREQ(KcUpload2HttpServer(path.c_str(), justOver.Url().c_str()), "");
  }
  ReplyServer atTheCap(kMaxHttpReplyBytes);
  // strlen can measure the reply because its bytes are all the letter r, with no zero among them.
  EXPECT_EQ(std::strlen(KcUpload2HttpServer(path.c_str(), atTheCap.Url().c_str())), kMaxHttpReplyBytes);
}

TEST(HttpUpload, FileNameCannotBreakItsPartHeader) {
  UploadServer server;
  testing_support::TempDir dir;
  const std::string path = dir / "q\"uote\r\nX-Evil: 1.jpg";
  WriteFile(path, "picture");
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/up";
  EXPECT_EQ(std::string(KcUpload2HttpServer(path.c_str(), url.c_str())), "stored:/up");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The quote, CR and LF arrive as %22, %0D and %0A. The expected text runs from the line break
  // before the header into the Content-Type line, so an extra header line between the two would
  // make the search fail.
  const std::string line = "\r\nContent-Disposition: form-data; name=\"QX_Image\"; filename=\"q%22uote%0D%0AX-Evil: 1.jpg\"\r\n"
                           "Content-Type: image/pjpeg\r\n";
  EXPECT_NE(requests[0].body.find(line), std::string::npos) << requests[0].body;

  // A backslash (not a separator where the name comes from) is written out too.
  std::string head, tail;
  MultipartParts("a\\", head, tail);
  EXPECT_NE(head.find("filename=\"a%5C\"\r\n"), std::string::npos);
}

// Binding to port 0 lets the system pick an unused port, and getsockname reads which one it was.
// The socket is closed again so that the server can bind to that number.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Probes by connecting and hanging up at once. SetUp repeats it until the FTP server listens.
bool Accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// pyftpdlib on 127.0.0.1 with one user and a writable folder; stopped when the test ends.
class FtpServerTest : public ::testing::Test {
 protected:
  // The server must accept connections before a test uploads. A failed assertion here skips the
  // test body, but TearDown still runs. The log and the local file lie beside the root folder, not
  // in it, so they never appear among the uploads.
  void SetUp() override {
    root_path_ = dir_ / "root";
    fs::create_directories(root_path_);
    port_ = FreePort();
    ASSERT_TRUE(server_.Start("/usr/bin/python3",
                              {"-m", "pyftpdlib", "-i", "127.0.0.1", "-p", std::to_string(port_), "-w", "-d",
                               root_path_, "-u", "teller", "-P", "secret"},
                              dir_.path(), dir_ / "ftp.log"));
    ASSERT_TRUE(WaitFor([&] { return Accepts(port_); }, 15000));
    ASSERT_EQ(KcInit(), 1);
    ASSERT_EQ(KcGetCameraCount(), 1);
    local_ = dir_ / "scan.jpg";
    WriteFile(local_, "scanned bytes");
  }
  void TearDown() override {
    KcUninit();
    server_.Kill();
  }
  std::string Server() { return "127.0.0.1:" + std::to_string(port_); }
  // A missing file reads as an empty string, so an upload that did not arrive fails the
  // comparison.
  std::string Read(const std::string& rel) {
    std::ifstream in(root_path_ + "/" + rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  FakeCameras cams_{{kCameraA}};
  testing_support::TempDir dir_;
  std::string root_path_;
  std::string local_;
  int port_ = 0;
  // Declared after dir_, so it is destroyed before the folder the server runs in is removed.
  testing_support::ChildProcess server_;
};

// How many of the process's descriptors name the file at path.
int OpenDescriptorsOf(const std::string& path) {
  // On Linux each entry of /proc/self/fd is a link to what the descriptor has open. The path must
  // be spelled as the kernel gives it, absolute and with links resolved, or nothing matches.
  int count = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // A descriptor may be gone by the time its link is read. The error code form then gives an
    // empty path, which counts as 0, instead of throwing.
    count += fs::read_symlink(e.path(), ec) == fs::path(path);
  }
  return count;
}

TEST_F(FtpServerTest, UploadsWithFoldersAndRefusesAWrongPassword) {
  // Backslashes in the remote name separate folders. The answers told apart in this test are 0 for
  // done, 1 for a failed upload, 2 for a folder that cannot be made and -1 for no connection or
  // login.
  EXPECT_EQ(KcUploadFtpFile(local_.c_str(), 1, "in\\2024\\a.jpg", Server().c_str(), "teller", "secret"), 0);
  EXPECT_EQ(Read("in/2024/a.jpg"), "scanned bytes");
  // Without folder creation into a missing folder: the upload fails.
  EXPECT_EQ(KcUploadFtpFile(local_.c_str(), 0, "out/b.jpg", Server().c_str(), "teller", "secret"), 1);
  // The same call without folder creation succeeds when no folder is needed, so the failure above
  // comes from the missing folder.
  EXPECT_EQ(KcUploadFtpFile(local_.c_str(), 0, "b.jpg", Server().c_str(), "teller", "secret"), 0);
  EXPECT_EQ(Read("b.jpg"), "scanned bytes");
  EXPECT_EQ(KcUploadFtpFile(local_.c_str(), 1, "c.jpg", Server().c_str(), "teller", "wrong"), -1);
  // Without a port the server is asked on 21, where nobody listens here.
  EXPECT_EQ(KcUploadFtpFile(local_.c_str(), 1, "c.jpg", "127.0.0.1", "teller", "secret"), -1);
  // A folder that cannot be made (a file stands in its place): answer 2. None of the uploads
  // above, done or failed, leaves the local file open.
  WriteFile(root_path_ + "/taken", "a file");
  EXPECT_EQ(KcUploadFtpFile(local_.c_str(), 1, "taken\\d.jpg", Server().c_str(), "teller", "secret"), 2);
  EXPECT_EQ(OpenDescriptorsOf(local_), 0);
}

TEST_F(FtpServerTest, UploadExportsTakeTheFolderOfTheUrl) {
  fs::create_directories(root_path_ + "/drop");
  std::string url = "ftp://127.0.0.1/drop";
  // This export answers 1 for success and 0 for failure, the reverse of KcUploadFtpFile's 0 for
  // done. The port is passed apart from the url, and the remote name is that of the local file.
  EXPECT_EQ(KcUpload2FTPServer(local_.c_str(), url.c_str(), "teller", "secret", port_), 1);
  EXPECT_EQ(Read("drop/scan.jpg"), "scanned bytes");
  // A file directly under a drive root has no name to send.
  EXPECT_EQ(KcUpload2FTPServer("C:\\a.jpg", url.c_str(), "teller", "secret", port_), 0);
  // A url without a folder gives no host: no connection.
  EXPECT_EQ(KcUpload2FTPServer(local_.c_str(), "ftp://127.0.0.1", "teller", "secret", port_), 0);
  // Two captures in a row both upload.
  cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(20, 40, 60));
  DeviceAt(0)->m_camera.preview().SetFrameSize(160, 120);
  DeviceAt(0)->m_camera.preview().BufferCB(frame.data, frame.total() * 3);
  EXPECT_EQ(KcCapture2FTPServer(0, url.c_str(), "teller", "secret", port_), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the names carry the second
  EXPECT_EQ(KcCapture2FTPServer(0, url.c_str(), "teller", "secret", port_), 1);
  int jpegs = 0;
  // Counts everything but the scan.jpg uploaded earlier. Two captures under the same name would
  // leave one file here instead of two.
  for (const auto& e : fs::directory_iterator(root_path_ + "/drop")) jpegs += e.path().filename() != "scan.jpg";
  EXPECT_EQ(jpegs, 2);
  // There is only one camera, so index 3 names none and the call fails.
  EXPECT_EQ(KcCapture2FTPServer(3, url.c_str(), "teller", "secret", port_), 0);
}

}  // namespace
