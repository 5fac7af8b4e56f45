// Magnetic-stripe, vehicle-unit and queue-machine methods, run in-process
// through the request router against their fake libraries installed in a
// temporary program folder.
#include "perisvc/handlers/stripe_vehicle_queue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "perisvc/tests/family_fixture.h"

namespace fs = std::filesystem;
namespace kit = testing_support;

namespace {

// The stripe and vehicle libraries use different brands, so a handler that read the other
// element's Name would not find its library.
constexpr const char* kStripe = "MSG_COMM_ABCD.dll";
constexpr const char* kVehicle = "OBU_COMM_EFGH.dll";
constexpr const char* kQueue = "IQS_COMM_ZNPH.dll";
// The serial settings of the MSG and OBU elements.
#define MSG_SERIAL "7, \"ext\", 115200, 45"
// These macros are string literals, so they can be joined with the neighbouring literals in the
// expected calls. Their values must be kept in step with the Serial entries of the fixture, and
// they differ from the MSG ones so that a mix-up shows.
#define OBU_SERIAL "8, \"com\", 4800, 12"
// 京 in GBK, as the fake records it.
#define GBK_JING "\\xBE\\xA9"

// Installs three fakes side by side, each with its own script and call record, which is why
// Script, LastCall and CallCount take a library name in these tests.
class StripeVehicleQueueTest : public perisvc_testing::FamilyTest {
 protected:
  StripeVehicleQueueTest() {
    // The IQS element sets an address and no brand, so the queue library must be found under its
    // default brand ZNPH, and the address in the recorded calls is seen to come from device.ini.
    WriteDeviceIni({{"MSG", perisvc_testing::Serial("ABCD", "7", "ext", "115200", "45")},
                    {"OBU", perisvc_testing::Serial("EFGH", "8", "com", "4800", "12")},
                    {"IQS", {{"RequestIP", "127.0.0.9"}}}});
    // GBK 超时
    WriteRetCodes("-5=\xB3\xAC\xCA\xB1\r\n");
    Install("ABCD", "fake_stripe", kStripe);
    Install("EFGH", "fake_vehicle", kVehicle);
    Install("ZNPH", "fake_queue", kQueue);
  }
};

using perisvc_testing::Members;

// Covers the successful path of each method. The fifteen vehicle values q1 to q15 are numbered in
// the order of the library's parameters, so a swapped or skipped one is visible in the recorded
// call.
TEST_F(StripeVehicleQueueTest, EveryMethodPassesItsArgumentsAndAnswers) {
  const struct {
    std::string request;
    const char* library;
    const char* script;
    std::string call;
    // Pairs of member name and expected text. For the queue machine, HEADERr1 gives r1, since its
    // first six bytes are dropped.
    Members answer;
    const char* message;
    // True for the queue machine alone; the stripe and vehicle methods answer their success code
    // as text.
    bool integerCode;
  } cases[] = {
      {R"({"InvokeMethod":"MSG400010","RequestMode":"11","RequestCharSet":"12"})",
       kStripe,
       "MS_ReadCard out=t2 out2=t3",
       "MS_ReadCard(" MSG_SERIAL ", 11, 12, \"\", \"\")",
       {{"RespondTrack2", "t2"}, {"RespondTrack3", "t3"}},
       "读磁条成功",
       false},
      {R"({"InvokeMethod":"MSG400020","RequestMode":"13","RequestCharSet":"14","RequestTrack2":"w2",
           "RequestTrack3":"w3"})",
       kStripe,
       "",
       "MS_WriteCard(" MSG_SERIAL ", 13, 14, \"w2\", \"w3\")",
       {},
       "写磁条成功",
       false},
      {R"({"InvokeMethod":"OBU210010"})",
       kVehicle,
       "",
       "OBU_Open(" OBU_SERIAL ")",
       {},
       "OBU设备打开成功",
       false},
      {R"({"InvokeMethod":"OBU210020"})",
       kVehicle,
       "OBU_ReadSysInfo out=n1 out2=v1 out3=s1 out4=e1 out5=c1",
       "OBU_ReadSysInfo(" OBU_SERIAL ", \"\", \"\", \"\", \"\", \"\")",
       {{"RespOBUNo", "n1"},
        {"RespContractVersion", "v1"},
        {"RespContractSignedDate", "s1"},
        {"RespContractExpiredDate", "e1"},
        {"RespCompositionType", "c1"}},
       "读取OBU设备系统信息成功",
       false},
      {R"({"InvokeMethod":"OBU210030","ReqPlateNO":"q1","ReqPlateColor":"q2","ReqUserType":"q3",
           "ReqVehicleClass":"q4","ReqVehicleLength":"q5","ReqVehicleWidth":"q6","ReqVehicleHeigth":"q7",
           "ReqVehicleWheels":"q8","ReqVehicleAxles":"q9","ReqVehicleWheelBases":"q10",
           "ReqVehicleWeightLimits":"q11","ReqVehicleSpacificInfo":"q12","ReqVehicleEngineNumber":"q13",
           "ReqContractSignedDate":"q14","ReqContractExpiredDate":"q15"})",
       kVehicle,
       "",
       "OBU_WriteVehicleInfo(" OBU_SERIAL ", \"q1\", \"q2\", \"q3\", \"q4\", \"q5\", \"q6\", \"q7\", \"q8\", "
       "\"q9\", \"q10\", \"q11\", \"q12\", \"q13\", \"q14\", \"q15\")",
       {},
       "OBU设备写入车辆信息成功",
       false},
      {R"({"InvokeMethod":"OBU210040"})",
       kVehicle,
       "",
       "OBU_Close(" OBU_SERIAL ")",
       {},
       "OBU设备关闭成功",
       false},
      {R"({"InvokeMethod":"IQS160010","RequestPort":"9000","Requestinjson":"j1"})",
       kQueue,
       "IQS_SendtoQuemach out=HEADERr1",
       "IQS_SendtoQuemach(\"127.0.0.9\", 9000, \"j1\", \"\")",
       {{"Respondoutjson", "r1"}},
       "调用接口成功",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    Script(c.library, c.script);
    JsonValue a = Call(c.request);
    EXPECT_EQ(LastCall(c.library), c.call);
    // The type has to be checked separately, since 0 and "0" have the same text.
    if (c.integerCode) {
      EXPECT_EQ(a.get("ReturnCode").type(), JsonValue::kInt);
      EXPECT_EQ(a.get("ReturnCode").asInt(), 0);
    } else {
      EXPECT_TRUE(a.get("ReturnCode").isString());
      EXPECT_EQ(a.get("ReturnCode").toString(), "0");
    }
    EXPECT_EQ(a.get("ReturnMessage").toString(), c.message);
    for (const auto& [member, value] : c.answer) EXPECT_EQ(a.get(member).toString(), value) << member;
  }
}

