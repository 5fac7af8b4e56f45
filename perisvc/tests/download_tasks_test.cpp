/*
 * Runs StartDownloadTask and QueryDownloadProgress inside the test process against a scripted
 * local HTTP server and a temporary program folder. The fixture sets up the folder, the address
 * list and short transfer limits. A typical test puts an archive on the server, starts a task
 * through DownLoad, takes the task id from the answer and polls with CheckProc until a final
 * message appears. It then compares answers, request counts and files on disk. Tasks are
 * remembered by URL, so each test uses URL paths of its own.
 */
#include "perisvc/transfer/download_tasks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "perisvc/core/json_value.h"
#include "perisvc/core/md5.h"
#include "perisvc/transfer/http_transfer.h"
#include "platform/program_dir.h"
#include "testing/files.h"
#include "testing/http_file_server.h"
#include "testing/temp_dir.h"
#include "testing/zip_writer.h"

namespace fs = std::filesystem;

namespace {

using testing_support::HttpFileServer;
using Act = HttpFileServer::Act;
using testing_support::StoredZip;
using testing_support::ZipEntry;

// The package name carries the archive's MD5, here in upper case: the check
// after a download ignores letter case.
std::string PackageName(const std::string& body, const std::string& stem = "PKG") {
  // Gives, for example, PKG+ followed by 32 hex digits and .zip. Passing bytes other than the
  // served ones makes a well-formed name whose check fails after the download.
  return stem + "+" + Md5Hex(body) + ".zip";
}

// Any other message counts as still running, including "ready", "downloading" and the answer for
// an unknown task id, so polling an unknown id lasts until the loop's limit.
bool IsFinal(const std::string& message) {
  return message == "success" || message == "failed" || message == "unzip failed";
}

// Gives each test its own program folder and server. The program directory and transfer limits are
// set through free functions and reach beyond the fixture object, so the destructor has to set
// them again.
class DownloadTasksTest : public ::testing::Test {
 protected:
  // The second entry is there to be refused: a listed host of only seven characters is still
  // turned down with -506.
  static constexpr const char* kIpList =
      R"({"iplist":[{"ipData":"127.0.0.1","regionName":"本地"},{"ipData":"1.2.3.4","regionName":"短"}]})";

  DownloadTasksTest() {
    platform::OverrideProgramDirectory(dir_.path());
    WriteIpList(kIpList);
    // libcurl averages the speed over a few seconds; a floor far above what a
    // stalled transfer reaches ends it after one.
    TransferLimits fast;
    fast.lowSpeedBytesPerSecond = 10000;
    fast.lowSpeedSeconds = 1;
    SetTransferLimits(fast);
  }
  // Runs before dir_ and server_ are destroyed, as members go after the destructor body. Without
  // it, later tests in the process would keep the one-second limit and a program folder that no
  // longer exists.
  ~DownloadTasksTest() override {
    SetTransferLimits(TransferLimits());
    platform::OverrideProgramDirectory("");
  }

  // Removing the old file first is what makes nullptr mean a missing list. Any other text, even
  // one without characters, leaves a file behind. The stream closes within the statement, so the
  // next request reads the complete text.
  void WriteIpList(const char* text) {
    fs::remove(dir_ / "iplist.json");
    if (text != nullptr) std::ofstream(dir_ / "iplist.json", std::ios::binary) << text;
  }

  // Members keep the order in which they are added, and tests compare whole answers as text, so
  // changing the order here breaks those comparisons.
  static JsonValue Request(const std::string& brand) {
    JsonValue request;
    request.createObject();
    request.member("InvokeMethod").setString("DEV290010");
    request.member("RequestBrand").assignString(brand);
    return request;
  }
  // Placeholders that the handlers must overwrite. They are called after RequestInjson is added,
  // which is why an answer that keeps RequestInjson shows it ahead of ReturnCode.
  static void Preset(JsonValue& request) {
    request.member("ReturnCode").setString("-99");
    request.member("ReturnMessage").setString("未定义错误");
  }

