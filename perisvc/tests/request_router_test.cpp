/*
 * Sends JSON request texts through the service's router in-process and checks the answer text, the
 * device.ini left on disk and the log files. Each test starts from a fresh temporary program
 * folder with the default configuration, and the fixture points the process-wide program directory
 * and hub settings at it and puts them back afterwards. Exact comparisons use HandleRequest, where
 * member order matters, while Call parses the answer for checks on single members. Several tests
 * write with one method and read back with another, so their requests depend on the order in which
 * they run. Tests that need a broken or old configuration overwrite device.ini between requests.
 */
#include "perisvc/core/request_router.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "perisvc/config/device_config.h"
#include "perisvc/core/base64.h"
#include "perisvc/core/json_value.h"
#include "perisvc/core/secret_mask.h"
#include "perisvc/service_assembly.h"
#include "platform/program_dir.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using testing_support::ReadFile;

// Runs requests against a temporary program folder holding the default device.ini.
class RouterTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so assembly_ exists before the override and
  // before device.ini does. The tests therefore rely on the configuration being read when a
  // request comes in. The override must precede DeviceIniPath(), and the temporary stream closes
  // at the end of its statement, so the file is complete before the first request.
  RouterTest() {
    platform::OverrideProgramDirectory(dir_.path());
    std::ofstream(DeviceIniPath(), std::ios::binary) << DefaultDeviceConfigText();
    // At '1' answers are logged as plain text; SecretsNeverReachTheLog switches to '0' to get the
    // Base64 form.
    ServiceHubSettings().responseLogSwitch = '1';
  }
  // Both settings outlive the fixture object, so they are reset here or the next test would
  // inherit them. This body runs before dir_ is destroyed, so the override never points at a
  // removed folder.
  ~RouterTest() override {
    platform::OverrideProgramDirectory("");
    ServiceHubSettings() = HubSettings();
  }

  // Requests go through the service's own router with every method wired.
  std::string HandleRequest(const char* request) { return assembly_.router().HandleRequest(request); }

  // Returns the raw file text, so that comparing it before and after a request shows any write at
  // all.
  std::string Ini() { return ReadFile(DeviceIniPath()); }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. When the answer
  // does not parse, the test fails with the raw text shown and goes on with whatever parse left in
  // the value.
  JsonValue Call(const std::string& request) {
    JsonValue answer;
    std::string text = HandleRequest(request.c_str());
    EXPECT_TRUE(answer.parse(text)) << text;
    return answer;
  }

  // Destruction runs in reverse order: assembly_ goes first, then the folder it worked in, and
  // keepCwd_ last.
  testing_support::KeepCurrentDirectory keepCwd_;
  testing_support::TempDir dir_;
  ServiceAssembly assembly_;
};

