// Note counter and sorter methods over WebSocket against the fake DCJ_
// libraries installed beside the real perisvc.
#include <fstream>
#include <string>
#include <vector>

#include "perisvc/tests/device_ini_edit.h"
#include "perisvc/tests/service_fixture.h"
#include "testing/vendors/vendor_kit.h"

namespace {

using namespace perisvc_testing;
namespace kit = testing_support;

constexpr const char* kCounter = "DCJ_COMM_ABCD.dll";
constexpr const char* kSorter = "QFJ_COMM_EFGH.dll";

class NoteCounterServiceTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    control_ = dir_ / "control";
    fs::create_directories(control_);
    kit::UseFakeControlDir(control_);
    kit::InstallFake(device_, "ABCD", "fake_note_counter", kCounter);
    kit::InstallFake(device_, "EFGH", "fake_note_counter", kSorter);
    // GBK 上传失败 for -12.
    std::ofstream(device_ + "/retCode.ini", std::ios::binary) << "-12=\xC9\xCF\xB4\xAB\xCA\xA7\xB0\xDC\r\n";
    StartService("Secure=\"1\"", [](std::string& ini) {
      SetAttribute(ini, "DCJ", "Name", "ABCD");
      SetAttribute(ini, "DCJ", "Port", "3");
      SetAttribute(ini, "QFJ", "Name", "EFGH");
      SetAttribute(ini, "QFJ", "Port", "4");
      SetAttribute(ini, "QFJ", "MachineIP", "127.0.0.5");
    });
  }

  JsonValue AskJson(WsClient& page, const std::string& request) {
    JsonValue answer;
    const std::string body = Ask(page, request);
    EXPECT_TRUE(answer.parse(body)) << body;
    return answer;
  }

  std::string control_;
};

TEST_F(NoteCounterServiceTest, FailedUploadStillReportsItsStatus) {
  auto page = Page();
  kit::WriteScript(control_, kCounter, "DCJ_UploadGzhFiles out=OK out2=a.fsn;b.fsn\n");

  JsonValue ok = AskJson(*page, R"({"InvokeMethod":"DCJ190050"})");
  EXPECT_EQ(ok.get("ReturnCode").type(), JsonValue::kString);
  EXPECT_EQ(ok.get("ReturnCode").toString(), "0");
  EXPECT_EQ(ok.get("ReturnMessage").toString(), "结束生成冠字号蓝标文件并上传接口调用成功");
  EXPECT_EQ(ok.get("RespondUploadStatus").toString(), "OK");
  EXPECT_EQ(ok.get("RespondFsnFilesName").toString(), "a.fsn;b.fsn");

  kit::WriteScript(control_, kCounter, "DCJ_UploadGzhFiles result=-12 out=E2 out2=a.fsn\n");
  JsonValue failed = AskJson(*page, R"({"InvokeMethod":"DCJ190050"})");
  EXPECT_EQ(failed.get("ReturnCode").type(), JsonValue::kInt);
  EXPECT_EQ(failed.get("ReturnCode").asInt(), -12);
  EXPECT_EQ(failed.get("ReturnMessage").toString(), "上传失败");
  EXPECT_EQ(failed.get("RespondUploadStatus").toString(), "E2");
  EXPECT_TRUE(failed.get("RespondFsnFilesName").isSharedNull());

  // The sorter's number runs the same handler on the sorter's own library.
  kit::WriteScript(control_, kSorter, "DCJ_UploadGzhFiles result=-12 out=E3\n");
  JsonValue sorter = AskJson(*page, R"({"InvokeMethod":"QFJ190110"})");
  EXPECT_EQ(sorter.get("ReturnCode").asInt(), -12);
  EXPECT_EQ(sorter.get("RespondUploadStatus").toString(), "E3");
  EXPECT_EQ(kit::ReadCalls(control_, kSorter),
            (std::vector<std::string>{"DCJ_UploadGzhFiles(4, \"\", 9600, 30, \"127.0.0.5\", \"\", \"\")"}));
}

TEST_F(NoteCounterServiceTest, StartFlagAsNumberOrDigitsAndTheElementsLibraries) {
  auto page = Page();
  EXPECT_EQ(AskJson(*page, R"({"InvokeMethod":"DCJ190020","StartFlag":1})").get("ReturnMessage").toString(),
            "开始生成蓝标文件");
  EXPECT_EQ(AskJson(*page, R"({"InvokeMethod":"QFJ190080","StartFlag":"1"})").get("ReturnMessage").toString(),
            "开始生成蓝标文件");
  EXPECT_EQ(AskJson(*page, R"({"InvokeMethod":"DCJ190080"})").get("ReturnMessage").toString(),
            "结束生成蓝标文件，开始生成黄标文件");
  EXPECT_EQ(kit::ReadCalls(control_, kCounter),
            (std::vector<std::string>{"DCJ_Start(3, \"\", 9600, 30, \"127.0.0.1\", 1)",
                                      "DCJ_Start(3, \"\", 9600, 30, \"127.0.0.1\", 0)"}));
  EXPECT_EQ(kit::ReadCalls(control_, kSorter),
            (std::vector<std::string>{"DCJ_Start(4, \"\", 9600, 30, \"127.0.0.5\", 1)"}));

  // The sorter's identifier, GBK from the library, reaches the page as UTF-8.
  kit::WriteScript(control_, kSorter, "DCJ_SettingID out=" + kit::ScriptText("QF-\xB2\xE2\xCA\xD4") + "\n");
  JsonValue id = AskJson(*page, R"({"InvokeMethod":"QFJ190070"})");
  EXPECT_EQ(id.get("RespondQFJSettingID").toString(), "QF-测试");
  EXPECT_EQ(id.get("ReturnMessage").toString(), "成功获取清分机设备编号");

  // No method between the two ranges.
  JsonValue none = AskJson(*page, R"({"InvokeMethod":"DCJ190060"})");
  EXPECT_EQ(none.get("ReturnCode").toString(), "-96");
}

}  // namespace
