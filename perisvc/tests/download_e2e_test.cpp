// Driver-package downloads over WebSocket: the real perisvc fetches from a
// local file server and unpacks into its DownloadFile folder.
#include "perisvc/core/md5.h"
#include "perisvc/tests/service_fixture.h"
#include "testing/http_file_server.h"
#include "testing/zip_writer.h"

namespace {

using namespace perisvc_testing;
using testing_support::HttpFileServer;

// Drives downloads from end to end: requests go in as JSON over a WebSocket page, archives come
// from the local HTTP server, and the checks look at answers, GET counts and files below device_.
class DownloadE2ETest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // The list has to name the loopback host, or downloads from server_ are refused with -506. The
    // temporary stream closes at the end of the statement, so the whole file is on disk before the
    // service starts.
    std::ofstream(device_ + "/iplist.json") << R"({"iplist":[{"ipData":"127.0.0.1","regionName":"local"}]})";
    StartService();
    page_ = Page();
  }

  std::string DownLoad(const std::string& brand, const std::string& name, const std::string& url) {
    JsonValue fields;
    fields.createObject();
    fields.member("FunctionCode").setString("DownLoad");
    fields.member("RequestFileName").assignString(name);
    fields.member("RequestFileURL").assignString(url);
    JsonValue request;
    request.createObject();
    request.member("InvokeMethod").setString("DEV290010");
    request.member("RequestBrand").assignString(brand);
    // The inner fields travel as JSON text inside a string, not as a nested object as in
    // WaitForEnd.
    request.member("RequestInjson").assignString(fields.toString());
    return Ask(*page_, request.serialize());
  }

  // Polls CheckProc until the task ends; its last answer.
  JsonValue WaitForEnd(const std::string& taskId) {
    JsonValue answer;
    // Gives up after 400 pauses of 25 ms, about 10 seconds. The caller then gets an unfinished
    // answer, and its check of the message fails.
    for (int i = 0; i < 400; ++i) {
      answer.parse(Ask(*page_, R"({"InvokeMethod":"DEV290010","RequestInjson":{"FunctionCode":"CheckProc",)"
                               R"("RequestTaskId":")" +
                                   taskId + "\"}}"));
      std::string m = answer.get("ReturnMessage").toString();
      if (m == "success" || m == "failed" || m == "unzip failed") break;
      std::this_thread::sleep_for(25ms);
    }
    return answer;
  }

  static std::string TaskId(const std::string& answer) {
    JsonValue v;
    v.parse(answer);
    return v.get("RespondOutjson").get("ReturnTaskId").toString();
  }

  HttpFileServer server_;
  std::unique_ptr<WsClient> page_;
};

TEST_F(DownloadE2ETest, DownloadsUnpacksAndRefuses) {
  const std::string zip =
      testing_support::StoredZip({{"drv/lib.dll", "library bytes"}, {"readme.txt", "hi"}});
  const std::string name = "PKG+" + Md5Hex(zip) + ".zip";
  server_.Put("/pkg", zip);

  std::string id = TaskId(DownLoad("ACME", name, server_.Url("/pkg")));
  ASSERT_EQ(id.size(), 32u);
  JsonValue done = WaitForEnd(id);
  EXPECT_EQ(done.get("ReturnMessage").toString(), "success");
  EXPECT_EQ(done.get("RespondOutjson").get("ReturnDownloadedPercent").toString(), "100%");
  const std::string brand = device_ + "/DownloadFile/ACME";
  // Success can be reported before the archive is deleted, so this waits up to 2 seconds (200 x 10
  // ms) for it to go.
  for (int i = 0; i < 200 && fs::exists(brand + "/" + name); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ReadFile(brand + "/drv/lib.dll"), "library bytes");
  EXPECT_FALSE(fs::exists(brand + "/" + name));
  // The same URL again is answered from the task table.
  JsonValue again;
  again.parse(DownLoad("ACME", name, server_.Url("/pkg")));
  EXPECT_EQ(again.get("ReturnMessage").toString(), "文件已下载，无需重复下载");

  // An archive whose MD5 is not the one in its name fails after three tries.
  server_.Put("/bad", zip);
  id = TaskId(DownLoad("ACME", "BAD+0123456789abcdef0123456789abcdef.zip", server_.Url("/bad")));
  EXPECT_EQ(WaitForEnd(id).get("ReturnMessage").toString(), "failed");
  EXPECT_EQ(server_.Gets("/bad"), 3);

  // Refused before anything is fetched or written.
  JsonValue host, traversal;
  // Everything before the @ is user info, so the host of this URL is evil.invalid although the
  // text starts with the listed address.
  host.parse(
      DownLoad("ACME", name, "http://127.0.0.1:" + std::to_string(server_.port()) + "@evil.invalid/pkg"));
  EXPECT_EQ(host.get("ReturnCode").asInt(), -506);
  traversal.parse(DownLoad("ACME", "../" + name, server_.Url("/pkg")));
  EXPECT_EQ(traversal.get("ReturnCode").asInt(), -507);

  // An archive that climbs out of the brand folder unpacks nothing outside it.
  const std::string slip = testing_support::StoredZip({{"../../escaped.txt", "x"}, {"ok.txt", "fine"}});
  // Two levels up from DownloadFile/ZIPS is device_, where escaped.txt would land. The end state
  // is not checked, only where files appear.
  server_.Put("/slip", slip);
  id = TaskId(DownLoad("ZIPS", "SLIP+" + Md5Hex(slip) + ".zip", server_.Url("/slip")));
  WaitForEnd(id);
  EXPECT_FALSE(fs::exists(device_ + "/escaped.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "escaped.txt"));
  // Still the single GET of the first download: the repeated request and both refused ones fetched
  // nothing.
  EXPECT_EQ(server_.Gets("/pkg"), 1);
}

}  // namespace