TEST_F(RouterTest, ReadDeviceConfigAnswersInMemberOrder) {
  // The request's members come first in their own order, and the rest follow the return code and
  // message. RequestDevMode was sent, so it keeps its early place instead of moving to the end.
  EXPECT_EQ(
      HandleRequest(R"({"InvokeMethod":"INI900010","RequestType":"ICC","RequestDevMode":""})"),
      R"({"InvokeMethod":"INI900010","RequestType":"ICC","RequestDevMode":"","ReturnCode":"0",)"
      R"("ReturnMessage":"获取外设配置成功","RequestBrand":"0","RequestLibrary":"COMM","RequestModel":"COMM",)"
      R"("RequestPort":0,"RequestExtPort":"","RequestBaudRate":9600,"RequestTimeOut":30,)"
      R"("RequestIP":"","RequestWinPort":"0"})");

  const struct {
    const char* type;
    const char* member;
    const char* expected;  // its JSON text, or nullptr when absent
  } cases[] = {
      {"PRT", "RequestPort", "LPT1"},     {"PIN", "RequestPinType", "PIN200100"},
      {"DCJ", "MachineIP", "127.0.0.1"},  {"ICC", "MachineIP", nullptr},
      {"ICC", "RequestPinType", nullptr}, {"SCD", "RequestBrand", "YHUA"},
      {"FNG", "RequestPort", "1"},        {"IDD", "RequestIP", "127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + "." + c.member);
    JsonValue a = Call(std::string(R"({"InvokeMethod":"INI900010","RequestType":")") + c.type + "\"}");
    EXPECT_EQ(a.get("ReturnCode").toString(), "0");
    // An absent member reads as the shared null, which sets it apart from one that is present but
    // empty, such as RequestIP for ICC above.
    if (c.expected)
      EXPECT_EQ(a.get(c.member).toString(), c.expected);
    else
      EXPECT_TRUE(a.get(c.member).isSharedNull());
  }
  // The ICC port above is the number 0, but a printer port such as LPT1 has to stay a string.
  EXPECT_EQ(Call(R"({"InvokeMethod":"INI900010","RequestType":"PRT"})").get("RequestPort").type(),
            JsonValue::kString);
}

TEST_F(RouterTest, ReadDeviceConfigAddsMissingTypesAndRefusesBadNames) {
  // XYZ is not in the default file, so reading it creates an entry with brand "0" and still
  // answers success. The 3 sent as RequestDevMode is overwritten by the stored mode, "0".
  JsonValue a = Call(R"({"InvokeMethod":"INI900010","RequestType":"XYZ","RequestDevMode":3})");
  EXPECT_EQ(a.get("ReturnCode").toString(), "0");
  EXPECT_EQ(a.get("RequestBrand").toString(), "0");
  EXPECT_EQ(a.get("RequestDevMode").toString(), "0");
  EXPECT_NE(Ini().find("<XYZ Name=\"0\""), std::string::npos);

  // Taken after XYZ was added, so the comparison at the end covers the refused names alone.
  std::string before = Ini();
  // Each entry is raw JSON, quotes included, which lets the list mix unusable strings with a
  // number, an object and null.
  for (const char* bad : {R"("../x")", R"("A<B")", "5", R"({"a":1})", "null", R"("")"}) {
    SCOPED_TRACE(bad);
    JsonValue r = Call(std::string(R"({"InvokeMethod":"INI900010","RequestType":)") + bad + "}");
    EXPECT_EQ(r.get("ReturnCode").toString(), "-13");
    EXPECT_EQ(r.get("ReturnMessage").toString(), "获取配置文件信息失败");
  }
  EXPECT_EQ(Ini(), before);
}

TEST_F(RouterTest, WriteDeviceConfig) {
  // The request comes back unchanged, nulls included, with just the code and message added.
  EXPECT_EQ(
      HandleRequest(R"({"InvokeMethod":"INI900020","RequestType":"ICC","RequestBrand":"YHUA",)"
                    R"("RequestPort":"3","RequestBaudRate":115200,"RequestIP":null,"RequestDevMode":null})"),
      R"({"InvokeMethod":"INI900020","RequestType":"ICC","RequestBrand":"YHUA","RequestPort":"3",)"
      R"("RequestBaudRate":115200,"RequestIP":null,"RequestDevMode":null,"ReturnCode":"0",)"
      R"("ReturnMessage":"外设配置成功"})");
  // The port was sent as a string and the baud rate as a number, and both are stored. The model
  // was not sent and keeps its COMM.
  JsonValue icc = Call(R"({"InvokeMethod":"INI900010","RequestType":"ICC"})");
  EXPECT_EQ(icc.get("RequestBrand").toString(), "YHUA");
  EXPECT_EQ(icc.get("RequestPort").toString(), "3");
  EXPECT_EQ(icc.get("RequestBaudRate").toString(), "115200");
  EXPECT_EQ(icc.get("RequestModel").toString(), "COMM");

  // A printer's port text never replaces another type's port number, and an
  // empty port leaves it as it was.
  Call(R"({"InvokeMethod":"INI900020","RequestType":"ICC","RequestPort":""})");
  EXPECT_EQ(Call(R"({"InvokeMethod":"INI900010","RequestType":"ICC"})").get("RequestPort").toString(), "3");
  Call(R"({"InvokeMethod":"INI900020","RequestType":"PRT","RequestPort":"LPT2"})");
  EXPECT_EQ(Call(R"({"InvokeMethod":"INI900010","RequestType":"PRT"})").get("RequestPort").toString(),
            "LPT2");

  std::string before = Ini();
  // Each case has one fault: a type with path characters, a brand with path characters, a brand
  // with a space, and no type at all. All but the first and last use the valid type ICC, so there
  // the brand alone causes the refusal.
  for (const char* bad :
       {R"("RequestType":"../x","RequestBrand":"A")", R"("RequestType":"ICC","RequestBrand":"..\\evil")",
        R"("RequestType":"ICC","RequestBrand":"a b")", R"("RequestBrand":"A")"}) {
    SCOPED_TRACE(bad);
    JsonValue r = Call(std::string(R"({"InvokeMethod":"INI900020",)") + bad + "}");
    EXPECT_EQ(r.get("ReturnCode").toString(), "-90");
    EXPECT_EQ(r.get("ReturnMessage").toString(), "外设配置失败");
  }
  EXPECT_EQ(Ini(), before);

  // A file that cannot be parsed gives -99, unlike the -90 for refused values.
  std::ofstream(DeviceIniPath(), std::ios::binary) << "not xml";
  JsonValue r = Call(R"({"InvokeMethod":"INI900020","RequestType":"ICC"})");
  EXPECT_EQ(r.get("ReturnCode").toString(), "-99");
  EXPECT_EQ(r.get("ReturnMessage").toString(), "未定义错误");
}

TEST_F(RouterTest, WriteTurnsAnOldNoteCounterBaudRateIntoItsMachineAddress) {
  std::ofstream(DeviceIniPath(), std::ios::binary)
      << "<Root><DCJ Name=\"GRG\" Library=\"COMM\" Port=\"0\" BaudRate=\"9600\" /></Root>";
  JsonValue r = Call(R"({"InvokeMethod":"INI900020","RequestType":"DCJ","MachineIP":"10.1.1.1"})");
  EXPECT_EQ(r.get("ReturnCode").toString(), "0");
  // The address takes the place of BaudRate at the end of the element, and the other attributes
  // keep their values and order. Matching up to the closing mark proves that the old 9600 is gone.
  EXPECT_NE(Ini().find("<DCJ Name=\"GRG\" Library=\"COMM\" Port=\"0\" MachineIP=\"10.1.1.1\" />"),
            std::string::npos)
      << Ini();
}

TEST_F(RouterTest, SetTerminalMode) {
  // The code depends on how many entries could be stored: "99" for some, "0" when none failed,
  // which includes the empty list, and "90" when none of the given entries was stored or the data
  // is no list.
  const struct {
    const char* data;
    const char* code;
    const char* message;
  } cases[] = {
      {R"([{"DevType":"ICC","DevMode":2},{"DevType":"XXX","DevMode":"2"}])", "99",
       "部分成功，配置[XXX->DevMode=\"2\"]失败"},
      {"[]", "0", "配置终端模式成功"},
      {R"([{"DevType":"PIN","DevMode":"0"}])", "0", "配置终端模式成功"},
      {R"([{"DevType":"NOPE","DevMode":"1"},{"DevType":"../x","DevMode":"1"}])", "90", "外设配置失败"},
      {R"("text")", "90", "外设配置失败"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    JsonValue a = Call(std::string(R"({"InvokeMethod":"INI900030","RequestData":)") + c.data + "}");
    EXPECT_EQ(a.get("ReturnCode").toString(), c.code);
    EXPECT_EQ(a.get("ReturnMessage").toString(), c.message);
  }
  // In a partial success the answer also carries the type and mode of the entry that failed, here
  // XXX and 2, while the ICC entry beside it is stored.
  JsonValue a = Call(
      R"({"InvokeMethod":"INI900030","RequestData":[{"DevType":"ICC","DevMode":2},{"DevType":"XXX","DevMode":"2"}]})");
  EXPECT_EQ(a.get("RequestType").toString(), "XXX");
  EXPECT_EQ(a.get("RequestDevMode").toString(), "2");
  EXPECT_EQ(Call(R"({"InvokeMethod":"INI900010","RequestType":"ICC"})").get("RequestDevMode").toString(),
            "2");
  // Setting a mode does not create a missing type, whereas reading one with INI900010 does.
  EXPECT_EQ(Ini().find("XXX"), std::string::npos);
}

TEST_F(RouterTest, ReadAllDeviceConfig) {
  JsonValue a = Call(R"({"InvokeMethod":"INI900050"})");
  EXPECT_EQ(a.get("ReturnCode").toString(), "0");
  EXPECT_EQ(a.get("ReturnMessage").toString(), "获取全部外设配置成功");
  // The list travels as a string holding JSON text, so a page has to parse it a second time.
  ASSERT_EQ(a.get("RequestAllConfig").type(), JsonValue::kString);
  EXPECT_EQ(
      a.get("RequestAllConfig").toString(),
      R"([{"RequestType":"SCD","RequestBrand":"YHUA","RequestLibrary":"COMM","RequestModel":"COMM",)"
      R"("RequestPort":"0","RequestBaudRate":"9600","RequestTimeOut":"30"},)"
      R"({"RequestType":"IQS","RequestBrand":"ZNPH","RequestLibrary":"COMM","RequestModel":"COMM",)"
      R"("RequestPort":"0","RequestBaudRate":"9600","RequestIP":"127.0.0.1","RequestWinPort":"0","RequestTimeOut":"30"},)"
      R"({"RequestType":"HWA","RequestBrand":"STAR","RequestLibrary":"COMM","RequestModel":"COMM",)"
      R"("RequestPort":"0","RequestBaudRate":"9600","RequestIP":"127.0.0.1","RequestWinPort":"0","RequestTimeOut":"30"},)"
      R"({"RequestType":"TWA","RequestBrand":"TWA","RequestLibrary":"COMM","RequestModel":"COMM",)"
      R"("RequestPort":"0","RequestBaudRate":"9600","RequestIP":"127.0.0.1","RequestWinPort":"0","RequestTimeOut":"30"}])");

  // Attribute texts are escaped, so the list is always JSON; a missing TimeOut
  // leaves no trailing comma.
  std::ofstream(DeviceIniPath(), std::ios::binary)
      << "<Root><PIN Name=\"A&quot;\\\" Library=\"L\" type=\"T\" /><ICC Name=\"0\" Library=\"L\" /></Root>";
  JsonValue list;
  std::string text = Call(R"({"InvokeMethod":"INI900050"})").get("RequestAllConfig").toString();
  EXPECT_EQ(text,
            R"([{"RequestType":"PIN","RequestBrand":"A\"\\","RequestLibrary":"L","RequestPinType":"T"}])");
  EXPECT_TRUE(list.parse(text));

  std::ofstream(DeviceIniPath(), std::ios::binary) << "<Root";
  EXPECT_EQ(Call(R"({"InvokeMethod":"INI900050"})").get("ReturnCode").toString(), "-99");
}

