// The dispatcher's naming and loading rules, run in-process against a
// temporary program folder.
#include "perisvc/dispatch/device_call.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "perisvc/config/device_config.h"
#include "perisvc/core/json_value.h"
#include "perisvc/service_assembly.h"
#include "perisvc/dispatch/scanner.h"
#include "perisvc/handlers/return_messages.h"
#include "perisvc/tests/device_ini_edit.h"
#include "platform/program_dir.h"
#include "testing/files.h"
#include "testing/temp_dir.h"
#include "testing/vendors/vendor_kit.h"

namespace fs = std::filesystem;
namespace kit = testing_support;

namespace {

using perisvc_testing::SetAttribute;

using testing_support::ReadFile;

// Points the program folder at a temporary one and sends requests through the router in this
// process. Tests edit ini_ in memory, and Call writes it out before the request. Where no library
// is installed, -88 means the loader settled on a path and found no file there.
class DeviceCallRulesTest : public ::testing::Test {
 protected:
  DeviceCallRulesTest() {
    platform::OverrideProgramDirectory(dir_.path());
    ini_ = DefaultDeviceConfigText();
    SetAttribute(ini_, "ICC", "Name", "ABCD");
    SetAttribute(ini_, "ICC", "Library", "XLIB");
    SetAttribute(ini_, "PIN", "Name", "CENT");
    SetAttribute(ini_, "DEV", "Name", "CENT");
    SetAttribute(ini_, "FNG", "Name", "YHUA");
    control_ = dir_ / "control";
    fs::create_directories(control_);
    kit::UseFakeControlDir(control_);
  }
  // The body of the destructor runs before dir_ is destroyed, so the override is dropped while the
  // folder still exists.
  ~DeviceCallRulesTest() override { platform::OverrideProgramDirectory(""); }

  // Requests go through the service's own router with every method wired.
  std::string HandleRequest(const char* request) { return assembly_.router().HandleRequest(request); }

  // Answer of one request, and the library the loader went for.
  JsonValue Call(const std::string& request, std::string* tried = nullptr) {
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // the request reads it.
    std::ofstream(DeviceIniPath(), std::ios::binary) << ini_;
    JsonValue answer;
    EXPECT_TRUE(answer.parse(HandleRequest(request.c_str())));
    if (tried) {
      std::string logs = testing_support::ReadAllFiles(dir_ / "Log");
      // Takes the last load message, since calls made without tried leave their lines in the log.
      // 16 is the length of the text searched for: found at 0 in "start load dll [/p/a.dll]", the
      // closing bracket is at 24 and 24 - 0 - 16 = 8 characters are the path.
      size_t at = logs.rfind("start load dll [");
      *tried = at == std::string::npos ? "" : logs.substr(at + 16, logs.find(']', at) - at - 16);
      fs::remove_all(dir_ / "Log");
    }
    return answer;
  }

