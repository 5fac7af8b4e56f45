/*
 * Runs CurlTransfer against a small HTTP server on the loopback interface and checks the curl
 * result code, the reply text and the captured headers. Each test builds its own Server, takes its
 * addresses from Url(), chains the transfer's setters and then calls Perform() or PerformMulti().
 * The server answers on threads other than the test's, so its request counter is atomic and its
 * destructor stops and joins.
 */
#include "platform/net/curl_transfer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "testing/temp_dir.h"

namespace {

using platform::net::CurlTransfer;

// 64 MiB, 64 times the 1 MiB reply cap tested below. A bound lets a transfer that ignores its cap
// run to an end, so the test fails and does not hang.
constexpr std::size_t kEndlessBytes = 64u << 20;  // what "endless" means here

// A loopback server with the few answers these tests need; it stops when destroyed.
class Server {
 public:
  Server() {
    server_.set_tcp_nodelay(true);
    server_.set_payload_max_length(1 << 20);
    server_.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
      // A chunked reply carries no Content-Length, so the client learns the size only by counting
      // what arrives.
      res.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
        // The offset counts the bytes sent so far; in blocks of 64 KiB the end comes after 1024 of
        // them.
        if (offset >= kEndlessBytes) {
          sink.done();
          return true;
        }
        static const std::string block(64 * 1024, 'x');
        return sink.write(block.data(), block.size());
      });
    });
    server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/target");
      res.set_content("moved body", "text/plain");
    });
    server_.Get("/target", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Seen-Agent", req.get_header_value("User-Agent"));
      res.set_content("target", "text/plain; charset=utf-8");
    });
    server_.Post("/form", [](const httplib::Request& req, httplib::Response& res) {
      std::string seen;
      // A part that did not arrive shows as "-", so a missing file would read "file=-;".
      for (const char* name : {"id", "file"})
        seen += std::string(name) + "=" + (req.has_file(name) ? req.get_file_value(name).content : "-") + ";";
      res.set_content(seen, "text/plain");
    });
    server_.Get("/headers", [this](const httplib::Request& req, httplib::Response& res) {
      // Counted on arrival, so a test can prove that a refused transfer never reached the server.
      ++headerRequests_;
      std::string names;
      for (const auto& [name, value] : req.headers) names += name + ";";
      res.set_content(names, "text/plain");
    });
    // The handlers are in place before the port is bound and the listening thread starts, so no
    // request finds a route missing. Binding here also fixes port_ before Url() can be called.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The listening call returns only after the stop, and a thread destroyed while still joinable
  // would end the program, so the order is stop, then join.
  ~Server() {
    server_.stop();
    thread_.join();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int headerRequests() const { return headerRequests_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<int> headerRequests_{0};
};

TEST(CurlTransferTest, ReplyCapEndsAServerThatNeverStops) {
  Server server;
  std::string reply;
  CurlTransfer t;
  t.Url(server.Url("/endless")).Timeouts({5000, 30000, 0, 0}).ReplyInto(reply).ReplyCap(1 << 20);
  const auto start = std::chrono::steady_clock::now();
  // libcurl gives this code when the write callback does not accept its data, whatever the cause;
  // replyTooLarge() tells the cap from a sink that refused.
  EXPECT_EQ(t.Perform(), CURLE_WRITE_ERROR);
  EXPECT_TRUE(t.replyTooLarge());
  EXPECT_LE(reply.size(), std::size_t{1} << 20);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  // A sink's refusal ends the transfer too.
  std::size_t seen = 0;
  CurlTransfer sunk;
  sunk.Url(server.Url("/endless")).ReplyTo([&](const char*, std::size_t n) {
    seen += n;
    return seen < 100000;
  });
  EXPECT_EQ(sunk.Perform(), CURLE_WRITE_ERROR);
  EXPECT_FALSE(sunk.replyTooLarge());
}

TEST(CurlTransferTest, RedirectsOnlyWhenAskedAndKeepsTheFinalHeaders) {
  Server server;
  {
    std::string reply;
    CurlTransfer t;
    t.Url(server.Url("/moved")).ReplyInto(reply);
    ASSERT_EQ(t.Perform(), CURLE_OK);
    // Without FollowRedirects the 302 is itself the result, and the transfer still counts as
    // successful.
    EXPECT_EQ(t.ResponseCode(), 302);
  }
  std::string reply, headers;
  CurlTransfer t;
  t.Url(server.Url("/moved")).FollowRedirects(3).UserAgent("Probe/1").ReplyInto(reply).HeadersInto(headers, 4096);
  ASSERT_EQ(t.Perform(), CURLE_OK) << t.ErrorText(CURLE_OK);
  EXPECT_EQ(t.ResponseCode(), 200);
  EXPECT_EQ(reply, "target");  // the redirect's own body is dropped
  // A match at position 0 means that the kept text starts with the last answer's status line, so
  // the 302's headers are gone.
  EXPECT_EQ(headers.rfind("HTTP/1.1 200", 0), 0u) << headers;
  EXPECT_NE(headers.find("X-Seen-Agent: Probe/1"), std::string::npos);

  std::string small;
  CurlTransfer capped;
  // The status line "HTTP/1.1 200 OK" with its line end takes 17 bytes, so the limit of 20 is
  // passed by the header line after it.
  capped.Url(server.Url("/target")).HeadersInto(small, 20);
  EXPECT_NE(capped.Perform(), CURLE_OK);
  EXPECT_TRUE(capped.headersTooLarge());
}

TEST(CurlTransferTest, HeaderLinesWithLineBreaksAreRefused) {
  Server server;
  {
    std::string reply;
    CurlTransfer t;
    t.Url(server.Url("/headers")).Header("X-Tag: one").ReplyInto(reply);
    ASSERT_EQ(t.Perform(), CURLE_OK) << t.ErrorText(CURLE_OK);
    EXPECT_NE(reply.find("X-Tag;"), std::string::npos) << reply;
  }
  // A line break inside a line would send the rest as headers of its own.
  const char* lines[] = {"X-Tag: one\r\nX-Smuggled: two", "X-Tag: one\nX-Smuggled: two", "X-Tag: one\r",
                         "X-Smuggled: two\r\n\r\nGET / HTTP/1.1"};
  for (const char* line : lines) {
    for (const bool multi : {false, true}) {
      SCOPED_TRACE(std::string(line) + (multi ? " (multi)" : ""));
      std::string reply;
      CurlTransfer t;
      // The valid line before the bad one shows that a single bad line stops the whole transfer,
      // not just its own header.
      t.Url(server.Url("/headers")).Header("X-First: 1").Header(line).ReplyInto(reply);
      EXPECT_FALSE(t.ready());
      const CURLcode rc = multi ? t.PerformMulti() : t.Perform();
      EXPECT_EQ(rc, CURLE_BAD_FUNCTION_ARGUMENT);
      EXPECT_EQ(t.ErrorText(rc), platform::net::kHeaderLineBreakText);
      EXPECT_EQ(reply, "");
    }
  }
  // The four bad lines, each tried both ways, make eight transfers that must leave the count at 1.
  EXPECT_EQ(server.headerRequests(), 1);  // nothing sent after the first
}

TEST(CurlTransferTest, FormPostThroughTheMultiInterface) {
  Server server;
  testing_support::TempDir dir;
  std::ofstream(dir / "f.bin") << "file-bytes";
  std::string reply;
  CurlTransfer t;
  t.Url(server.Url("/form")).Form({{"id", "42", ""}, {"file", "", dir / "f.bin"}}).ReplyInto(reply);
  ASSERT_EQ(t.PerformMulti(), CURLE_OK);
  EXPECT_EQ(reply, "id=42;file=file-bytes;");

  // Only http and https are spoken.
  CurlTransfer other;
  other.Url("file:///etc/hostname");
  EXPECT_EQ(other.Perform(), CURLE_UNSUPPORTED_PROTOCOL);
}

}  // namespace