TEST_F(RouterTest, BadInputAndUnknownMethods) {
  // Text that is not JSON gives an empty answer, while valid JSON that is not an object, as below,
  // is returned as it came.
  EXPECT_EQ(HandleRequest("not json"), "");
  EXPECT_EQ(HandleRequest(""), "");
  EXPECT_EQ(HandleRequest("[1,2]"), "[1,2]");
  // Anything that is not a service method is a device call: without
  // InvokeMethod the element "nul" is asked for, which has no vendor.
  const char* kEcho =
      R"("RequestLibrary":"COMM","RequestModel":"COMM","RequestIP":"127.0.0.1","MachineIP":"")";
  EXPECT_EQ(HandleRequest(R"({"RequestX":1})"),
            std::string(R"({"RequestX":1,"ReturnCode":"-50","ReturnMessage":"外设配置有误",)") + kEcho + "}");
  EXPECT_EQ(HandleRequest(R"({"InvokeMethod":"XYZ"})"),
            std::string(R"({"InvokeMethod":"XYZ","ReturnCode":"-50","ReturnMessage":"外设配置有误",)") +
                kEcho + "}");
  // "5" names no element at all; retCode.ini is missing here.
  EXPECT_EQ(HandleRequest(R"({"InvokeMethod":5,"ReturnMessage":7,"ReturnCode":[]})"),
            R"({"InvokeMethod":5,"ReturnMessage":"未知错误！","ReturnCode":"-89"})");
  // These have members of the wrong type or none. The exact code is left open: the answer must
  // parse, which Call checks, and must carry some return code.
  for (const char* odd :
       {R"({"InvokeMethod":"INI900030","RequestData":{"a":1}})", R"({"InvokeMethod":"INI900030"})",
        R"({"InvokeMethod":"INI900020","RequestType":[1]})", R"({"InvokeMethod":["INI900010"]})"}) {
    SCOPED_TRACE(odd);
    JsonValue a = Call(odd);
    EXPECT_FALSE(a.get("ReturnCode").toString().empty());
  }
  // The extra member is 4 * 1024 * 1024 = 4194304 bytes long and must come back whole, so no fixed
  // buffer may cut the request or the answer.
  std::string big = R"({"InvokeMethod":"INI900010","RequestType":"ICC","RequestBlob":")" +
                    std::string(4 * 1024 * 1024, 'x') + "\"}";
  JsonValue a = Call(big);
  EXPECT_EQ(a.get("ReturnCode").toString(), "0");
  EXPECT_EQ(a.get("RequestBlob").stringLength(), 4u * 1024 * 1024);
}

