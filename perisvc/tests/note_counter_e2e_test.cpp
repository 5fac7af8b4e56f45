// Note counter and sorter methods over WebSocket against the fake DCJ_
// libraries installed beside the real perisvc.
#include <fstream>
#include <string>
#include <vector>

#include "perisvc/tests/service_fixture.h"
#include "testing/vendors/vendor_kit.h"

namespace {

using namespace perisvc_testing;
namespace kit = testing_support;

// Each file name joins the element, COMM and the Name configured for that element, so differing
// names lead to two separate libraries.
constexpr const char* kCounter = "DCJ_COMM_ABCD.dll";
constexpr const char* kSorter = "QFJ_COMM_EFGH.dll";

class NoteCounterServiceTest : public VendorServiceTest {
 protected:
  // The libraries and the return code texts are put in place before StartWith is given the
  // configuration.
  void SetUp() override {
    VendorServiceTest::SetUp();
    Install("ABCD", "fake_note_counter", kCounter);
    Install("EFGH", "fake_note_counter", kSorter);
    // GBK 上传失败 for -12.
    WriteRetCodes("-12=\xC9\xCF\xB4\xAB\xCA\xA7\xB0\xDC\r\n");
    StartWith({{"DCJ", {{"Name", "ABCD"}, {"Port", "3"}}},
               {"QFJ", {{"Name", "EFGH"}, {"Port", "4"}, {"MachineIP", "127.0.0.5"}}}});
  }
};

TEST_F(NoteCounterServiceTest, FailedUploadStillReportsItsStatus) {
  auto page = Page();
  Script(kCounter, "DCJ_UploadGzhFiles out=OK out2=a.fsn;b.fsn\n");

  JsonValue ok = AskJson(*page, R"({"InvokeMethod":"DCJ190050"})");
  // The type of ReturnCode differs by outcome: success is the text "0", while a library failure is
  // a number such as -12.
  EXPECT_EQ(ok.get("ReturnCode").type(), JsonValue::kString);
  EXPECT_EQ(ok.get("ReturnCode").toString(), "0");
  EXPECT_EQ(ok.get("ReturnMessage").toString(), "结束生成冠字号蓝标文件并上传接口调用成功");
  EXPECT_EQ(ok.get("RespondUploadStatus").toString(), "OK");
  EXPECT_EQ(ok.get("RespondFsnFilesName").toString(), "a.fsn;b.fsn");

  Script(kCounter, "DCJ_UploadGzhFiles result=-12 out=E2 out2=a.fsn\n");
  // After a failure the status still reaches the page, but the file names are withheld although
  // the library filled them in.
  JsonValue failed = AskJson(*page, R"({"InvokeMethod":"DCJ190050"})");
  EXPECT_EQ(failed.get("ReturnCode").type(), JsonValue::kInt);
  EXPECT_EQ(failed.get("ReturnCode").asInt(), -12);
  EXPECT_EQ(failed.get("ReturnMessage").toString(), "上传失败");
  EXPECT_EQ(failed.get("RespondUploadStatus").toString(), "E2");
  EXPECT_TRUE(failed.get("RespondFsnFilesName").isSharedNull());

  // The sorter's number runs the same handler on the sorter's own library.
  Script(kSorter, "DCJ_UploadGzhFiles result=-12 out=E3\n");
  JsonValue sorter = AskJson(*page, R"({"InvokeMethod":"QFJ190110"})");
  EXPECT_EQ(sorter.get("ReturnCode").asInt(), -12);
  EXPECT_EQ(sorter.get("RespondUploadStatus").toString(), "E3");
  // The whole call list is compared, so this also proves that the two earlier uploads stayed away
  // from the sorter's library.
  EXPECT_EQ(Calls(kSorter),
            (std::vector<std::string>{"DCJ_UploadGzhFiles(4, \"\", 9600, 30, \"127.0.0.5\", \"\", \"\")"}));
}

TEST_F(NoteCounterServiceTest, StartFlagAsNumberOrDigitsAndTheElementsLibraries) {
  auto page = Page();
  // The flag arrives as a number here and as digits in the next request; both reach the library as
  // 1.
  EXPECT_EQ(AskJson(*page, R"({"InvokeMethod":"DCJ190020","StartFlag":1})").get("ReturnMessage").toString(),
            "开始生成蓝标文件");
  EXPECT_EQ(AskJson(*page, R"({"InvokeMethod":"QFJ190080","StartFlag":"1"})").get("ReturnMessage").toString(),
            "开始生成蓝标文件");
  // This pairs the counter's element with a number from the sorter's range. The element picks the
  // library, and the missing StartFlag is passed as 0, which selects the other text.
  EXPECT_EQ(AskJson(*page, R"({"InvokeMethod":"DCJ190080"})").get("ReturnMessage").toString(),
            "结束生成蓝标文件，开始生成黄标文件");
  EXPECT_EQ(Calls(kCounter), (std::vector<std::string>{"DCJ_Start(3, \"\", 9600, 30, \"127.0.0.1\", 1)",
                                                       "DCJ_Start(3, \"\", 9600, 30, \"127.0.0.1\", 0)"}));
  EXPECT_EQ(Calls(kSorter), (std::vector<std::string>{"DCJ_Start(4, \"\", 9600, 30, \"127.0.0.5\", 1)"}));

  // The sorter's identifier, GBK from the library, reaches the page as UTF-8.
  Script(kSorter, "DCJ_SettingID out=" + kit::ScriptText("QF-\xB2\xE2\xCA\xD4") + "\n");
  JsonValue id = AskJson(*page, R"({"InvokeMethod":"QFJ190070"})");
  EXPECT_EQ(id.get("RespondQFJSettingID").toString(), "QF-测试");
  EXPECT_EQ(id.get("ReturnMessage").toString(), "成功获取清分机设备编号");

  // No method between the two ranges.
  JsonValue none = AskJson(*page, R"({"InvokeMethod":"DCJ190060"})");
  // The service's own refusal is text, unlike the numeric codes that come from a library.
  EXPECT_EQ(none.get("ReturnCode").toString(), "-96");
}

}  // namespace
