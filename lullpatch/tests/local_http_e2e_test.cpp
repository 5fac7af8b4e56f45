// The real lullpatch's loopback HTTP service: the port search, the port file
// and /hiHTTP.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/net/tcp.h"
#include "testing/child_process.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Holds a loopback port as another program would.
class TakenPort {
 public:
  explicit TakenPort(int port) { ok_ = listener_.Listen("127.0.0.1", static_cast<uint16_t>(port), 4); }
  bool ok() const { return ok_; }

 private:
  platform::net::TcpListener listener_;
  bool ok_ = false;
};

class LocalHttpTest : public ::testing::Test {
 protected:
  void Start() {
    fs::create_directories(dir_ / "prog");
    fs::copy_file(LULLPATCH_BINARY, dir_ / "prog/lullpatch");
    ASSERT_TRUE(service_.Start(dir_ / "prog/lullpatch", {}, dir_.path(), dir_ / "out.txt"));
  }
  // The port file's content once it is written.
  std::string PortFile() {
    const std::string path = dir_ / "prog/HttpServerPort.ini";
    for (int i = 0; i < 1000 && !fs::exists(path); ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(20ms);
    return testing_support::ReadFile(path);
  }

  testing_support::TempDir dir_;
  testing_support::ChildProcess service_;
};

TEST_F(LocalHttpTest, SkipsTakenPortsAndNamesItsOwn) {
  // Held here, or already in use by something else: taken either way. Tests
  // running beside this one may hold the next ports for a moment too, so the
  // service is only required to pass over these two.
  TakenPort first(38092), second(38093);
  Start();
  const std::string text = PortFile();
  const int port = std::atoi(text.c_str());
  EXPECT_GE(port, 38094);
  EXPECT_EQ(text, std::to_string(port) + "\r\n");

  httplib::Client client("127.0.0.1", port);
  auto hi = client.Get("/hiHTTP");
  ASSERT_TRUE(hi);
  EXPECT_EQ(hi->status, 200);
  EXPECT_EQ(hi->body, "hiHTTP");
  EXPECT_EQ(hi->get_header_value("Content-Type"), "text/plain");
  EXPECT_EQ(hi->get_header_value("Access-Control-Allow-Origin"), "*");
  auto other = client.Get("/HIHTTP");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 404);
}

}  // namespace