  // RequestInjson as the JSON text in a string, the way pages send it.
  static JsonValue DownLoad(const std::string& brand, const std::string& fileName, const std::string& url,
                            const std::string& size = "") {
    // The size is sent as a string even when the caller gives none; text without digits is
    // accepted too.
    JsonValue fields;
    fields.createObject();
    fields.member("FunctionCode").setString("DownLoad");
    fields.member("RequestFileName").assignString(fileName);
    fields.member("RequestFileURL").assignString(url);
    fields.member("RequestFileSize").assignString(size);
    JsonValue request = Request(brand);
    request.member("RequestInjson").assignString(fields.toString());
    Preset(request);
    // The handler turns the request into the answer in place: a readable RequestInjson disappears
    // and RespondOutjson is added. It returns once the task is registered or refused, so the
    // transfer is followed with CheckProc.
    StartDownloadTask(request);
    return request;
  }

  // RequestInjson as a nested object, which reads the same.
  static JsonValue CheckProc(const std::string& taskId) {
    // The brand is ACME whatever brand the task was started with. The lookup goes by task id, so a
    // task started for another brand is found as well.
    JsonValue request = Request("ACME");
    JsonValue& fields = request.member("RequestInjson");
    fields.createObject();
    fields.member("FunctionCode").setString("CheckProc");
    fields.member("RequestTaskId").assignString(taskId);
    Preset(request);
    QueryDownloadProgress(request);
    return request;
  }

  // A refused request carries a null id, which reads here as the four characters "null". Checking
  // for 32 characters therefore also tells a started task from a refused one.
  static std::string TaskId(const JsonValue& answer) {
    return answer.get("RespondOutjson").get("ReturnTaskId").toString();
  }

  // Polls until the task has ended; after a success also until its archive
  // is gone, the worker's last step.
  JsonValue WaitForEnd(const std::string& taskId, const std::string& archiveName = "") {
    // Polls up to 600 times with 25 ms pauses, about 15 seconds, and returns the last answer even
    // if it isn't final. The wait for the archive adds at most 2 seconds and looks in the ACME
    // folder, so archiveName is of use for that brand only.
    JsonValue answer;
    for (int i = 0; i < 600; ++i) {
      answer = CheckProc(taskId);
      if (IsFinal(answer.get("ReturnMessage").toString())) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (answer.get("ReturnMessage").toString() == "success" && !archiveName.empty()) {
      for (int i = 0; i < 200 && fs::exists(BrandDir() + "/" + archiveName); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return answer;
  }

  std::string BrandDir(const std::string& brand = "ACME") { return dir_ / ("DownloadFile/" + brand); }

  // Regular files below the program folder, outside the brand folder and the log.
  std::vector<std::string> FilesOutsideBrand() {
    // An entry is skipped when its relative path starts with a prefix: rfind(prefix, 0) can match
    // only at position 0. The generic form has forward slashes on every platform, which the
    // prefixes rely on. Directories are not reported, and neither is anything written above the
    // program folder.
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path())) {
      std::string rel = fs::relative(e.path(), dir_.path()).generic_string();
      if (e.is_regular_file() && rel != "iplist.json" && rel.rfind("Log/", 0) != 0 &&
          rel.rfind("DownloadFile/ACME/", 0) != 0)
        found.push_back(rel);
    }
    return found;
  }

  // Declared before server_, so the server is destroyed first and the folder after it.
  testing_support::TempDir dir_;
  HttpFileServer server_;
};

TEST_F(DownloadTasksTest, DownloadsUnpacksAndRemembersTheTask) {
  // Covers a plain file, a directory entry and a name with a backslash, which must unpack as
  // drv/lib.dll.
  std::string zip =
      StoredZip({{"readme.txt", "hello"}, {"drv/", ""}, {"drv\\lib.dll", std::string(3000, 'x')}});
  std::string name = PackageName(zip);
  server_.Put("/pkg/1", zip);

  JsonValue started = DownLoad("ACME", name, server_.Url("/pkg/1"), "no digits");
  std::string id = TaskId(started);
  // Stops the test here if no task was started, since the polling and the comparisons below need a
  // real id.
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(started.toString(),
            R"({"InvokeMethod":"DEV290010","RequestBrand":"ACME","ReturnCode":0,"ReturnMessage":"ready",)"
            R"("RespondOutjson":{"ErrorCode":0,"ErrorMessage":"ready","ReturnTaskId":")" +
                id + R"("}})");

  JsonValue done = WaitForEnd(id, name);
  // The HEAD request replaced the size the page sent (none).
  EXPECT_EQ(done.toString(),
            R"({"InvokeMethod":"DEV290010","RequestBrand":"ACME","ReturnCode":0,"ReturnMessage":"success",)"
            R"("RespondOutjson":{"ErrorCode":0,"ErrorMessage":"success","ReturnDownloadedPercent":"100%",)"
            R"("ReturnDownloadedSize":)" +
                std::to_string(zip.size()) + "}}");
  EXPECT_EQ(testing_support::ReadFile(BrandDir() + "/readme.txt"), "hello");
  EXPECT_TRUE(testing_support::ReadFile(BrandDir() + "/drv/lib.dll") == std::string(3000, 'x'));
  EXPECT_FALSE(fs::exists(BrandDir() + "/" + name));
  // One HEAD for the size and one GET for the content: a download that works the first time is not
  // repeated.
  EXPECT_EQ(server_.Heads("/pkg/1"), 1);
  EXPECT_EQ(server_.Gets("/pkg/1"), 1);

  // Remembered by URL even after the unpacked files are gone.
  fs::remove_all(BrandDir());
  // The brand folder is gone, so this answer can come only from the remembered task: same id, code
  // 0 and no second GET.
  JsonValue again = DownLoad("ACME", name, server_.Url("/pkg/1"));
  EXPECT_EQ(again.get("ReturnCode").toString(), "0");
  EXPECT_EQ(again.get("ReturnMessage").toString(), "文件已下载，无需重复下载");
  EXPECT_EQ(TaskId(again), id);
  EXPECT_EQ(server_.Gets("/pkg/1"), 1);
}