// Integers are read up to the first character that is no digit, so "-3x" gives -3, and missing
// ones are 0, while missing texts arrive as the word null. Tracks, plate number, plate colour and
// the vehicle's specific information are converted to GBK. ReqUserType is not, so the same
// character arrives there as the UTF-8 bytes E4 BA AC.
TEST_F(StripeVehicleQueueTest, MissingMembersAndAnsiInputs) {
  const struct {
    std::string request;
    const char* library;
    std::string call;
  } cases[] = {
      {R"({"InvokeMethod":"MSG400010","RequestMode":"-3x"})", kStripe,
       "MS_ReadCard(" MSG_SERIAL ", -3, 0, \"\", \"\")"},
      {R"({"InvokeMethod":"MSG400020","RequestTrack2":"京'1"})", kStripe,
       "MS_WriteCard(" MSG_SERIAL ", 0, 0, \"" GBK_JING "'1\", \"null\")"},
      {R"({"InvokeMethod":"OBU210030","ReqPlateNO":"京A1","ReqPlateColor":"京","ReqUserType":"京",
           "ReqVehicleSpacificInfo":"京2","ReqVehicleEngineNumber":1})",
       kVehicle,
       "OBU_WriteVehicleInfo(" OBU_SERIAL ", \"" GBK_JING "A1\", \"" GBK_JING
       "\", \"\\xE4\\xBA\\xAC\", \"null\", \"null\", \"null\", \"null\", \"null\", \"null\", \"null\", "
       "\"null\", \"" GBK_JING "2\", \"1\", \"null\", \"null\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    Call(c.request);
    EXPECT_EQ(LastCall(c.library), c.call);
  }
}

