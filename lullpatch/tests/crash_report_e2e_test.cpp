// /CrashFileReport on the real lullpatch: the answers, and the upload of the
// named crash files to the fake management server.
#include <gtest/gtest.h>
#include <httplib.h>
#include <json/json.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "lullpatch/core/wide_text.h"
#include "testing/child_process.h"
#include "testing/files.h"
#include "testing/servers/fake_bank_server.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::FakeBankServer;

constexpr const char* kUploadPath = "/client/browser/uploadCrashLog";

class CrashReportE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prog_ = dir_ / "prog";
    reports_ = prog_ + "/UserData/Crashpad/reports";
    fs::create_directories(reports_);
    fs::copy_file(LULLPATCH_BINARY, prog_ + "/lullpatch");
    std::ofstream(prog_ + "/lullpatch.ini") << "[SET]\r\nLOG=1\r\n";
    std::ofstream(prog_ + "/_version") << "1.0.0";
    std::ofstream(prog_ + "/UserData/client.json")
        << R"({"TestNetworkDetectUrl":")" << bank_.Origin().substr(7) << R"(","provinceIPVer":"1.0.0"})";
    ASSERT_TRUE(service_.Start(prog_ + "/lullpatch", {}, dir_.path(), dir_ / "out.txt"));
    const std::string portFile = prog_ + "/HttpServerPort.ini";
    for (int i = 0; i < 1000 && testing_support::ReadFile(portFile).empty(); ++i)
      std::this_thread::sleep_for(10ms);
    port_ = std::atoi(testing_support::ReadFile(portFile).c_str());
    ASSERT_GT(port_, 0);
  }

  httplib::Result Report(const std::string& param) {
    httplib::Client client("127.0.0.1", port_);
    return client.Get("/CrashFileReport", httplib::Params{{"CrashFileReport", param}}, httplib::Headers{});
  }
  void Crash(const std::string& name, const std::string& bytes) {
    std::ofstream(reports_ + "/" + name, std::ios::binary) << bytes;
  }
  // The log as UTF-8.
  std::string Log() {
    const std::string bytes = testing_support::ReadFile(prog_ + "/lullpatch.log");
    std::u16string units;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
      units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                     static_cast<unsigned char>(bytes[i + 1]) << 8);
    return Utf16ToUtf8(units);
  }
  // Waits (bounded) until the log holds the text.
  bool LogShows(const std::string& text) {
    for (int i = 0; i < 500; ++i) {
      if (Log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  testing_support::TempDir dir_;
  std::string prog_, reports_;
  FakeBankServer bank_;
  testing_support::ChildProcess service_;
  int port_ = 0;
};

TEST_F(CrashReportE2eTest, AnswersAndUploads) {
  {
    httplib::Client client("127.0.0.1", port_);
    auto missing = client.Get("/CrashFileReport");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 200);
    EXPECT_EQ(missing->get_header_value("Content-Type"), "application/json");
    EXPECT_FALSE(missing->has_header("Access-Control-Allow-Origin"));
    Json::Value styled;
    styled["ReturnCode"] = -1;
    styled["ReturnMessage"] = "param is invalid";
    EXPECT_EQ(missing->body, styled.toStyledString());
    EXPECT_TRUE(LogShows("[ ERROR| lullpatch|"));
    EXPECT_TRUE(LogShows("param CrashFileReport is null"));
  }
  auto bad = Report("[not json");
  ASSERT_TRUE(bad);
  EXPECT_NE(bad->body.find("CrashFileReport is not json"), std::string::npos);

  bank_.Script(kUploadPath, {200, R"({"code":0})"});
  Crash("11.zip", "first crash");
  Crash("33.zip", "third crash");
  auto accepted = Report(R"({"filename":["11.zip","22.zip","x.zip","33.zip"],"clientid":"CID-9"})");
  ASSERT_TRUE(accepted);
  Json::Value reply;
  ASSERT_TRUE(Json::Reader().parse(accepted->body, reply));
  EXPECT_EQ(reply["ReturnCode"], Json::Value(0));
  EXPECT_EQ(reply["ReturnMessage"], "success");

  for (int i = 0; i < 500 && (fs::exists(reports_ + "/11.zip") || fs::exists(reports_ + "/33.zip")); ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(fs::exists(reports_ + "/11.zip"));
  EXPECT_FALSE(fs::exists(reports_ + "/33.zip"));
  EXPECT_TRUE(LogShows("|kwep_crash_file_report|"));
  EXPECT_TRUE(LogShows("CrashReport filefullpath [" + reports_ + "/22.zip] is not exist"));
  ASSERT_EQ(bank_.CountRequests(kUploadPath), 2u);
  for (const auto& r : bank_.Requests()) {
    if (r.path != kUploadPath) continue;
    EXPECT_EQ(r.fields.at("browserId"), "CID-9");
    EXPECT_EQ(r.fields.at("fileMd5Code").size(), 32u);
  }

  // A refusal keeps the file and logs the server's message.
  bank_.Script(kUploadPath, {200, R"({"code":3,"message":"文件校验失败"})"});
  Crash("44.zip", "fourth crash");
  ASSERT_TRUE(Report(R"({"filename":["44.zip"],"clientid":"CID-9"})"));
  EXPECT_TRUE(LogShows("report failed message is 文件校验失败, code is 3"));
  EXPECT_TRUE(fs::exists(reports_ + "/44.zip"));
}

}  // namespace
