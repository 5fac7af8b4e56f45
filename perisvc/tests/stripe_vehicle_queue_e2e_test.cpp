// Magnetic-stripe, vehicle-unit and queue-machine methods over WebSocket
// against the real perisvc and their fake libraries.
#include "perisvc/core/text_codec.h"
#include "perisvc/tests/device_ini_edit.h"
#include "perisvc/tests/service_fixture.h"
#include "testing/vendors/vendor_kit.h"

namespace {

using namespace perisvc_testing;
namespace kit = testing_support;

// The part of the name after COMM must agree with the folder given to Install and with the Name
// attribute set in SetUp, otherwise the service looks for another library.
constexpr const char* kStripe = "MSG_COMM_ABCD.dll";
constexpr const char* kVehicle = "OBU_COMM_ABCD.dll";
constexpr const char* kQueue = "IQS_COMM_ZNPH.dll";  // the queue machine's default brand

// Drops one attribute of an element from a device.ini text.
void RemoveAttribute(std::string& ini, const std::string& element, const std::string& attr) {
  const size_t at = ini.find("<" + element + " ");
  const size_t a = ini.find(" " + attr + "=\"", at);
  // A hit behind the closing mark belongs to a later element and must not be removed.
  if (a == std::string::npos || a > ini.find("/>", at)) return;
  // The 3 covers the blank, the equals sign and the opening quote. For TimeOut the search starts
  // 10 characters on, at the first character of the value, so an empty value ends there too.
  const size_t end = ini.find('"', a + attr.size() + 3);
  ini.erase(a, end + 1 - a);
}

// Everything the service reads is prepared before it starts: base setup, libraries, return codes
// and finally the device.ini edits made by the callback. The queue element is left unedited so
// that its default brand is used.
class StripeVehicleQueueServiceTest : public VendorServiceTest {
 protected:
  void SetUp() override {
    VendorServiceTest::SetUp();
    Install("ABCD", "fake_stripe", kStripe);
    Install("ABCD", "fake_vehicle", kVehicle);
    Install("ZNPH", "fake_queue", kQueue);
    // GBK 超时
    WriteRetCodes("-5=\xB3\xAC\xCA\xB1\r\n");
    StartService("Secure=\"1\"", [](std::string& ini) {
      SetAttribute(ini, "MSG", "Name", "ABCD");
      SetAttribute(ini, "OBU", "Name", "ABCD");
      SetAttribute(ini, "OBU", "Port", "3");
      // Both attributes are removed so that the vehicle calls have to fall back on the built-in
      // values.
      RemoveAttribute(ini, "OBU", "BaudRate");
      RemoveAttribute(ini, "OBU", "TimeOut");
    });
  }
};

// Two requests share one script, with result 0 and then -5 and the same reply text. The six header
// bytes, 0042 and the line end, are cut before the reply reaches the page, even after a failure.
TEST_F(StripeVehicleQueueServiceTest, QueueMachineReplyLosesItsHeaderAndStaysValidJson) {
  Script(kQueue,
         "IQS_SendtoQuemach result=0,-5 out=" + kit::ScriptText("0042\r\n{\"ticket\":\"A017\",\"wait\":3}"));
  auto page = Page();
  const std::string raw = Ask(*page, R"({"InvokeMethod":"IQS160010","Requestinjson":"{\"op\":\"take\"}"})");
  EXPECT_EQ(LastCall(kQueue), "IQS_SendtoQuemach(\"127.0.0.1\", 8689, \"{\\\"op\\\":\\\"take\\\"}\", \"\")");
  // Each double quote of the object is escaped in the answer text ...
  EXPECT_NE(raw.find(R"("Respondoutjson":"{\"ticket\":\"A017\",\"wait\":3}")"), std::string::npos) << raw;
  JsonValue a;
  ASSERT_TRUE(a.parse(raw)) << raw;
  // ... so a JSON reader gets back exactly the object's text.
  EXPECT_EQ(a.get("Respondoutjson").toString(), "{\"ticket\":\"A017\",\"wait\":3}");
  EXPECT_EQ(a.get("ReturnCode").type(), JsonValue::kInt);
  EXPECT_EQ(a.get("ReturnCode").asInt(), 0);
  EXPECT_EQ(a.get("ReturnMessage").toString(), "调用接口成功");
  // The request's own JSON is taken out of the answer, unlike other request members, which are
  // kept.
  EXPECT_TRUE(a.get("Requestinjson").isSharedNull());

  JsonValue failed;
  // Without Requestinjson the library receives the word null, and the port given as text replaces
  // 8689.
  ASSERT_TRUE(failed.parse(Ask(*page, R"({"InvokeMethod":"IQS160010","RequestPort":"9000"})")));
  EXPECT_EQ(LastCall(kQueue), "IQS_SendtoQuemach(\"127.0.0.1\", 9000, \"null\", \"\")");
  EXPECT_EQ(failed.get("ReturnCode").asInt(), -5);
  EXPECT_EQ(failed.get("ReturnMessage").toString(), "超时");
  EXPECT_EQ(failed.get("Respondoutjson").toString(), "{\"ticket\":\"A017\",\"wait\":3}");

  const std::string logs = Logs();
  EXPECT_NE(logs.find(AnsiText("开始调用智能排队系统接口")), std::string::npos);
  // The trace shows the reply as the library gave it, header included. Its length is 6 bytes of
  // header plus 26 of object, hence 32.
  EXPECT_NE(logs.find(AnsiText("IQS dll return json：[0042\r\n{\"ticket\":\"A017\",\"wait\":3}]")),
            std::string::npos);
  EXPECT_NE(logs.find(AnsiText("IQS dll return json's length：[32]")), std::string::npos);
  EXPECT_NE(logs.find(AnsiText("结束调用智能排队系统接口")), std::string::npos);
}

TEST_F(StripeVehicleQueueServiceTest, StripeAndVehicleUnit) {
  // The separators ' and > both have to come back as equals signs. The second result serves the
  // later read that fails with -5.
  Script(kStripe, "MS_ReadCard result=0,-5 out=\"6222021234'4912>1\" out2=\"99'0\"");
  Script(kVehicle, "OBU_ReadSysInfo out=OBU0000000000001 out2=v2 out3=20240101 out4=20340101");
  auto page = Page();

  JsonValue read;
  ASSERT_TRUE(read.parse(Ask(*page, R"({"InvokeMethod":"MSG400010","RequestMode":2})")));
  EXPECT_EQ(read.get("ReturnCode").toString(), "0");
  EXPECT_EQ(read.get("ReturnMessage").toString(), "读磁条成功");
  EXPECT_EQ(read.get("RespondTrack2").toString(), "6222021234=4912=1");
  EXPECT_EQ(read.get("RespondTrack3").toString(), "99=0");
  // The stripe answers skip the reply conversion: the retCode.ini text is UTF-8 already.
  EXPECT_EQ(Member(Ask(*page, R"({"InvokeMethod":"MSG400010"})"), "ReturnMessage"), "超时");

  // BaudRate and TimeOut missing from the element: 9600 and 30.
  JsonValue info;
  ASSERT_TRUE(info.parse(Ask(*page, R"({"InvokeMethod":"OBU210020"})")));
  EXPECT_EQ(LastCall(kVehicle), "OBU_ReadSysInfo(3, \"\", 9600, 30, \"\", \"\", \"\", \"\", \"\")");
  EXPECT_EQ(info.get("ReturnCode").toString(), "0");
  EXPECT_EQ(info.get("ReturnMessage").toString(), "读取OBU设备系统信息成功");
  EXPECT_EQ(info.get("RespOBUNo").toString(), "OBU0000000000001");
  EXPECT_EQ(info.get("RespContractVersion").toString(), "v2");
  EXPECT_EQ(info.get("RespContractExpiredDate").toString(), "20340101");
  // The script gives no fifth output, so the member is answered as an empty text.
  EXPECT_EQ(info.get("RespCompositionType").toString(), "");

  JsonValue plate;
  ASSERT_TRUE(plate.parse(Ask(*page, R"({"InvokeMethod":"OBU210030","ReqPlateNO":"京A12345"})")));
  EXPECT_EQ(plate.get("ReturnCode").toString(), "0");
  const std::string written = LastCall(kVehicle);
  // A search limited to position 0 tests the beginning of the call alone. It shows the plate
  // converted to GBK, BE A9 for the first character, and the word null for the missing colour; the
  // remaining arguments are not compared.
  EXPECT_EQ(written.rfind("OBU_WriteVehicleInfo(3, \"\", 9600, 30, \"\\xBE\\xA9A12345\", \"null\", ", 0), 0u)
      << written;

  const std::string logs = Logs();
  EXPECT_NE(logs.find(AnsiText("开始调用读磁条接口 ")), std::string::npos);
  EXPECT_NE(logs.find(AnsiText("结束调用读磁条接口 ")), std::string::npos);
  EXPECT_NE(logs.find(AnsiText("开始调用读取OBU设备系统信息接口 ")), std::string::npos);
  EXPECT_NE(logs.find(AnsiText("开始调用OBU设备写入车辆信息接口 ")), std::string::npos);
}

}  // namespace