// An input must leave room for a terminator: 2047 bytes of track pass and 2048 are refused, 99
// bytes of specific information pass and 100 are refused. The length counts after conversion to
// GBK, so a plate of 14 two-byte characters plus one letter takes 29 bytes and passes, while 15
// such characters take 30 and are refused.
TEST_F(StripeVehicleQueueTest, OverlongInputsAreRefusedByTheirAnsiLength) {
  // The string constructor can repeat a single byte only, and the plate character takes several
  // bytes in UTF-8.
  auto repeat = [](const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  const struct {
    std::string request;
    const char* library;
    const char* text;  // nullptr: passed to the library
  } cases[] = {
      {R"({"InvokeMethod":"MSG400020","RequestTrack2":")" + std::string(2047, '1') + "\"}", kStripe, nullptr},
      {R"({"InvokeMethod":"MSG400020","RequestTrack2":")" + std::string(2048, '1') + "\"}", kStripe,
       kTrackTooLongText},
      {R"({"InvokeMethod":"MSG400020","RequestTrack3":")" + std::string(2048, '1') + "\"}", kStripe,
       kTrackTooLongText},
      // 14 characters of 京: 42 bytes of UTF-8 but 28 of GBK, which fit 30.
      {R"({"InvokeMethod":"OBU210030","ReqPlateNO":")" + repeat("京", 14) + "A\"}", kVehicle, nullptr},
      {R"({"InvokeMethod":"OBU210030","ReqPlateNO":")" + repeat("京", 15) + "\"}", kVehicle,
       kVehicleInfoTooLongText},
      {R"({"InvokeMethod":"OBU210030","ReqPlateColor":")" + std::string(10, 'c') + "\"}", kVehicle,
       kVehicleInfoTooLongText},
      {R"({"InvokeMethod":"OBU210030","ReqVehicleSpacificInfo":")" + std::string(99, 's') + "\"}", kVehicle,
       nullptr},
      {R"({"InvokeMethod":"OBU210030","ReqVehicleSpacificInfo":")" + std::string(100, 's') + "\"}", kVehicle,
       kVehicleInfoTooLongText},
  };
  for (const auto& c : cases) {
    // The requests can exceed two thousand characters, so the trace shows just the beginning.
    SCOPED_TRACE(c.request.substr(0, 60));
    // The count is taken before the request because earlier rows have already called the same
    // library.
    const size_t before = CallCount(c.library);
    JsonValue a = Call(c.request);
    if (c.text) {
      // A refusal happens before the library is reached, so no card or vehicle unit is touched
      // with a shortened text.
      EXPECT_EQ(CallCount(c.library), before);
      EXPECT_EQ(a.get("ReturnCode").toString(), kInputTooLongCode);
      EXPECT_EQ(a.get("ReturnMessage").toString(), c.text);
    } else {
      EXPECT_EQ(CallCount(c.library), before + 1);
      EXPECT_EQ(a.get("ReturnCode").toString(), "0");
    }
  }
}

// Both ' and > become an equals sign wherever they stand, including at the end: 1>2'3> gives
// 1=2=3=. Texts without separators and empty tracks come back unchanged.
TEST_F(StripeVehicleQueueTest, TrackSeparatorsBecomeEqualsSigns) {
  const struct {
    const char* track2;
    const char* track3;
    const char* respond2;
    const char* respond3;
  } cases[] = {
      {"6222021234'4912", "99'1>2", "6222021234=4912", "99=1=2"},
      {"1>2'3>", "", "1=2=3=", ""},
      {"123456", "no separators", "123456", "no separators"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.track2);
    Script(kStripe, "MS_ReadCard out=" + kit::ScriptText(c.track2) + " out2=" + kit::ScriptText(c.track3));
    JsonValue a = Call(R"({"InvokeMethod":"MSG400010"})");
    EXPECT_EQ(a.get("RespondTrack2").toString(), c.respond2);
    EXPECT_EQ(a.get("RespondTrack3").toString(), c.respond3);
  }
}