TEST_F(DownloadTasksTest, RefusesRequestsBeforeAnyTransfer) {
  std::string good = "PKG+0123abcd.zip";
  std::string url = server_.Url("/never");
  // Each row changes one thing from an acceptable request. The names break the form of one plus
  // sign, digits and .zip, or contain a path or a leading dot. The URLs put another host behind an
  // @, carry user info before a listed host, or vary the scheme, which must be lower-case http
  // with nothing ahead of it. The last rows keep name and URL good and spoil the list instead.
  const struct {
    const char* iplist;  // nullptr: the file is missing
    std::string fileName;
    std::string url;
    int code;
    const char* message;
  } cases[] = {
      {kIpList, "", url, -22, "数据长度域语法检查错"},
      {kIpList, good, "", -22, "数据长度域语法检查错"},
      {kIpList, "PKG.zip", url, -507, "文件名不规范"},
      {kIpList, "A+B+C.zip", url, -507, "文件名不规范"},
      {kIpList, "PKG+.zip", url, -507, "文件名不规范"},
      {kIpList, "PKG+0123", url, -507, "文件名不规范"},
      {kIpList, "../PKG+0123abcd.zip", url, -507, "文件名不规范"},
      {kIpList, "..\\PKG+0123abcd.zip", url, -507, "文件名不规范"},
      {kIpList, "sub/PKG+0123abcd.zip", url, -507, "文件名不规范"},
      {kIpList, ".PKG+0123abcd.zip", url, -507, "文件名不规范"},
      {kIpList, good, "http://127.0.0.1:80@evil.invalid/x", -506, "服务器地址不合法"},
      {kIpList, good, "http://127.0.0.1\\@evil.invalid/x", -506, "服务器地址不合法"},
      {kIpList, good, "http://user@127.0.0.1/x", -506, "服务器地址不合法"},
      {kIpList, good, "HTTP://127.0.0.1/x", -506, "服务器地址不合法"},
      {kIpList, good, "ftp://127.0.0.1/x", -506, "服务器地址不合法"},
      {kIpList, good, " http://127.0.0.1/x", -506, "服务器地址不合法"},
      {kIpList, good, "http://127.0.0.2/x", -506, "服务器地址不合法"},
      {kIpList, good, "http://1.2.3.4/x", -506, "服务器地址不合法"},  // listed, but too short a host
      {nullptr, good, url, -506, "服务器地址不合法"},
      {"", good, url, -506, "服务器地址不合法"},
      {R"({"iplist":"127.0.0.1"})", good, url, -506, "服务器地址不合法"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileName + " " + c.url);
    // The list is replaced between requests without any restart, so a change to it takes effect
    // with the next request.
    WriteIpList(c.iplist);
    JsonValue answer = DownLoad("ACME", c.fileName, c.url);
    // Compares the entire answer: the code and message appear both outside and inside
    // RespondOutjson, and the task id is a JSON null.
    EXPECT_EQ(answer.toString(), R"({"InvokeMethod":"DEV290010","RequestBrand":"ACME","ReturnCode":)" +
                                     std::to_string(c.code) + R"(,"ReturnMessage":")" + c.message +
                                     R"(","RespondOutjson":{"ErrorCode":)" + std::to_string(c.code) +
                                     R"(,"ErrorMessage":")" + c.message + R"(","ReturnTaskId":null}})");
  }

  // A missing file name reads as "null", which carries no MD5.
  JsonValue noName = Request("ACME");
  // The list on disk is still the last row's, which allows no host. Getting -507 and not -506
  // shows that the file name is checked before the address.
  noName.member("RequestInjson").setString(R"({"RequestFileURL":"http://127.0.0.1/x"})");
  Preset(noName);
  StartDownloadTask(noName);
  EXPECT_EQ(noName.get("ReturnCode").toString(), "-507");

  // An unparsable RequestInjson stays in the answer.
  JsonValue broken = Request("ACME");
  broken.member("RequestInjson").setString("{not json");
  Preset(broken);
  StartDownloadTask(broken);
  EXPECT_EQ(broken.toString(),
            R"({"InvokeMethod":"DEV290010","RequestBrand":"ACME","RequestInjson":"{not json",)"
            R"("ReturnCode":-505,"ReturnMessage":"解析报文失败","RespondOutjson":{"ErrorCode":-505,)"
            R"("ErrorMessage":"解析报文失败","ReturnTaskId":null}})");

  // Counts requests over all the cases above. The download folder must not exist either, so a
  // refusal leaves nothing on disk.
  EXPECT_EQ(server_.Requests(), 0);
  EXPECT_FALSE(fs::exists(dir_ / "DownloadFile"));
}

TEST_F(DownloadTasksTest, ProgressQueriesThatFindNoTask) {
  // When the request can't be parsed, percent and size are null; in the cases below, where it was
  // read but no task matched, they are 0.
  JsonValue broken = Request("ACME");
  broken.member("RequestInjson").setString("[");
  Preset(broken);
  QueryDownloadProgress(broken);
  EXPECT_EQ(
      broken.toString(),
      R"({"InvokeMethod":"DEV290010","RequestBrand":"ACME","RequestInjson":"[","ReturnCode":-505,)"
      R"("ReturnMessage":"解析报文失败","RespondOutjson":{"ErrorCode":-505,"ErrorMessage":"解析报文失败",)"
      R"("ReturnDownloadedPercent":null,"ReturnDownloadedSize":null}})");

  // An empty id is a field error, -22, while a well-formed id of 32 hex digits that belongs to no
  // task gives -503.
  const struct {
    const char* taskId;
    int code;
    const char* message;
  } cases[] = {
      {"", -22, "数据长度域语法检查错"},
      {"0123456789ABCDEF0123456789ABCDEF", -503, "下载任务不存在"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckProc(c.taskId).toString(),
              R"({"InvokeMethod":"DEV290010","RequestBrand":"ACME","ReturnCode":)" + std::to_string(c.code) +
                  R"(,"ReturnMessage":")" + c.message + R"(","RespondOutjson":{"ErrorCode":)" +
                  std::to_string(c.code) + R"(,"ErrorMessage":")" + c.message +
                  R"(","ReturnDownloadedPercent":0,"ReturnDownloadedSize":0}})");
  }
}