  testing_support::KeepCurrentDirectory keepCwd_;
  testing_support::TempDir dir_;
  std::string ini_;
  std::string control_;
  // Constructed before the constructor's body redirects the program folder, so a path fixed while
  // it is being built would not lie in dir_.
  ServiceAssembly assembly_;
};

TEST_F(DeviceCallRulesTest, LibraryNames) {
  // The path is the brand's folder, then element, middle part and brand again. ICC100080 adds _SBK
  // after the brand, and PIN takes FGM, GM or COMM depending on the method. A RequestBrand of 0,
  // null or empty falls back to the element's Name, while CNA keeps its own brand whatever the
  // page asks for.
  const struct {
    const char* request;
    const char* library;  // below the program folder
    const char* code;
  } cases[] = {
      {R"({"InvokeMethod":"ICC900010"})", "ABCD/ICC_COMM_ABCD.dll", "-88"},
      {R"({"InvokeMethod":"ICC100080"})", "ABCD/ICC_COMM_ABCD_SBK.dll", "-88"},
      {R"({"InvokeMethod":"ICC100160"})", "ABCD/ICC_COMM_ABCD_SBK.dll", "-88"},
      {R"({"InvokeMethod":"ICC900010","RequestBrand":"EFGH"})", "EFGH/ICC_COMM_EFGH.dll", "-88"},
      {R"({"InvokeMethod":"ICC900010","RequestBrand":"0"})", "ABCD/ICC_COMM_ABCD.dll", "-88"},
      {R"({"InvokeMethod":"ICC900010","RequestBrand":null})", "ABCD/ICC_COMM_ABCD.dll", "-88"},
      {R"({"InvokeMethod":"ICC900010","RequestBrand":""})", "ABCD/ICC_COMM_ABCD.dll", "-88"},
      {R"({"InvokeMethod":"PIN200010"})", "CENT/PIN_FGM_CENT.dll", "-88"},
      {R"({"InvokeMethod":"PIN200050"})", "CENT/PIN_GM_CENT.dll", "-88"},
      {R"({"InvokeMethod":"PIN200120"})", "CENT/PIN_COMM_CENT.dll", "-88"},
      {R"({"InvokeMethod":"DEV290010","DeviceType":"PIN","RequestInjson":"{}"})", "CENT/PIN_GM_CENT.dll",
       "-88"},
      {R"({"InvokeMethod":"TWA900010"})", "TWA/TWA_COMM_TWA.dll", "-88"},
      {R"({"InvokeMethod":"TOK260010"})", "TOK/TOK_COMM_TOK.dll", "-88"},
      {R"({"InvokeMethod":"CNA270010","RequestBrand":"OTHER"})", "CNA/CNA_COMM_CNA.dll", "-88"},
      {R"({"InvokeMethod":"SCD130010"})", "YHUA/SCD_COMM_YHUA.dll", "-88"},
      {R"({"InvokeMethod":"FNG600030"})", "YHUA/SCD_COMM_YHUA.dll", "-50"},
      {R"({"InvokeMethod":"nul"})", "0/nul_COMM_0.dll", "-50"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    std::string tried;
    JsonValue a = Call(c.request, &tried);
    // Path and code are checked separately because the rows with -50 log a path as well.
    EXPECT_EQ(tried, dir_.path() + "/" + c.library);
    EXPECT_EQ(a.get("ReturnCode").toString(), c.code);
  }
  JsonValue a = Call(R"({"InvokeMethod":"ICC900010","RequestIP":"127.0.0.1"})");
  EXPECT_EQ(a.get("RequestLibrary").toString(), "XLIB");  // echoed, never part of the name
  EXPECT_EQ(a.get("RequestIP").toString(), "");           // the loopback address overrides nothing
  EXPECT_EQ(Call(R"({"InvokeMethod":"ICC900010","RequestIP":"10.0.0.5"})").get("RequestIP").toString(),
            "10.0.0.5");
}

TEST_F(DeviceCallRulesTest, MissingElementsAndUnnamedSmartCounter) {
  ini_.erase(ini_.find("    <ICC "), ini_.find('\n', ini_.find("    <ICC ")) + 1 - ini_.find("    <ICC "));
  SetAttribute(ini_, "SCD", "Name", "0");
  std::string tried;
  EXPECT_EQ(Call(R"({"InvokeMethod":"ICC900010"})", &tried).get("ReturnCode").toString(), "-50");
  // A Name of 0 does not stop an SCD request: it goes on to look for the file and answers -88,
  // where ICC without its element ends in -50.
  EXPECT_EQ(Call(R"({"InvokeMethod":"SCD130010"})", &tried).get("ReturnCode").toString(), "-88");
  EXPECT_EQ(tried, dir_.path() + "/0/SCD_COMM_0.dll");
}

TEST_F(DeviceCallRulesTest, SmartCounterModeReroutes) {
  // DevMode 2 sends PRT700010 and PIN200110 to the SCD element's library and brand. PIN200120
  // keeps its PIN library under the same setting, and the absent RequestBrand below shows that it
  // was not rewritten.
  SetAttribute(ini_, "PRT", "DevMode", "2");
  SetAttribute(ini_, "PIN", "DevMode", "2");
  kit::InstallFake(dir_.path(), "YHUA", "fake_probe", "SCD_COMM_YHUA.dll");
  std::string tried;
  JsonValue passbook = Call(R"({"InvokeMethod":"PRT700010","RequestPrintType":"2"})", &tried);
  EXPECT_EQ(passbook.get("InvokeMethod").toString(), "SCD130480");
  EXPECT_EQ(passbook.get("RequestDirection").toString(), "0");
  EXPECT_EQ(passbook.get("RequestBrand").toString(), "YHUA");
  EXPECT_EQ(tried, dir_.path() + "/YHUA/SCD_COMM_YHUA.dll");

  // Print type 2 has a counterpart, SCD130480. For type 1 the rewritten method is the bare SCD,
  // which is not found, so the answer is -96 although the library is installed.
  JsonValue other = Call(R"({"InvokeMethod":"PRT700010","RequestPrintType":"1"})");
  EXPECT_EQ(other.get("InvokeMethod").toString(), "SCD");
  EXPECT_EQ(other.get("ReturnCode").toString(), "-96");

  EXPECT_EQ(Call(R"({"InvokeMethod":"PIN200110"})", &tried).get("RequestBrand").toString(), "YHUA");
  EXPECT_EQ(tried, dir_.path() + "/YHUA/SCD_COMM_YHUA.dll");
  EXPECT_TRUE(Call(R"({"InvokeMethod":"PIN200120"})", &tried).get("RequestBrand").isSharedNull());
  EXPECT_EQ(tried, dir_.path() + "/CENT/PIN_COMM_CENT.dll");
  // Every load was matched by a free.
  EXPECT_EQ(kit::CountEvents(control_, "SCD_COMM_YHUA.dll", "load"),
            kit::CountEvents(control_, "SCD_COMM_YHUA.dll", "unload"));
}

// device.ini is read once per call; a print that smart-counter mode moves to
// element SCD reads that element too.
TEST_F(DeviceCallRulesTest, EachCallReadsItsElementOnce) {
  SetAttribute(ini_, "PRT", "DevMode", "2");
  kit::InstallFake(dir_.path(), "YHUA", "fake_probe", "SCD_COMM_YHUA.dll");
  // Two reads are expected where the request moves on from PRT to SCD. PRT700020 stays at one
  // although PRT is in DevMode 2.
  const struct {
    const char* request;
    size_t reads;
  } cases[] = {
      {R"({"InvokeMethod":"ICC100010"})", 1},
      {R"({"InvokeMethod":"PIN200050"})", 1},
      {R"({"InvokeMethod":"PRT700020"})", 1},
      {R"({"InvokeMethod":"PRT700010","RequestPrintType":"2"})", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    // Clears the messages of the previous row, so the count belongs to this request. Call gets no
    // tried argument below because it would then delete the log before it is counted.
    fs::remove_all(dir_ / "Log");
    Call(c.request);
    const std::string logs = testing_support::ReadAllFiles(dir_ / "Log");
    size_t reads = 0;
    for (size_t at = logs.find("get device.ini's lock success!"); at != std::string::npos;
         at = logs.find("get device.ini's lock success!", at + 1))
      ++reads;
    EXPECT_EQ(reads, c.reads);
  }
}

TEST_F(DeviceCallRulesTest, ReturnMessagesFromRetCodeIni) {
  std::ofstream(dir_ / "retCode.ini", std::ios::binary)
      << "-1001 = \xB3\xAC\xCA\xB1\r\n"     // 超时
         "1=\xC9\xE8\xB1\xB8 \xC3\xA6\r\n"  // a blank ends the message
         "0=zero\r\n"
         "  7\t=   seven\n"
         "-5=\n"
         "10017=wrong key\n"
         "3=last line";
  // Blanks around the key and after the equals sign are skipped, and a message stops at its first
  // blank, so "last line" gives "last" even without a final newline. Code 100 must not match the
  // line for 10017. Code 0 gives the unknown-error text although the file has a line for it.
  const std::pair<int, std::string> cases[] = {
      {-1001, "\xB3\xAC\xCA\xB1"},
      {1, "\xC9\xE8\xB1\xB8"},
      {7, "seven"},
      {-5, ""},
      {100, ""},
      {3, "last"},
      {0, "\xCE\xB4\xD6\xAA\xB4\xED\xCE\xF3\xA3\xA1"},  // 未知错误！
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(LookupReturnMessage(code), text) << code;
  EXPECT_EQ(LookupReturnMessageUtf8(-1001), "超时");
  // The same code was found a moment ago, so the changed answer shows that the file is consulted
  // on each lookup and not kept in memory.
  fs::remove(dir_ / "retCode.ini");
  EXPECT_EQ(LookupReturnMessageUtf8(-1001), "未知错误！");
}

TEST(DibToBitmap, ReadsPalettesRowsAndResolution) {
  // DIB rows are padded to a multiple of 4 bytes. Width 13 at 24 bits has 39 bytes padded to 40,
  // and width 61 at 8 bits is padded to 64, so a reader that ignored padding would drift from row
  // to row. Width 64 at 24 bits needs none.
  const struct {
    int bits;
    bool topDown;
    int width;
  } cases[] = {{24, false, 64}, {8, false, 61}, {24, true, 13}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    std::vector<uint8_t> dib = fake_scan::MakeDib(1, c.width, 9, c.bits, c.topDown);
    ScanBitmap bitmap;
    ASSERT_TRUE(DibToBitmap(dib.data(), dib.size(), bitmap));
    EXPECT_EQ(bitmap.width, c.width);
    EXPECT_EQ(bitmap.height, 9);
    EXPECT_EQ(bitmap.xPelsPerMeter, fake_scan::kPixelsPerMeter);
    for (int y : {0, 4, 8}) {
      for (int x : {0, c.width - 1}) {
        auto colour = fake_scan::PixelColour(1, x, y, c.bits);
        // The result is stored top row first, unpadded, three bytes a pixel in the order blue,
        // green, red. For width 13 the last pixel, x 12 and y 8, starts at (8 * 13 + 12) * 3 = 348
        // of 351 bytes. Checking rows 0 and 8 catches an image turned upside down.
        const uint8_t* px = bitmap.bgr.data() + (static_cast<size_t>(y) * c.width + x) * 3;
        EXPECT_EQ(px[0], colour.b) << x << "," << y;
        EXPECT_EQ(px[1], colour.g);
        EXPECT_EQ(px[2], colour.r);
      }
    }
  }
  std::vector<uint8_t> dib = fake_scan::MakeDib(0, 8, 8, 24, false);
  ScanBitmap bitmap;
  EXPECT_FALSE(DibToBitmap(dib.data(), dib.size() - 1, bitmap));  // truncated
}

}  // namespace
