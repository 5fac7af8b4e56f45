// Device methods over WebSocket against fake vendor libraries installed in
// brand folders beside the real perisvc.
#include <regex>

#include "perisvc/tests/service_fixture.h"
#include "testing/vendors/vendor_kit.h"

namespace {

using namespace perisvc_testing;
namespace kit = testing_support;

// Replaces what stands between the quotes of the first Name attribute after the element's opening
// tag, so the tag must exist and carry a Name. The 6 skips the characters Name=" themselves: with
// the N at index 10 and the value 0, the value starts at 16, the closing quote is at 17, and 17 -
// 10 - 6 = 1 character is replaced.
void SetBrand(std::string& ini, const std::string& element, const std::string& brand) {
  std::string from = "<" + element;
  size_t at = ini.find(from);
  size_t name = ini.find("Name=\"", at);
  size_t end = ini.find('"', name + 6);
  ini.replace(name + 6, end - name - 6, brand);
}

class DeviceCallTest : public VendorServiceTest {
 protected:
  // The messages are stored as GBK while the tests compare with UTF-8 literals, so a matching
  // ReturnMessage also proves the conversion. Written here, they are in place before a test starts
  // the service.
  void SetUp() override {
    VendorServiceTest::SetUp();
    // retCode.ini is GBK text with CRLF lines: -5 = 设备忙, -1001 = 超时.
    WriteRetCodes("-1001=\xB3\xAC\xCA\xB1\r\n-5=\xC9\xE8\xB1\xB8\xC3\xA6\r\n");
  }

