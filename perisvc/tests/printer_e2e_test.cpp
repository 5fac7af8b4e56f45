// Printers over WebSocket: every print is followed by an eject, the eject
// method ejects twice, print-file paths resolve under the program folder, and
// the CINC brand's library is released after a print.
#include <chrono>

#include "perisvc/core/text_codec.h"
#include "perisvc/tests/service_fixture.h"
#include "testing/vendors/vendor_kit.h"

namespace {

using namespace perisvc_testing;
namespace kit = testing_support;

class PrinterServiceTest : public VendorServiceTest {
 protected:
  void SetUp() override {
    VendorServiceTest::SetUp();
    // GBK: -5 = 设备忙.
    WriteRetCodes("-5=\xC9\xE8\xB1\xB8\xC3\xA6\r\n");
  }

  // The brand has to agree in two places: the fake is installed under the file name built from it,
  // and the PRT entry names it for the service. ABCD gives PRT_COMM_ABCD.dll.
  void StartWithBrand(const std::string& brand) {
    Install(brand, "fake_printer", Library(brand));
    StartWith({{"PRT", {{"Name", brand}}}});
  }
  static std::string Library(const std::string& brand) { return "PRT_COMM_" + brand + ".dll"; }
};

using CallList = std::vector<std::string>;

TEST_F(PrinterServiceTest, PrintsEjectWhateverTheirResult) {
  StartWithBrand("ABCD");
  const std::string lib = Library("ABCD");
  // Results are handed out in order: the first image print gets 0 and the second -5, so one
  // request text covers both outcomes.
  Script(lib, "PT_PrintImageFile result=0,-5\n");
  auto page = Page();

  // The path is img\a.jpg once the JSON is unescaped. X offset 12 reaches the library, but 12345
  // has five characters and is not taken, so the expected call below has 0 for Y.
  const std::string print =
      R"({"InvokeMethod":"PRT700010","RequestPrintType":"1","RequestFileFormat":"2",)"
      R"("RequestFilePath":"img\\a.jpg","RequestXoffset":"12","RequestYoffset":"12345"})";
  JsonValue ok = AskJson(*page, print);
  EXPECT_EQ(ok.get("ReturnCode").toString(), "0");
  EXPECT_TRUE(ok.get("ReturnCode").isString());
  EXPECT_EQ(ok.get("ReturnMessage").toString(), "打印图片文件成功");

  // A vendor failure also changes the type of the code: the integer -5 here, against the string
  // "0" of a success. The message is the GBK line from SetUp, converted.
  JsonValue failed = AskJson(*page, print);
  EXPECT_EQ(failed.get("ReturnCode").type(), JsonValue::kInt);
  EXPECT_EQ(failed.get("ReturnCode").asInt(), -5);
  EXPECT_EQ(failed.get("ReturnMessage").toString(), "设备忙");

  JsonValue stream =
      AskJson(*page, R"({"InvokeMethod":"PRT700030","RequestPrintType":"4","RequestImageStream":"QUJD"})");
  EXPECT_EQ(stream.get("ReturnMessage").toString(), "打印图片字节流成功");
  EXPECT_EQ(stream.get("RequestImageStream").toString(), "");

  // The eject method sets no answer of its own; the page's port reaches it.
  JsonValue eject =
      AskJson(*page, R"({"InvokeMethod":"PRT700050","RequestPrintType":"3","RequestPort":"LPT4"})");
  EXPECT_EQ(eject.get("ReturnCode").toString(), "-99");
  EXPECT_EQ(eject.get("ReturnMessage").toString(), "未定义错误");

  const std::string image = "PT_PrintImageFile(\"LPT1\", 1, 30, 12, 0, 2, \"" + device_ + "/img/a.jpg\")";
  // The order counts. The print that failed with -5 has its eject too, the stream goes in as the
  // text QUJD with length 4, and the one eject request makes the last two calls, with the page's
  // type 3 and then with 0.
  EXPECT_EQ(Calls(lib),
            (CallList{image, R"(PT_Eject("LPT1", 1))", image, R"(PT_Eject("LPT1", 1))",
                      R"(PT_PrintImageStream("LPT1", 4, 30, 0, 0, 0, "QUJD", 4))", R"(PT_Eject("LPT1", 4))",
                      R"(PT_Eject("LPT4", 3))", R"(PT_Eject("LPT4", 0))"}));
  // Prints keep the library loaded.
  EXPECT_EQ(kit::CountEvents(control_, lib, "unload"), 0);

  const std::string logs = Logs();
  const std::vector<std::string> lines = {
      "开始调用打印图片文件接口 ",
      "结束调用打印图片文件接口",
      // Written through a format of our own, so in the ANSI code page.
      AnsiText("图片路径: [") + device_ + "/img/a.jpg]",
      "pszPort: [LPT1]",
      "开始调用打印图片字节流接口 ",
      "结束调用打印图片字节流接口",
      "开始调用退纸接口 ",
      "结束调用退纸接口 ",
  };
  for (const std::string& line : lines) EXPECT_NE(logs.find(line), std::string::npos) << line;
}

TEST_F(PrinterServiceTest, PathsThatLeaveTheProgramFolderAreNotPrinted) {
  StartWithBrand("ABCD");
  auto page = Page();
  // The first text is ..\Program\a.jpg after unescaping and leaves the folder at its first step.
  // The second goes down one folder and up two, so it starts inside and ends outside.
  for (const char* path : {R"(..\\Program\\a.jpg)", R"(img/../../a.jpg)"}) {
    SCOPED_TRACE(path);
    JsonValue a =
        AskJson(*page, std::string(R"({"InvokeMethod":"PRT700020","RequestFilePath":")") + path + "\"}");
    EXPECT_EQ(a.get("ReturnCode").toString(), "-22");
    EXPECT_EQ(a.get("ReturnMessage").toString(), "文件路径不合法");
  }
  // A drive path is the page's to choose.
  JsonValue drive = AskJson(*page, R"({"InvokeMethod":"PRT700020","RequestFilePath":"D:\\t.txt"})");
  EXPECT_EQ(drive.get("ReturnMessage").toString(), "打印文本文件成功");
  // The refused paths left neither a print nor an eject in this list.
  EXPECT_EQ(Calls(Library("ABCD")),
            (CallList{R"(PT_PrintTxtFile("LPT1", 0, 30, 0, 0, "D:\\t.txt"))", R"(PT_Eject("LPT1", 0))"}));
}

TEST_F(PrinterServiceTest, CincLibraryIsReleasedSomeTimeAfterAPrint) {
  StartWithBrand("CINC");
  auto page = Page();
  const auto start = std::chrono::steady_clock::now();
  JsonValue a = AskJson(*page, R"({"InvokeMethod":"PRT700040","RequestTxtStream":"t"})");
  EXPECT_EQ(a.get("ReturnMessage").toString(), "打印文本字节流成功");
  // AskJson has returned by now, so the wait is part of the request itself, and the unload counted
  // next must have happened by the time the answer is here. The bound is a minimum, so a slow
  // machine cannot break it.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2900ms);
  EXPECT_EQ(kit::CountEvents(control_, Library("CINC"), "unload"), 1);
}

}  // namespace