TEST_F(RouterTest, AnswersReachPagesInUtf8ExceptForTheExemptMethods) {
  const std::string gbk = "\xD6\xD0\xCE\xC4";           // 中文
  const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87";  // 中文
  // GBK bytes and text that is already UTF-8 sit in the same request, so conversion has to be
  // decided string by string; converting the whole text at once would garble Ok.
  std::string members =
      R"("Note":")" + gbk + R"(","Nested":{"k":")" + gbk + R"("},"Num":12,"Flag":true,"Ok":")" + utf8 + "\"";
  JsonValue converted = Call(R"({"InvokeMethod":"XYZ100010",)" + members + "}");
  EXPECT_EQ(converted.get("Note").toString(), utf8);
  // For a converted method a nested object turns into a string with its JSON text, while numbers
  // and booleans keep their type.
  EXPECT_EQ(converted.get("Nested").type(), JsonValue::kString);
  EXPECT_EQ(converted.get("Nested").toString(), "{\"k\":\"" + utf8 + "\"}");
  EXPECT_EQ(converted.get("Num").type(), JsonValue::kInt);
  EXPECT_EQ(converted.get("Flag").type(), JsonValue::kBool);
  EXPECT_EQ(converted.get("Ok").toString(), utf8);

  // The same members sent to an exempt method keep their GBK bytes, and the nested object stays an
  // object.
  JsonValue exempt = Call(R"({"InvokeMethod":"INI900010","RequestType":"ICC",)" + members + "}");
  EXPECT_EQ(exempt.get("Note").toString(), gbk);
  EXPECT_EQ(exempt.get("Nested").type(), JsonValue::kObject);
}