  // Applies the brands in list order to the configuration the service starts with. The folders
  // come from Install, and a brand may be named without one, as LoaderFailures does with ABCD.
  void StartWithBrands(const std::vector<std::pair<std::string, std::string>>& brands) {
    StartService("Secure=\"1\"", [&](std::string& ini) {
      for (const auto& [element, brand] : brands) SetBrand(ini, element, brand);
    });
  }
};

TEST_F(DeviceCallTest, ProbeSucceedsAndFailsWithTheRetCodeText) {
  Install("ABCD", "fake_probe", "ICC_COMM_ABCD.dll");
  // The scripted results are used up one per call, so the order of the three requests below
  // matters: 2 counts as success, -5 has a line in retCode.ini and -77 has none.
  Script("ICC_COMM_ABCD.dll", "IT_ProbeDeviceId result=2,-5,-77 out=\"DEV-1\"\n");
  StartWithBrands({{"ICC", "ABCD"}});
  auto page = Page();

  JsonValue ok;
  ASSERT_TRUE(ok.parse(Ask(*page, R"({"InvokeMethod":"ICC900010","RequestProbePort":"7"})")));
  EXPECT_EQ(ok.get("ReturnCode").toString(), "0");
  // Success is the string "0", not the library's own 2, while a failing library code goes out as
  // an integer.
  EXPECT_EQ(ok.get("ReturnCode").type(), JsonValue::kString);
  EXPECT_EQ(ok.get("ReturnMessage").toString(), "设备探测成功");
  EXPECT_EQ(ok.get("RespondDeviceInfo").toString(), "DEV-1");
  EXPECT_EQ(ok.get("RequestLibrary").toString(), "COMM");  // the element's Library, echoed

  JsonValue busy;
  // The port is a number here and a string in the first request. Both reach the library as an
  // integer, and a port left out arrives as 0, as the call list below shows.
  ASSERT_TRUE(busy.parse(Ask(*page, R"({"InvokeMethod":"ICC900010","RequestProbePort":8})")));
  EXPECT_EQ(busy.get("ReturnCode").type(), JsonValue::kInt);
  EXPECT_EQ(busy.get("ReturnCode").asInt(), -5);
  EXPECT_EQ(busy.get("ReturnMessage").toString(), "设备忙");
  EXPECT_TRUE(busy.get("RespondDeviceInfo").isSharedNull());

  JsonValue unlisted;
  ASSERT_TRUE(unlisted.parse(Ask(*page, R"({"InvokeMethod":"ICC900010"})")));
  EXPECT_EQ(unlisted.get("ReturnCode").asInt(), -77);
  EXPECT_EQ(unlisted.get("ReturnMessage").toString(), "");

  EXPECT_EQ(Calls("ICC_COMM_ABCD.dll"),
            (std::vector<std::string>{"IT_ProbeDeviceId(7)", "IT_ProbeDeviceId(8)", "IT_ProbeDeviceId(0)"}));
  // Loaded and freed for every call.
  EXPECT_EQ(kit::CountEvents(control_, "ICC_COMM_ABCD.dll", "load"), 3);
  EXPECT_EQ(kit::CountEvents(control_, "ICC_COMM_ABCD.dll", "unload"), 3);
}

TEST_F(DeviceCallTest, LoaderFailures) {
  Install("MISS", "fake_probe_missing", "ICC_COMM_MISS.dll");
  Install("EFGH", "fake_probe", "ICC_COMM_EFGH.dll");
  kit::WriteCorruptLibrary(device_ + "/BAD/ICC_COMM_BAD.dll");
  fs::create_directories(dir_ / "x");
  // From the Program folder, ../x leads to this folder, so the load count of 0 at the end shows
  // that the brand was refused and not followed.
  kit::InstallFake(dir_.path(), "x", "fake_probe", "ICC_COMM_x.dll");  // outside the program folder
  // ABCD is configured but not installed, which makes the request without a RequestBrand run into
  // the missing file.
  StartWithBrands({{"ICC", "ABCD"}});
  auto page = Page();

  const struct {
    const char* request;
    const char* code;
    const char* message;
    const char* errorCode;  // nullptr: no ErrorCode member
  } cases[] = {
      {R"({"InvokeMethod":"ICC900010","RequestBrand":"MISS"})", "-97", "将指针指向函数首地址失败", nullptr},
      {R"({"InvokeMethod":"ICC900010"})", "-88", "动态库文件不存在", "2"},
      {R"({"InvokeMethod":"ICC900010","RequestBrand":"BAD"})", "-98", "加载库文件失败", "8"},
      {R"({"InvokeMethod":"ICC100050","RequestBrand":"EFGH"})", "-96", "未找到调用方法", nullptr},
      {R"({"InvokeMethod":"MSG900010"})", "-50", "外设配置有误", nullptr},
      {R"({"InvokeMethod":"ICC900010","RequestBrand":"../x"})", "-50", "外设配置有误", nullptr},
      {R"({"InvokeMethod":"ICC900010","RequestBrand":"/tmp"})", "-50", "外设配置有误", nullptr},
      {R"({"InvokeMethod":"ICC900010","RequestBrand":"a\\b"})", "-50", "外设配置有误", nullptr},
      {R"({"InvokeMethod":"DEV290010","DeviceType":"../..","RequestInjson":"{}"})", "-50", "外设配置有误",
       nullptr},
      {R"({"InvokeMethod":"I"})", "-89", "", nullptr},  // retCode.ini has no line for -89
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    JsonValue a;
    ASSERT_TRUE(a.parse(Ask(*page, c.request)));
    EXPECT_EQ(a.get("ReturnCode").toString(), c.code);
    // Codes for failures of the loading itself are strings, unlike the integers passed on from a
    // library's function.
    EXPECT_EQ(a.get("ReturnCode").type(), JsonValue::kString);
    EXPECT_EQ(a.get("ReturnMessage").toString(), c.message);
    if (c.errorCode)
      EXPECT_EQ(a.get("ErrorCode").toString(), c.errorCode);
    else
      EXPECT_TRUE(a.get("ErrorCode").isSharedNull());
  }
  // The unknown method's library was loaded and freed; the traversal loaded nothing.
  EXPECT_EQ(kit::CountEvents(control_, "ICC_COMM_EFGH.dll", "load"), 1);
  EXPECT_EQ(kit::CountEvents(control_, "ICC_COMM_EFGH.dll", "unload"), 1);
  EXPECT_EQ(kit::CountEvents(control_, "ICC_COMM_x.dll", "load"), 0);
  // The unknown method is turned down after the load but before a function of the library is
  // called.
  EXPECT_TRUE(Calls("ICC_COMM_EFGH.dll").empty());
}

TEST_F(DeviceCallTest, ScanWritesJpegFilesAndListsThem) {
  Install("TWA", "fake_scanner", "TWA_COMM_TWA.dll");
  Script("TWA_COMM_TWA.dll", "wt_StartInput pages=3\n");
  const std::string scans = dir_ / "scans";
  fs::create_directories(scans);
  // The browser's configuration gives what the page leaves out.
  std::ofstream(dir_ / "Program/deviceconfig.xml")
      << "<?xml version=\"1.0\" encoding=\"utf-8\" ?><Root><TWAScanName>Scanner A (USB)</TWAScanName>"
         "<TWAScanPath>"
      << scans << "</TWAScanPath></Root>";
  StartService();
  auto page = Page();
  JsonValue a;
  ASSERT_TRUE(a.parse(Ask(*page, R"({"InvokeMethod":"TWA180010","ScanDuplex":"1","ScanColorMode":"2",)"
                                 R"("ScanMode":"0","ScanDPI":"200"})")));
  EXPECT_EQ(a.get("ReturnCode").toString(), "0");
  EXPECT_EQ(a.get("ReturnMessage").toString(), "扫描成功");
  const std::string list = a.get("ImageList").toString();
  // An entry ends in a semicolon, the last one too, which is cut off again below. The digit before
  // .jpg is the page index, 0 to 2 for pages=3.
  std::regex entry(scans + "/[0-9]+[0-2]\\.jpg;");
  std::vector<std::string> files;
  for (std::sregex_iterator it(list.begin(), list.end(), entry), end; it != end; ++it) {
    std::string path = it->str();
    files.push_back(path.substr(0, path.size() - 1));
  }
  ASSERT_EQ(files.size(), 3u) << list;
  for (const auto& f : files) {
    std::string jpeg = ReadFile(f);
    ASSERT_GT(jpeg.size(), 100u) << f;
    // These three bytes open a JPEG stream, so a bitmap merely named .jpg would fail here.
    EXPECT_EQ(jpeg.substr(0, 3), "\xFF\xD8\xFF");
  }
  for (const auto& e : fs::directory_iterator(scans)) EXPECT_EQ(e.path().extension(), ".jpg");

  std::vector<std::string> calls = Calls("TWA_COMM_TWA.dll");
  auto called = [&](const std::string& line) {
    return std::find(calls.begin(), calls.end(), line) != calls.end();
  };
  EXPECT_TRUE(called(R"x(wt_ConfigDevice(device, "Scanner A (USB)"))x"));
  EXPECT_TRUE(called(R"(wt_ConfigAttribute(device, "ScanDPI", "200"))"));
  // Neither the request nor deviceconfig.xml gives this value: a ScanDelBlankPages left out still
  // reaches the library, as -2.
  EXPECT_TRUE(called(R"(wt_ConfigAttribute(device, "ScanDelBlankPages", "-2"))"));
  EXPECT_EQ(kit::CountEvents(control_, "TWA_COMM_TWA.dll", "unload"), 1);

  JsonValue devices;
  ASSERT_TRUE(devices.parse(Ask(*page, R"({"InvokeMethod":"TWA180030"})")));
  EXPECT_EQ(devices.get("DeviceList").toString(), "Scanner A;Scanner B");
  EXPECT_EQ(devices.get("ReturnCode").toString(), "0");
}

TEST_F(DeviceCallTest, ScanFailures) {
  // The TWA library lacks a function the scan needs, hence -97 in the first case. SCN gets the
  // later cases past that point.
  Install("TWA", "fake_scanner_no_ui", "TWA_COMM_TWA.dll");
  Install("SCN", "fake_scanner", "TWA_COMM_SCN.dll");
  const std::string scans = dir_ / "scans";
  fs::create_directories(scans);
  StartService();
  auto page = Page();
  // Ends with the closing quote of ScanPath and without a brace, so a case can close the object at
  // once or append members. An appended ScanName or ScanPath repeats a key already in the text,
  // and the later one takes effect.
  const std::string all = R"("ScanName":"Scanner A","ScanDuplex":"1","ScanColorMode":"2","ScanMode":"0",)"
                          R"("ScanDPI":"200","ScanDelBlankPages":"0","ScanPath":")" +
                          scans + "\"";
  // Three cases share -99, so the message has to tell which check stopped the scan. "Scan" is just
  // the beginning of "Scanner A" and must not be accepted for it.
  const struct {
    std::string request;
    std::string code;
    const char* message;
  } cases[] = {
      // No deviceconfig.xml is needed while the page gives every value.
      {R"({"InvokeMethod":"TWA180010",)" + all + "}", "-97", "将指针指向函数首地址失败"},
      {R"({"InvokeMethod":"TWA180010","RequestBrand":"SCN","ScanDPI":"200"})", "-99",
       "打开定制浏览器外设配置文件失败，请确认浏览器版本"},
      {R"({"InvokeMethod":"TWA180010","RequestBrand":"SCN",)" + all + R"(,"ScanName":"Scan"})", "-99",
       "加载扫描仪设备失败"},
      {R"({"InvokeMethod":"TWA180010","RequestBrand":"SCN",)" + all + R"(,"ScanPath":"/no/such/folder"})",
       "-99", "图片保存路径不存在！"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    JsonValue a;
    ASSERT_TRUE(a.parse(Ask(*page, c.request)));
    EXPECT_EQ(a.get("ReturnCode").toString(), c.code);
    EXPECT_EQ(a.get("ReturnMessage").toString(), c.message);
  }
}

}  // namespace
