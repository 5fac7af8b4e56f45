// /CrashFileReport on the real lullpatch: the answers, and the upload of the
// named crash files to the fake management server.
#include <gtest/gtest.h>
#include <httplib.h>
#include <json/json.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "lullpatch/core/curl_client.h"
#include "lullpatch/localhttp/crash_report.h"
#include "lullpatch/tests/installed_updater.h"
#include "testing/servers/fake_bank_server.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lullpatch_testing::InstalledUpdater;
using testing_support::FakeBankServer;

constexpr const char* kUploadPath = "/client/browser/uploadCrashLog";

class CrashReportE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reports_ = updater_.folder() + "/UserData/Crashpad/reports";
    fs::create_directories(reports_);
    ASSERT_TRUE(updater_.Start(dir_ / "out.txt"));
    port_ = updater_.WaitForHttpPort();
    ASSERT_GT(port_, 0);
  }

  httplib::Result Report(const std::string& param) {
    httplib::Client client("127.0.0.1", port_);
    return client.Get("/CrashFileReport", httplib::Params{{"CrashFileReport", param}}, httplib::Headers{});
  }
  void Crash(const std::string& name, const std::string& bytes) {
    std::ofstream(reports_ + "/" + name, std::ios::binary) << bytes;
  }
  bool LogShows(const std::string& text) { return updater_.LogShows(text); }

  testing_support::TempDir dir_;
  FakeBankServer bank_;
  InstalledUpdater updater_{dir_ / "prog", bank_, {}};
  std::string reports_;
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

  // So does an answer without end, which is not kept.
  bank_.Script(kUploadPath, {200, R"({"code":0})", "application/json", 0, true});
  Crash("55.zip", "fifth crash");
  ASSERT_TRUE(Report(R"({"filename":["55.zip"],"clientid":"CID-9"})"));
  EXPECT_TRUE(LogShows("] 返回报文超过" + std::to_string(kMaxReplyBytes) + "字节，已丢弃"));
  EXPECT_TRUE(fs::exists(reports_ + "/55.zip"));
}

TEST_F(CrashReportE2eTest, ReportsBeyondTheQueueBoundAreRefused) {
  // The worker hangs on its first upload, so later reports wait in the queue.
  bank_.Script(kUploadPath, {200, R"({"code":1})", "application/json", 3000});
  Crash("1.zip", "crash");
  const std::string report = R"({"filename":["1.zip"],"clientid":"CID-1"})";
  auto first = Report(report);
  ASSERT_TRUE(first);
  for (int i = 0; i < 200 && bank_.CountRequests(kUploadPath) == 0; ++i) std::this_thread::sleep_for(20ms);
  std::string last;
  for (size_t i = 0; i <= kMaxQueuedCrashReports; ++i) {
    auto r = Report(report);
    ASSERT_TRUE(r);
    last = r->body;
  }
  Json::Value reply;
  ASSERT_TRUE(Json::Reader().parse(last, reply));
  EXPECT_EQ(reply["ReturnCode"], Json::Value(-1));
  EXPECT_EQ(reply["ReturnMessage"], kCrashQueueFullText);
  EXPECT_TRUE(LogShows(kCrashQueueFullText));
}

TEST_F(CrashReportE2eTest, RequestsNamingAnotherHostAreRefused) {
  // What a page on a rebound name would send, and what perisvc and the browser send.
  const std::pair<std::string, int> cases[] = {
      {"evil.example:" + std::to_string(port_), 403},
      {"127.0.0.1", 403},
      {"127.0.0.1:1", 403},
      {"localhost.evil.example:" + std::to_string(port_), 403},
      {"127.0.0.1:" + std::to_string(port_), 200},
      {"localhost:" + std::to_string(port_), 200},
      {"LocalHost:" + std::to_string(port_), 200},
  };
  for (const auto& [host, status] : cases) {
    SCOPED_TRACE(host);
    httplib::Client client("127.0.0.1", port_);
    for (const char* target : {"/hiHTTP", "/CrashFileReport"}) {
      auto r = client.Get(target, httplib::Headers{{"Host", host}});
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, status);
      if (status == 403) {
        EXPECT_EQ(r->body, "");
      }
    }
  }
  EXPECT_TRUE(LogShows("Host [evil.example:" + std::to_string(port_) + "] is not this service"));
}

}  // namespace
