// Driver downloads and versions through the updater's local HTTP service.
#include "perisvc/transfer/updater_link.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "perisvc/config/vendor_config.h"
#include "perisvc/core/json_value.h"
#include "perisvc/service_assembly.h"
#include "platform/program_dir.h"
#include "testing/fake_updater.h"
#include "testing/files.h"
#include "testing/temp_dir.h"
#include "testing/ws_client.h"

namespace fs = std::filesystem;

namespace {

using testing_support::ReadFile;

// The updater's folder holds the port file; ours is its Device subfolder.
class UpdaterLinkTest : public ::testing::Test {
 protected:
  // Members are built before this body runs, so the assembly already exists when the program
  // directory is redirected. The port file and the driver folders still take effect because they
  // are looked up when a request comes in.
  UpdaterLinkTest() {
    device_ = dir_ / "Device";
    fs::create_directories(device_);
    platform::OverrideProgramDirectory(device_);
  }
  ~UpdaterLinkTest() override { platform::OverrideProgramDirectory(""); }

  // The temporary stream closes at the end of the statement, so the file is complete before the
  // next request reads it.
  void WritePortFile(const std::string& text) { std::ofstream(dir_ / "HttpServerPort.ini") << text; }
  void PointAtUpdater() { WritePortFile(std::to_string(updater_.port()) + "\r\n"); }

  std::string Handle(const std::string& request) { return assembly_.router().HandleRequest(request.c_str()); }