TEST_F(DownloadTasksTest, EndStatesOfDownloadsThatGoWrong) {
  std::string zip = StoredZip({{"data.bin", std::string(4000, 'z')}});
  // An empty script serves the body on every GET. A wrong MD5 is retried up to three GETs in all.
  // The plain text has the right MD5, so it is fetched once and fails only at unpacking. The reset
  // transfer succeeds on its second GET. The archive is deleted only after a success.
  const struct {
    const char* label;
    std::string body;
    std::string nameMd5Of;  // the name carries the MD5 of these bytes
    std::vector<HttpFileServer::Step> gets;
    const char* state;
    int expectedGets;
    bool archiveStays;
  } cases[] = {
      {"wrong MD5 every time", zip, "other bytes", {}, "failed", 3, true},
      {"not an archive", "plain text", "plain text", {}, "unzip failed", 1, true},
      {"reset, then served", zip, zip, {{Act::kReset, 100}, {Act::kServe}}, "success", 2, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new path and stem for each case, such as /end/1 and END1, keep a case from being answered
    // by an earlier case's task or by the archive it left behind.
    std::string path = "/end/" + std::to_string(++n);
    std::string name = PackageName(c.nameMd5Of, "END" + std::to_string(n));
    server_.Put(path, c.body);
    server_.ScriptGets(path, c.gets);

    std::string id = TaskId(DownLoad("ACME", name, server_.Url(path)));
    // The name matters only for the case that succeeds: it makes the wait cover the deletion that
    // is checked below. After a failure the archive stays, so there is nothing to wait for.
    JsonValue end = WaitForEnd(id, name);
    EXPECT_EQ(end.get("ReturnMessage").toString(), c.state);
    EXPECT_EQ(server_.Gets(path), c.expectedGets);
    EXPECT_EQ(fs::exists(BrandDir() + "/" + name), c.archiveStays);
    if (std::string(c.state) != "success") {
      // These states go out with the inner answer as a JSON text.
      EXPECT_EQ(end.get("ReturnCode").toString(), "-501");
      EXPECT_EQ(end.get("RespondOutjson").toString(),
                std::string(R"({"ErrorCode":-501,"ErrorMessage":")") + c.state +
                    R"(","ReturnDownloadedPercent":0,"ReturnDownloadedSize":0})");
    }
  }
  // Comes from the case whose first transfer was reset, so the full 4000 bytes show that the retry
  // produced a complete archive.
  EXPECT_TRUE(testing_support::ReadFile(BrandDir() + "/data.bin") == std::string(4000, 'z'));
}