TEST_F(RouterTest, SecretsNeverReachTheLog) {
  const char* request =
      R"({"InvokeMethod":"PIN300010","RequestPinblock":"S3CR3T-PIN","WalletPayPswd":"S3CR3T-PAY"})";
  std::string answer = HandleRequest(request);
  EXPECT_NE(answer.find("S3CR3T-PIN"), std::string::npos);  // the page gets its own request back
  ServiceHubSettings().responseLogSwitch = '0';
  // The same request runs once under each switch setting before the logs are read, so the searches
  // below cover both the plain and the Base64 form.
  std::string encodedAnswer = HandleRequest(request);
  std::string logs = testing_support::ReadAllFiles(dir_ / "Log");
  EXPECT_EQ(logs.find("S3CR3T"), std::string::npos);
  EXPECT_NE(logs.find("Received Data(UTF-8): ["), std::string::npos);
  EXPECT_NE(logs.find("\"RequestPinblock\":\"******\""), std::string::npos);
  // With the switch at '0' the answer line is Base64 of the masked line.
  std::string plain = "Responsed Data(UTF-8): [" + MaskSecrets(encodedAnswer) + "]";
  // Confirms that the rebuilt line really contains both masks; otherwise finding its Base64 form
  // in the log would say nothing about masking.
  EXPECT_NE(plain.find(R"("RequestPinblock":"******","WalletPayPswd":"******")"), std::string::npos);
  EXPECT_NE(logs.find(Base64Encode(plain)), std::string::npos);
  EXPECT_EQ(logs.find(Base64Encode("S3CR3T")), std::string::npos);
}

}  // namespace
