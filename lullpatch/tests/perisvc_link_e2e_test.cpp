// perisvc and lullpatch installed together: perisvc's driver download and
// driver version methods answered through the real updater, which asks the
// fake management server.
#include <httplib.h>
#include <json/json.h>

#include "lullpatch/core/md5_digest.h"
#include "lullpatch/tests/installed_updater.h"
#include "perisvc/tests/service_fixture.h"
#include "testing/servers/fake_bank_server.h"
#include "testing/zip_writer.h"

namespace {

using namespace perisvc_testing;
using lullpatch_testing::InstalledUpdater;
using testing_support::FakeBankServer;

// Used both to script the server's answer and, with ends_with, to pick the check requests out of
// the recorded ones, so whatever comes before it in a request's path does not matter.
constexpr const char* kCheckPath = "/client/browser/patchUpdateCheckNew";

// lullpatch in the install folder, perisvc in its Device folder below.
class PerisvcLinkTest : public ServiceTest {
 protected:
  // perisvc and the page's connection start last, when the updater already serves HTTP and has
  // contacted the server, so a test's first command does not meet an updater that is still
  // starting.
  void SetUp() override {
    ServiceTest::SetUp();
    updater_ =
        std::make_unique<InstalledUpdater>(dir_.path(), bank_, InstalledUpdater::Options{.log = false});
    ASSERT_TRUE(updater_->Start(dir_ / "lullpatch.out"));
    updaterPort_ = updater_->WaitForHttpPort();
    ASSERT_GT(updaterPort_, 0);
    // The updater chooses its server right after the start.
    for (int i = 0; i < 100 && bank_.Requests().empty(); ++i) std::this_thread::sleep_for(20ms);
    // The loop above ends when the server has recorded a request, or after 100 x 20 ms without
    // failing. The recorded request says nothing about the updater having handled the answer,
    // hence this extra pause.
    std::this_thread::sleep_for(200ms);
    StartService();
    page_ = Page();
  }

  // Asks the updater directly, past perisvc, how a download stands. A failed connection leaves v
  // null, whose members read as empty strings, so the polling loop just asks again.
  Json::Value Device(const std::string& id) {
    httplib::Client client("127.0.0.1", updaterPort_);
    Json::Value v;
    if (auto r = client.Get("/device?requestid=" + id)) Json::Reader().parse(r->body, v);
    return v;
  }

  // Members are destroyed in reverse order: the page's connection goes first, then the updater,
  // and the server it refers to last.
  FakeBankServer bank_;
  std::unique_ptr<InstalledUpdater> updater_;
  int updaterPort_ = 0;
  std::unique_ptr<WsClient> page_;
};

TEST_F(PerisvcLinkTest, DriverDownloadAndVersionsGoThroughTheUpdater) {
  // The version.ini in the package is what the second half of the test gets back as LocalVersion
  // 2.4.1.
  const std::string zip =
      testing_support::StoredZip({{"ABCD/version.ini", "2.4.1\r\n"}, {"ABCD/drv.dll", "D"}});
  bank_.AddFile("/files/ABCD_2.4.1.zip", zip);
  Json::Value offer;
  offer["code"] = "0";
  Json::Value file;
  file["filePath"] = bank_.Origin() + "/files/ABCD_2.4.1.zip";
  file["fileName"] = "ABCD_2.4.1.zip";
  // Taken from the same bytes that AddFile serves, so the offer and the package agree.
  file["fileMd5Code"] = Md5OfString(zip);
  offer["data"]["fileModelList"].append(file);
  bank_.Script(kCheckPath, {200, offer.toStyledString()});

  // perisvc hands the updater's answer to the page as it came.
  JsonValue started;
  ASSERT_TRUE(started.parse(Ask(*page_, R"({"InvokeMethod":"MFG110030","RequestBrand":"ABCD"})")));
  EXPECT_EQ(started.get("ReturnCode").asInt(), 0);
  EXPECT_EQ(started.get("ReturnMessage").toString(), "success");
  EXPECT_EQ(started.get("ReturnPort").asInt(), updaterPort_);
  const std::string id = started.get("ReturnReqId").toString();
  ASSERT_EQ(id.size(), 32u);

  Json::Value done;
  // Waits up to 500 x 20 ms = 10 s. Stopping at "failed" as well shows a broken download at once,
  // with the updater's last answer in the message.
  for (int i = 0; i < 500; ++i) {
    done = Device(id);
    if (done["ReturnStatus"].asString() == "100%" || done["ReturnMessage"].asString() == "failed") break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(done["ReturnStatus"].asString(), "100%") << done.toStyledString();
  // The package lands in perisvc's own folder.
  EXPECT_EQ(ReadFile(device_ + "/ABCD/drv.dll"), "D");
  EXPECT_EQ(ReadFile(device_ + "/ABCD/version.ini"), "2.4.1\r\n");
  const auto requests = bank_.Requests();
  const auto check = std::find_if(requests.begin(), requests.end(),
                                  [](const auto& r) { return r.path.ends_with(kCheckPath); });
  ASSERT_NE(check, requests.end());
  EXPECT_NE(check->query.find("patchType=ABCD"), std::string::npos);
  // ABCD was not installed when this check went out, so 0.0.0 stands for its version. NONE gets
  // the same below.
  EXPECT_NE(check->query.find("browserVerNo=0.0.0"), std::string::npos);

  // The installed version goes out, the server's comes back.
  bank_.Script(kCheckPath, {200, R"({"code":"0","data":{"browserVerNo":"2.5.0"}})"});
  JsonValue versions;
  ASSERT_TRUE(versions.parse(
      Ask(*page_, R"({"InvokeMethod":"INI900060","RequestBrandList":[{"Brand":"ABCD"},{"Brand":"NONE"}]})")));
  EXPECT_EQ(versions.get("ReturnCode").asInt(), 0);
  EXPECT_EQ(versions.get("ReturnMessage").toString(), "获取驱动版本成功");
  EXPECT_EQ(versions.get("RequestBrandList").serialize(),
            R"([{"Brand":"ABCD","ReturnCode":0,"LocalVersion":"2.4.1","RemoteVersion":"2.5.0"},)"
            R"({"Brand":"NONE","ReturnCode":0,"LocalVersion":"0.0.0","RemoteVersion":"2.5.0"}])");
  const auto last = bank_.Requests();
  std::vector<std::string> queries;
  for (const auto& r : last)
    if (r.path.ends_with(kCheckPath)) queries.push_back(r.query);
  // The first query belongs to the download, the other two to the version request, one for each
  // brand in list order.
  ASSERT_EQ(queries.size(), 3u);
  EXPECT_NE(queries[1].find("patchType=ABCD"), std::string::npos);
  EXPECT_NE(queries[1].find("browserVerNo=2.4.1"), std::string::npos);
  EXPECT_NE(queries[2].find("patchType=NONE"), std::string::npos);
}

}  // namespace