// The default port 8689 applies when RequestPort is missing, empty, JSON null, or exactly the text
// 0 or null. The comparison is made on the text, so 00 is not caught by it and is converted to
// port 0.
TEST_F(StripeVehicleQueueTest, QueueMachinePortAndReply) {
  const std::pair<const char*, int> ports[] = {
      {"", 8689},
      {R"(,"RequestPort":"")", 8689},
      {R"(,"RequestPort":"0")", 8689},
      {R"(,"RequestPort":"null")", 8689},
      {R"(,"RequestPort":null)", 8689},
      {R"(,"RequestPort":9000)", 9000},
      {R"(,"RequestPort":"00")", 0},
  };
  // Each member text brings its own leading comma, so the empty one still yields valid JSON.
  for (const auto& [member, port] : ports) {
    SCOPED_TRACE(member);
    Call(std::string(R"({"InvokeMethod":"IQS160010","Requestinjson":"{}")") + member + "}");
    EXPECT_EQ(LastCall(kQueue),
              "IQS_SendtoQuemach(\"127.0.0.9\", " + std::to_string(port) + ", \"{}\", \"\")");
  }

  // Replies longer than six bytes lose their first six: 0000071 has seven and leaves 1. The first
  // row holds backslashes and quotes inside the object, which must survive both the escaping and
  // the reading back.
  const struct {
    const char* reply;
    const char* outjson;
  } replies[] = {
      {"000042{\"a\":\"b \\\\ c\",\"n\":1}", "{\"a\":\"b \\\\ c\",\"n\":1}"},
      {"0000071", "1"},
      {"ab\"c", "ab\"c"},  // six bytes or fewer stay whole
      {"", ""},
  };
  for (const auto& r : replies) {
    SCOPED_TRACE(r.reply);
    Script(kQueue, std::string("IQS_SendtoQuemach out=") + kit::ScriptText(r.reply));
    // The router is called directly to get the raw answer, so that the test itself proves it
    // parses. A reply with unescaped quotes would break the whole answer, not just one member.
    const std::string raw = HandleRequest(R"({"InvokeMethod":"IQS160010","Requestinjson":"{\"q\":1}"})");
    JsonValue a;
    ASSERT_TRUE(a.parse(raw)) << raw;
    EXPECT_EQ(a.get("Respondoutjson").toString(), r.outjson);
    EXPECT_TRUE(a.get("Requestinjson").isSharedNull());
  }
  // The answer carries the object as a JSON string with its quotes escaped.
  Script(kQueue, "IQS_SendtoQuemach out=" + kit::ScriptText("HEADER{\"k\":\"v\"}"));
  const std::string raw = HandleRequest(R"({"InvokeMethod":"IQS160010"})");
  EXPECT_NE(raw.find(R"("Respondoutjson":"{\"k\":\"v\"}")"), std::string::npos) << raw;
}

// On a vendor failure every method answers the code as a number, also the stripe and vehicle
// methods that use text on success. Result 4 has no retCode.ini line and so gives an empty
// message.
TEST_F(StripeVehicleQueueTest, VendorFailures) {
  const struct {
    const char* request;
    const char* library;
    const char* script;
    int code;
    const char* message;
    // Output members are held back even where the fake filled them. For the queue machine it is
    // the request's own JSON that must be gone.
    std::vector<const char*> absent;
  } cases[] = {
      {R"({"InvokeMethod":"MSG400010"})",
       kStripe,
       "MS_ReadCard result=-5 out=x out2=y",
       -5,
       "超时",
       {"RespondTrack2", "RespondTrack3"}},
      {R"({"InvokeMethod":"MSG400020"})", kStripe, "MS_WriteCard result=-5", -5, "超时", {}},
      {R"({"InvokeMethod":"OBU210010"})", kVehicle, "OBU_Open result=-5", -5, "超时", {}},
      {R"({"InvokeMethod":"OBU210020"})",
       kVehicle,
       "OBU_ReadSysInfo result=-5 out=n",
       -5,
       "超时",
       {"RespOBUNo", "RespContractVersion", "RespContractSignedDate", "RespContractExpiredDate",
        "RespCompositionType"}},
      {R"({"InvokeMethod":"OBU210030"})", kVehicle, "OBU_WriteVehicleInfo result=4", 4, "", {}},
      {R"({"InvokeMethod":"OBU210040"})", kVehicle, "OBU_Close result=-5", -5, "超时", {}},
      {R"({"InvokeMethod":"IQS160010","Requestinjson":"{}"})",
       kQueue,
       "IQS_SendtoQuemach result=-5 out=HEADERerr",
       -5,
       "超时",
       {"Requestinjson"}},
  };
  // The check after this loop sends one more queue request and relies on the script of the queue
  // row still being in force, from which HEADERerr becomes err. A queue row added later would
  // change that result.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    Script(c.library, c.script);
    JsonValue a = Call(c.request);
    EXPECT_EQ(a.get("ReturnCode").type(), JsonValue::kInt);
    EXPECT_EQ(a.get("ReturnCode").asInt(), c.code);
    EXPECT_EQ(a.get("ReturnMessage").toString(), c.message);
    for (const char* member : c.absent) EXPECT_TRUE(a.get(member).isSharedNull()) << member;
  }
  // The queue machine's reply goes to the page in every outcome.
  EXPECT_EQ(Call(R"({"InvokeMethod":"IQS160010"})").get("Respondoutjson").toString(), "err");
}

// The probe fake replaces all three libraries under their own names, so none of the functions is
// found. The code is then text for every method, including the queue machine, which otherwise
// answers a number.
TEST_F(StripeVehicleQueueTest, MissingFunctions) {
  Install("ABCD", "fake_probe", kStripe);
  Install("EFGH", "fake_probe", kVehicle);
  Install("ZNPH", "fake_probe", kQueue);
  for (const char* method :
       {"MSG400010", "MSG400020", "OBU210010", "OBU210020", "OBU210030", "OBU210040", "IQS160010"}) {
    SCOPED_TRACE(method);
    JsonValue a = Call(std::string(R"({"Requestinjson":"keep","InvokeMethod":")") + method + "\"}");
    EXPECT_TRUE(a.get("ReturnCode").isString());
    EXPECT_EQ(a.get("ReturnCode").toString(), "-97");
    EXPECT_EQ(a.get("ReturnMessage").toString(), "将指针指向函数首地址失败");
    // On this path the request's JSON stays in the answer and no reply member is added, whereas a
    // completed library call removes the one and adds the other.
    EXPECT_EQ(a.get("Requestinjson").toString(), "keep");
    EXPECT_TRUE(a.get("Respondoutjson").isSharedNull());
  }
}

}  // namespace
