// The rollback command port (TCP 16005) of the real lullpatch: the
// eligibility check, the rollback with its script, report and blacklist
// entry, and commands it does not know.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "lullpatch/core/wide_text.h"
#include "platform/code_page.h"
#include "testing/child_process.h"
#include "testing/files.h"
#include "testing/servers/fake_bank_server.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kReportSuffix = "/client/browser/upBrowserProb";

int Connect(const char* address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(16005);
  ::inet_pton(AF_INET, address, &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One command connection: the answer's text up to its zero bytes, "" when
// the port closed it unanswered, "<size N>" for anything but one block.
std::string Command(const std::string& text) {
  const int fd = Connect("127.0.0.1");
  if (fd < 0) return "<no connection>";
  timeval limit{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (!text.empty()) ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  std::string bytes;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) bytes.append(buf, n);
  ::close(fd);
  if (bytes.empty()) return "";
  if (bytes.size() != 1024) return "<size " + std::to_string(bytes.size()) + ">";
  return bytes.substr(0, bytes.find('\0'));
}

std::string Answer(int code, const std::string& content) {
  return "{\n\t\"code\" : " + std::to_string(code) + ",\n\t\"content\" : \"" + content + "\"\n}\n";
}

void Write(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class RollbackCommandTest : public ::testing::Test {
 protected:
  RollbackCommandTest() : browser_(dir_ / "browser"), prog_(browser_ + "/lullpatch") {
    bank_.Script(kReportSuffix, {200, R"({"data":true})"});
    fs::create_directories(prog_ + "/UserData");
    fs::copy_file(LULLPATCH_BINARY, prog_ + "/lullpatch");
    Write(prog_ + "/lullpatch.ini", "[SET]\r\nLOG=1\r\n");
    Write(prog_ + "/_version", "2.0.0");
    Write(prog_ + "/UserData/client.json",
          R"({"TestNetworkDetectUrl":")" + bank_.Origin().substr(7) + R"(","provinceIPVer":"2.0.0"})");
    Write(browser_ + "/Program/app.exe", "app 2");
  }
  void Start() {
    ASSERT_TRUE(service_.Start(prog_ + "/lullpatch", {}, dir_.path(), dir_ / "out.txt"));
    // The port is served and the installed version read.
    for (int i = 0; i < 500; ++i) {
      const int fd = Connect("127.0.0.1");
      if (fd >= 0) ::close(fd);
      if (fd >= 0 && Log().find("取得本地配置信息") != std::string::npos) return;
      std::this_thread::sleep_for(20ms);
    }
    FAIL() << "port 16005 did not open";
  }
  std::string Log() {
    const std::string bytes = testing_support::ReadFile(prog_ + "/lullpatch.log");
    std::u16string units;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
      units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                     static_cast<unsigned char>(bytes[i + 1]) << 8);
    return Utf16ToUtf8(units);
  }
  size_t LogCount(const std::string& text) {
    const std::string log = Log();
    size_t n = 0;
    for (size_t at = 0; (at = log.find(text, at)) != std::string::npos; at += text.size()) ++n;
    return n;
  }
  // Some lines follow the answer: waits until the log holds the line n times.
  bool LogReaches(const std::string& text, size_t n) {
    for (int i = 0; i < 500; ++i) {
      if (LogCount(text) >= n) return LogCount(text) == n;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // The record an update from 1.0.0 to 2.0.0 of app.exe left, with its backup.
  void WriteRecord(const std::string& newVersion) {
    Json::Value entry(Json::objectValue);
    entry["operation"] = "M";
    entry["target"] = browser_ + "/Program/app.exe";
    entry["backup"] = prog_ + "/UpdateBak/1.0.0to2.0.0/Program/app.exe";
    Json::Value record(Json::objectValue);
    record["newVersion"] = newVersion;
    record["oldVersion"] = "1.0.0";
    record["update"].append(entry);
    Write(prog_ + "/UpdateBak/rollbackinfo.json", platform::Utf8ToGbk(record.toStyledString()));
    Write(prog_ + "/UpdateBak/1.0.0to2.0.0/Program/app.exe", "app 1");
    Write(prog_ + "/UpdateBak/1.0.0to2.0.0/Program/_version", "1.0.0");
  }
  std::vector<Json::Value> Reports() {
    std::vector<Json::Value> reports;
    for (const auto& r : bank_.Requests()) {
      Json::Value doc;
      Json::Reader reader;
      if (r.path.ends_with(kReportSuffix) && reader.parse(r.body, doc))
        reports.push_back(doc["Messages"][0]["value"]);
    }
    return reports;
  }

  testing_support::TempDir dir_;
  std::string browser_, prog_;
  testing_support::FakeBankServer bank_;
  testing_support::ChildProcess service_;
};

TEST_F(RollbackCommandTest, CheckThenRollBackPreparesTheScript) {
  Start();
  // Only the loopback address is served.
  EXPECT_EQ(Connect("127.0.0.2"), -1);

  EXPECT_EQ(Command("CheckRollBack"), Answer(100, "CHECK_ROLLBACK_FAILED"));
  EXPECT_TRUE(LogReaches("不符合回退条件，解析rollback_info.json失败", 1));
  // No check has found a version to return to.
  EXPECT_EQ(Command("RollBack"), Answer(102, "ROLLBACK_FAILED"));
  EXPECT_TRUE(LogReaches("回退版本号为空", 1));
  ASSERT_EQ(Reports().size(), 1u);

  WriteRecord("2.0.0");
  fs::create_directories(prog_ + "/UpdateBak/0.9.0to1.0.0");
  EXPECT_EQ(Command("CheckRollBack"), Answer(0, "1.0.0"));
  EXPECT_TRUE(LogReaches("可回退至版本[1.0.0]", 1));
  EXPECT_EQ(Command("RollBack"), Answer(101, "ROLLBACK_SUCCESS"));

  const std::string program = browser_ + "/Program";
  std::time_t now = std::time(nullptr);
  char date[16];
  std::strftime(date, sizeof date, "%Y%m%d", std::localtime(&now));
  const std::string key =
      "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
      "{5B3E8F2A-7C41-4D9A-B6E0-2F1D8C4A9E73}_is1";
  EXPECT_EQ(testing_support::ReadFile(prog_ + "/rollback.list"),
            "REM \"2.0.0\"\r\n"
            "del /s /q /f \"" +
                program +
                "\\app.exeCurrentVer\"\r\n"
                "ren \"" +
                program +
                "/app.exe\" \"app.exeCurrentVer\"\r\n"
                "ren \"" +
                program +
                "/app.exeRollBack\" \"app.exe\"\r\n"
                "del /s /q /f \"" +
                program +
                "\\app.exeCurrentVer\"\r\n"
                "set /p=1.0.0<nul>\"" +
                prog_ +
                "\\_version\"\r\n"
                "reg add \"" +
                key +
                "\" /v DisplayVersion /d 1.0.0 /f\r\n"
                "reg add \"" +
                key + "\" /v InstallDate /d " + date +
                " /f\r\n"
                "rd /s /q \"" +
                prog_ + "/UpdateBak/0.9.0to1.0.0\"\r\n");
  EXPECT_EQ(testing_support::ReadFile(program + "/app.exeRollBack"), "app 1");
  Json::Value client, blackList;
  Json::Reader reader;
  reader.parse(testing_support::ReadFile(prog_ + "/UserData/client.json"), client);
  reader.parse(R"([{"oldVersion":"1.0.0","newVersion":"2.0.0"}])", blackList);
  EXPECT_EQ(client["idleUpdateBlackList"], blackList);
  auto reports = Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_TRUE(reports[1]["rollbackResult"].asBool());
  EXPECT_EQ(reports[1]["browserOldVerNo"], "1.0.0");
  EXPECT_EQ(reports[1]["versionList"][0]["fileName"], "app.exe");
  EXPECT_TRUE(LogReaches("回退准备已完成", 1));

  // While the script waits for the browser every rollback succeeds at once.
  const std::string script = testing_support::ReadFile(prog_ + "/rollback.list");
  EXPECT_EQ(Command("RollBack"), Answer(101, "ROLLBACK_SUCCESS"));
  EXPECT_TRUE(LogReaches("rollback.list已存在，等待浏览器重启", 1));
  EXPECT_EQ(testing_support::ReadFile(prog_ + "/rollback.list"), script);

  // RollBackFrom_ anywhere in the text checks again first; the version after it is not read.
  fs::remove(prog_ + "/rollback.list");
  EXPECT_EQ(Command("xRollBackFrom_9.9.9"), Answer(101, "ROLLBACK_SUCCESS"));
  EXPECT_TRUE(LogReaches("可回退至版本[1.0.0]", 2));
  EXPECT_TRUE(fs::exists(prog_ + "/rollback.list"));
  // A refused check is the only answer: no report.
  fs::remove(prog_ + "/rollback.list");
  WriteRecord("3.0.0");
  const size_t reportCount = Reports().size();
  EXPECT_EQ(Command("RollBackFrom_1.0.0"), Answer(102, "ROLLBACK_FAILED"));
  EXPECT_TRUE(LogReaches("不符合回退条件，版本号不匹配", 1));
  EXPECT_FALSE(fs::exists(prog_ + "/rollback.list"));
  EXPECT_EQ(Reports().size(), reportCount);
}

TEST_F(RollbackCommandTest, OtherTextsAreClosedUnanswered) {
  Start();
  for (const char* text : {"CheckRollBack\n", "checkrollback", "ROLLBACK", "RollBackX", "RollBackFrom", ""}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Command(text), "");
  }
  // The port still serves.
  EXPECT_EQ(Command("CheckRollBack"), Answer(100, "CHECK_ROLLBACK_FAILED"));
}

}  // namespace