TEST_F(DownloadTasksTest, ArchiveEntriesStayInsideTheBrandFolder) {
  // An absolute path inside the temporary folder, so that FilesOutsideBrand would find the file if
  // the entry were written where it says.
  std::string outside = dir_ / "absolute.txt";
  // Three entries climb with .., one of them after first going down into ok. The mode 0120777
  // marks link as a symbolic link to /etc; if it were created as one, the next entry would be
  // written through it into /etc.
  std::string zip = StoredZip({
      {"../escaped1.txt", "x"},
      {"..\\escaped2.txt", "x"},
      {"ok/../../escaped3.txt", "x"},
      {outside, "x"},
      {"link", "/etc", 0120777},
      {"link/through.txt", "inside"},
      {"ok\\inside.txt", "inside"},
  });
  std::string name = PackageName(zip);
  server_.Put("/slip", zip);

  JsonValue end = WaitForEnd(TaskId(DownLoad("ACME", name, server_.Url("/slip"))), name);
  // Entries that lead outside don't fail the archive: the task succeeds and the remaining entries
  // are unpacked.
  EXPECT_EQ(end.get("ReturnMessage").toString(), "success");
  EXPECT_EQ(testing_support::ReadFile(BrandDir() + "/ok/inside.txt"), "inside");
  EXPECT_FALSE(fs::is_symlink(BrandDir() + "/link"));
  // Here link is an ordinary directory made for this entry, so the file lies inside the brand
  // folder.
  EXPECT_EQ(testing_support::ReadFile(BrandDir() + "/link/through.txt"), "inside");
  EXPECT_EQ(FilesOutsideBrand(), std::vector<std::string>());
}

TEST_F(DownloadTasksTest, BrandThatIsNoPlainNameFailsItsTask) {
  std::string zip = StoredZip({{"escaped.txt", "x"}});
  server_.Put("/brand", zip);
  // Unlike a bad file name, this brand is not refused at once: the request gets a task id and the
  // task then fails, before any HEAD or GET. DownloadFile/.. is the program folder itself, where
  // escaped.txt would otherwise show up.
  JsonValue end = WaitForEnd(TaskId(DownLoad("..", PackageName(zip), server_.Url("/brand"))));
  EXPECT_EQ(end.get("ReturnMessage").toString(), "failed");
  EXPECT_EQ(server_.Requests(), 0);
  EXPECT_EQ(FilesOutsideBrand(), std::vector<std::string>());
}