  testing_support::TempDir dir_;
  ServiceAssembly assembly_;
  std::string device_;
  testing_support::FakeUpdater updater_;
};

TEST_F(UpdaterLinkTest, PortFile) {
  // Leading blanks are skipped. A line without a number falls back to 8092, but a written 0 is
  // kept as it is.
  const std::pair<const char*, int> cases[] = {{"38100\r\n", 38100}, {"  38101", 38101}, {"abc\r\n", 8092},
                                               {"\n", 8092},         {"0\r\n", 0},       {"", 0}};
  for (const auto& [text, port] : cases) {
    SCOPED_TRACE(text);
    WritePortFile(text);
    int p = 0;
    ReadHttpServerPort(p);
    EXPECT_EQ(p, port);
  }
  fs::remove(dir_ / "HttpServerPort.ini");
  int p = 0;
  // A missing file is reported through the return value, not through the fallback port.
  EXPECT_FALSE(ReadHttpServerPort(p));
}

TEST_F(UpdaterLinkTest, DriverDownloadRelaysTheUpdatersAnswer) {
  PointAtUpdater();
  // Expected back unchanged, so the updater's numeric ReturnCode stays a number and none of the
  // request's own members are added.
  const std::string reply =
      R"({"ReturnCode":0,"ReturnMessage":"success","ReturnPort":38092,"ReturnReqId":"0123456789ABCDEF0123456789ABCDEF"})";
  updater_.Reply("/download", reply);
  EXPECT_EQ(Handle(R"({"InvokeMethod":"MFG110030","RequestBrand":"CINC"})"), reply);
  EXPECT_EQ(Handle(R"({"InvokeMethod":"MFG110030","RequestBrand":"A B&version=9&x=中"})"), reply);
  EXPECT_EQ(updater_.Received(),
            (std::vector<std::string>{"/download?brand=CINC&version=0.0.0",
                                      "/download?brand=A B&version=9&x=中&version=0.0.0"}));

  // A reply that isn't JSON is replaced by a new object holding only a code and a message. The
  // missing brand below is answered inside the request instead, with its members kept.
  updater_.Reply("/download", "<html>busy</html>");
  EXPECT_EQ(Handle(R"({"InvokeMethod":"MFG110030","RequestBrand":"CINC"})"),
            R"({"ReturnCode":"-99","ReturnMessage":"解析返回报文失败"})");
  EXPECT_EQ(
      Handle(R"({"InvokeMethod":"MFG110030","RequestBrand":""})"),
      R"({"InvokeMethod":"MFG110030","RequestBrand":"","ReturnCode":"-99","ReturnMessage":"RequestBrand不能为空"})");
  // Two relayed downloads and the busy one. The request without a brand was turned down before
  // anything was sent.
  EXPECT_EQ(updater_.Received().size(), 3u);
}

TEST_F(UpdaterLinkTest, DriverDownloadWithoutUpdater) {
  // The same answer is expected whether the port is unknown, zero or closed, so the caller can't
  // tell these causes apart.
  const std::string refused = R"({"InvokeMethod":"MFG110030","RequestBrand":"CINC","ReturnCode":"-99",)"
                              R"("ReturnMessage":"请求下载失败"})";
  EXPECT_EQ(Handle(R"({"InvokeMethod":"MFG110030","RequestBrand":"CINC"})"), refused);  // no port file
  WritePortFile("0\r\n");
  EXPECT_EQ(Handle(R"({"InvokeMethod":"MFG110030","RequestBrand":"CINC"})"), refused);
  WritePortFile(std::to_string(testing_support::FreeLoopbackPort()) + "\r\n");  // nobody listens
  EXPECT_EQ(Handle(R"({"InvokeMethod":"MFG110030","RequestBrand":"CINC"})"), refused);
}

TEST_F(UpdaterLinkTest, DriverVersionsMergeLocalAndRemote) {
  PointAtUpdater();
  fs::create_directories(device_ + "/YHUA");
  // Only the first word of the first line counts as the local version: 1.2.3, without the blanks
  // before it or the build number after it.
  std::ofstream(device_ + "/YHUA/version.ini") << "  1.2.3 build 7\r\nnext line\r\n";
  // The three replies differ on purpose. A code given as text comes out as the number 0, a reply
  // without a remote version gives the text null, and an unreadable one gives -99 with an empty
  // version.
  updater_.Reply("/checkdriver:YHUA", R"({"ReturnCode":"0","ReturnRemoteVersion":"2.0.0"})");
  updater_.Reply("/checkdriver:CINC", R"({"ReturnCode":-11,"ReturnMessage":"request failed"})");
  updater_.Reply("/checkdriver:BAD", "not json");

  JsonValue a;
  // The list is sent as a string that contains JSON and comes back as a real array. Its last
  // element, 7, isn't an object: it is returned untouched, yet it still leads to a query with the
  // brand null.
  ASSERT_TRUE(a.parse(Handle(R"({"InvokeMethod":"INI900060","RequestBrandList":"[{\"Brand\":\"YHUA\"},)"
                             R"({\"Brand\":\"CINC\"},{\"Brand\":\"BAD\"},7]"})")));
  EXPECT_EQ(a.get("ReturnCode").type(), JsonValue::kInt);
  EXPECT_EQ(a.get("ReturnCode").asInt(), 0);
  EXPECT_EQ(a.get("ReturnMessage").toString(), "获取驱动版本成功");
  EXPECT_EQ(a.get("RequestBrandList").serialize(),
            R"([{"Brand":"YHUA","ReturnCode":0,"LocalVersion":"1.2.3","RemoteVersion":"2.0.0"},)"
            R"({"Brand":"CINC","ReturnCode":-11,"LocalVersion":"0.0.0","RemoteVersion":"null"},)"
            R"({"Brand":"BAD","ReturnCode":-99,"LocalVersion":"0.0.0","RemoteVersion":""},7])");
  // One query for each element, in list order. Brands without a version file are asked about with
  // 0.0.0.
  EXPECT_EQ(updater_.Received(),
            (std::vector<std::string>{
                "/checkdriver?brand=YHUA&version=1.2.3", "/checkdriver?brand=CINC&version=0.0.0",
                "/checkdriver?brand=BAD&version=0.0.0", "/checkdriver?brand=null&version=0.0.0"}));
}

TEST_F(UpdaterLinkTest, DriverVersionFailures) {
  const struct {
    const char* list;
    // Kept as JSON text because the type differs between the cases: the number -99 for a list that
    // can't be parsed, the string -1 for one that isn't an array.
    const char* code;  // JSON text of ReturnCode
    const char* message;
  } cases[] = {
      {"[]", "0", "获取驱动版本成功"},
      {R"("[1,")", "-99", "获取驱动版本失败"},
      {R"({"Brand":"YHUA"})", "\"-1\"", "参数错误"},
  };
  PointAtUpdater();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    JsonValue a;
    ASSERT_TRUE(
        a.parse(Handle(std::string(R"({"InvokeMethod":"INI900060","RequestBrandList":)") + c.list + "}")));
    JsonValue code;
    code.copyfrom(a.get("ReturnCode"));
    JsonValue holder;
    // Wrapping the code in an array of one makes the serialized text show its quotes, so [-99] and
    // ["-1"] can be told apart.
    holder.createArray();
    holder.append(code);
    EXPECT_EQ(holder.serialize(), std::string("[") + c.code + "]");
    EXPECT_EQ(a.get("ReturnMessage").toString(), c.message);
  }
  // None of the three lists holds an element to ask about, so the updater must not have been
  // contacted.
  EXPECT_TRUE(updater_.Received().empty());
  // Without the port file the whole call fails with -11, and the list goes back without any
  // versions added.
  fs::remove(dir_ / "HttpServerPort.ini");
  EXPECT_EQ(
      Handle(R"({"InvokeMethod":"INI900060","RequestBrandList":[{"Brand":"YHUA"}]})"),
      R"({"InvokeMethod":"INI900060","RequestBrandList":[{"Brand":"YHUA"}],"ReturnCode":"-11","ReturnMessage":"读数据失败"})");
}

TEST_F(UpdaterLinkTest, VendorConfigFilesAreCountedAtStart) {
  // A, B and the lower-case log hold readable files and make up the 3 that are counted; C is the
  // one failure. D has no file and counts as neither. The broken files in Logs and .hidden don't
  // raise the failure count, which shows that those folders are skipped.
  for (const char* folder : {"A", "B", "C", "D", "Log", "Logs", "log", ".hidden"})
    fs::create_directories(device_ + "/" + folder);
  std::ofstream(device_ + "/A/config.json") << R"({"a":1})";
  std::ofstream(device_ + "/B/config.json") << R"([2])";
  std::ofstream(device_ + "/C/config.json") << "{broken";
  std::ofstream(device_ + "/Logs/config.json") << "{broken";
  std::ofstream(device_ + "/.hidden/config.json") << "{broken";
  std::ofstream(device_ + "/log/config.json") << R"({"lower":true})";
  LoadVendorConfigFiles();
  EXPECT_EQ(VendorConfigs().size(), 3u);
  std::string logs = testing_support::ReadAllFiles(device_ + "/Log");
  // The summary is written in the ANSI code page: 成功[3]个，失败[1]个.
  EXPECT_NE(logs.find("\xB3\xC9\xB9\xA6[3]\xB8\xF6\xA3\xAC\xCA\xA7\xB0\xDC[1]\xB8\xF6"), std::string::npos);
}

}  // namespace
