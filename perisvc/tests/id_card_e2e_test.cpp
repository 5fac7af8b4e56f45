// Identity-card methods over WebSocket against the real perisvc and the fake
// reader library: the head photo comes back as Base64, texts arrive in UTF-8
// without the service's reply conversion, and relative photo paths land in
// the folder above Device.
#include "perisvc/core/base64.h"
#include "perisvc/core/text_codec.h"
#include "perisvc/tests/service_fixture.h"
#include "testing/vendors/vendor_kit.h"

namespace {

using namespace perisvc_testing;
namespace kit = testing_support;

constexpr const char* kLib = "IDD_COMM_ABCD.dll";

class IdCardServiceTest : public VendorServiceTest {
 protected:
  void SetUp() override {
    VendorServiceTest::SetUp();
    library_ = kLib;
    Install("ABCD", "fake_idcard", kLib);
    // GBK 超时
    WriteRetCodes("-5=\xB3\xAC\xCA\xB1\r\n");
    StartWith({{"IDD", {{"Name", "ABCD"}}}});
  }
};

TEST_F(IdCardServiceTest, ReadsTheCardAndItsHeadPhoto) {
  const std::string base = dir_.path();  // the folder above Device
  fs::create_directories(base + "/photo");
  const std::string photo("BM\x00\x7F\xFE\x01head", 10);
  // The reader writes the photo named after the card (F6) and returns the
  // identity text in GBK (张三).
  Script(kLib, "ID_GetInfo out=\"\xD5\xC5\xC8\xFD|B|C|D|E|F6|G\" photofile=" +
                   kit::ScriptText(base + "/photo/F6.jpg") + " photo=" + kit::ScriptText(photo));
  auto page = Page();
  JsonValue a;
  ASSERT_TRUE(a.parse(Ask(*page, R"({"InvokeMethod":"IDD500010","RequestPhotoHead":"photo\\head.jpg"})")));
  EXPECT_EQ(LastCall(),
            "ID_GetInfo(0, \"\", 9600, 30, \"" + base + "/photo/head.jpg\", \"\", \"\", \"\", \"\")");
  EXPECT_EQ(a.get("ReturnCode").toString(), "0");
  EXPECT_EQ(a.get("ReturnMessage").toString(), "读取证件信息成功");
  EXPECT_EQ(a.get("RespondIdentityInfo").toString(), "张三|B|C|D|E|F6|G|||||");
  EXPECT_EQ(a.get("RespondPhotoHeadBase64Returncod").type(), JsonValue::kInt);
  EXPECT_EQ(a.get("RespondPhotoHeadBase64Returncod").asInt(), 0);
  EXPECT_EQ(a.get("RespondPhotoHeadBase64").toString(), Base64Encode(photo));

  // A card whose photo is missing still reads.
  fs::remove(base + "/photo/F6.jpg");
  Script(kLib, "ID_GetInfo out=A|B|C|D|E|F6|G");
  JsonValue missing;
  ASSERT_TRUE(missing.parse(Ask(*page, R"({"InvokeMethod":"IDD500010","RequestPhotoHead":"photo/h.jpg"})")));
  EXPECT_EQ(missing.get("ReturnCode").toString(), "0");
  EXPECT_EQ(missing.get("RespondPhotoHeadBase64Returncod").asInt(), -12);
  EXPECT_EQ(missing.get("RespondPhotoHeadBase64").toString(), "");

  const std::string logs = Logs();
  EXPECT_NE(logs.find(AnsiText("开始调用读取证件信息接口 ")), std::string::npos);
  EXPECT_NE(logs.find("szPhotoHead: [" + base +
                      "/photo/head.jpg] , szPhotoFace: [] , szPhotoBack: [] , "
                      "szPhotoCard: []  "),
            std::string::npos);
  EXPECT_NE(logs.find("DLL return IdentityInfo Hex : [0xD5 0xC5 0xC8 0xFD 0x7C 0x42 0x7C "),
            std::string::npos);
  EXPECT_NE(logs.find("photoHead file path :[" + base + "/photo/head.jpg]"), std::string::npos);
  EXPECT_NE(logs.find(AnsiText("结束调用读取证件信息接口 ")), std::string::npos);
}

TEST_F(IdCardServiceTest, FailuresAndScan) {
  Script(kLib, "ID_GetInfo result=-5\nID_GetScan result=0,-5");
  auto page = Page();
  const std::string failed = Ask(*page, R"({"InvokeMethod":"IDD500010"})");
  // The head-photo member is there, as null; the message is UTF-8 although
  // the answer skips the reply conversion.
  EXPECT_NE(failed.find("\"RespondPhotoHeadBase64\":null"), std::string::npos) << failed;
  EXPECT_EQ(Member(failed, "ReturnCode"), "-5");
  EXPECT_EQ(Member(failed, "ReturnMessage"), "超时");
  EXPECT_EQ(failed.find("RespondIdentityInfo"), std::string::npos);

  JsonValue scan;
  ASSERT_TRUE(scan.parse(
      Ask(*page, R"({"InvokeMethod":"IDD500020","RequestScanDpi":"50","RequestPhotoBack":"b.jpg"})")));
  EXPECT_EQ(scan.get("ReturnCode").toString(), "0");
  EXPECT_EQ(scan.get("ReturnMessage").toString(), "读取证件信息成功");
  EXPECT_EQ(LastCall(), "ID_GetScan(0, \"\", 9600, 30, 0, 96, \"" + dir_.path() + "/null\", \"" +
                            dir_.path() + "/b.jpg\")");
  EXPECT_EQ(Member(Ask(*page, R"({"InvokeMethod":"IDD500020"})"), "ReturnMessage"), "超时");

  // A relative path that climbs out of its folder never reaches the reader.
  const size_t calls = Calls(kLib).size();
  const std::string refused =
      Ask(*page, R"({"InvokeMethod":"IDD500020","RequestPhotoFace":"../../etc/x.jpg"})");
  EXPECT_EQ(Member(refused, "ReturnCode"), "-95");
  EXPECT_EQ(Calls(kLib).size(), calls);
  const std::string logs = Logs();
  EXPECT_NE(logs.find(AnsiText("开始调用扫描证件接口 ")), std::string::npos);
  EXPECT_NE(logs.find("szPhotoFace: [" + dir_.path() + "/null] , szPhotoBack: [" + dir_.path() + "/b.jpg] "),
            std::string::npos);
  EXPECT_NE(logs.find(AnsiText("结束调用扫描证件接口 ")), std::string::npos);
}

}  // namespace