TEST_F(DownloadTasksTest, FilePresentWithTheSameMd5IsNotFetched) {
  std::string zip = StoredZip({{"a.txt", "a"}});
  std::string name = PackageName(zip);  // upper-case MD5; the file's digest is lower case
  fs::create_directories(BrandDir());
  // Written before the first request for this URL, so the answer rests on the file and not on a
  // remembered task. The stream closes at once, which puts all bytes on disk before the MD5 is
  // taken.
  std::ofstream(BrandDir() + "/" + name, std::ios::binary) << zip;
  server_.Put("/present", zip);

  JsonValue answer = DownLoad("ACME", name, server_.Url("/present"));
  EXPECT_EQ(answer.get("ReturnCode").toString(), "-504");
  EXPECT_EQ(answer.get("ReturnMessage").toString(), "文件已存在");
  EXPECT_EQ(answer.get("RespondOutjson").get("ReturnTaskId").toString(), "null");
  // Not even a HEAD is sent, and no task is created, as the null id shows.
  EXPECT_EQ(server_.Requests(), 0);
}

TEST_F(DownloadTasksTest, StalledTransfersAreAbandonedAndTheUrlCanBeRetried) {
  std::string zip = StoredZip({{"big.bin", std::string(5000, 'b')}});
  std::string name = PackageName(zip);
  server_.Put("/stall", zip);
  // The first HEAD hangs, so the size given by the page stays in use for the first task. Three
  // GETs then stop after 2000 bytes each, using up its attempts, and the fourth is left for the
  // retry.
  server_.ScriptHeads("/stall", {{Act::kStall}, {Act::kServe}});
  server_.ScriptGets("/stall",
                     {{Act::kStall, 2000}, {Act::kStall, 2000}, {Act::kStall, 2000}, {Act::kServe}});

  // While the size query hangs the size stays the page's, and no file exists yet.
  std::string id = TaskId(DownLoad("ACME", name, server_.Url("/stall"), " 3000"));
  JsonValue answer;
  // The state without a file lasts only while the HEAD hangs, about a second under the fixture's
  // limits, hence the short 5 ms pause. If it is missed, the loop ends with another answer and the
  // comparison fails.
  for (int i = 0; i < 400 && answer.get("ReturnCode").toString() != "-12"; ++i) {
    answer = CheckProc(id);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(
      answer.get("RespondOutjson").toString(),
      R"({"ErrorCode":-12,"ErrorMessage":"文件不存在","ReturnDownloadedPercent":0,"ReturnDownloadedSize":0})");

  // Waits up to 4 seconds (400 x 10 ms) for the first GET to deliver its 2000 bytes.
  for (int i = 0; i < 400 && answer.get("RespondOutjson").get("ReturnDownloadedSize").toString() != "2000";
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    answer = CheckProc(id);
  }
  EXPECT_EQ(answer.get("ReturnMessage").toString(), "交易成功");
  // 2000 of the page's 3000 bytes is 66.66 percent, cut to 66.6 and not rounded up. While a
  // download runs the size is a string; after a success it is a number.
  EXPECT_EQ(answer.get("RespondOutjson").toString(),
            R"({"ErrorCode":0,"ErrorMessage":"success","ReturnDownloadedPercent":"66.6%",)"
            R"("ReturnDownloadedSize":"2000"})");

  // Has to be sent while the stalled GETs are still going on. A URL with a running task gets that
  // task's id and no second download.
  JsonValue duplicate = DownLoad("ACME", name, server_.Url("/stall"));
  EXPECT_EQ(duplicate.get("ReturnMessage").toString(), "downloading");
  EXPECT_EQ(TaskId(duplicate), id);

  EXPECT_EQ(WaitForEnd(id).get("ReturnMessage").toString(), "failed");
  EXPECT_EQ(server_.Gets("/stall"), 3);

  // A failed task is passed over: the same URL starts a new one.
  std::string retry = TaskId(DownLoad("ACME", name, server_.Url("/stall")));
  EXPECT_NE(retry, id);
  // This task receives the served fourth GET. The 5000 bytes checked next show that nothing of the
  // stalled attempts got into the archive.
  EXPECT_EQ(WaitForEnd(retry, name).get("ReturnMessage").toString(), "success");
  EXPECT_TRUE(testing_support::ReadFile(BrandDir() + "/big.bin") == std::string(5000, 'b'));
}

}  // namespace
