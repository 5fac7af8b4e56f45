// Printer methods, run in-process through the request router against the fake
// printer libraries installed in a temporary program folder.
#include "perisvc/handlers/printer.h"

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

constexpr const char* kLib = "PRT_COMM_ABCD.dll";
constexpr const char* kLprLib = "LPR_COMM_EFGH.dll";
constexpr const char* kNoEjectLib = "PRT_COMM_NOEJ.dll";    // prints, but has no PT_Eject
constexpr const char* kEjectOnlyLib = "PRT_COMM_EJCT.dll";  // PT_Eject and nothing else

using CallList = std::vector<std::string>;

class PrinterTest : public perisvc_testing::FamilyTest {
 protected:
  PrinterTest() {
    WriteDeviceIni(
        {{"PRT",
          {{"Name", "ABCD"}, {"Port", "LPT3"}, {"TimeOut", "45"}, {"XOffset", "11"}, {"YOffset", "22"}}},
         {"LPR",
          {{"Name", "EFGH"}, {"Port", "LPT2"}, {"TimeOut", "50"}, {"XOffset", "5"}, {"YOffset", "6"}}}});
    Install("ABCD", "fake_printer", kLib);
    Install("EFGH", "fake_printer", kLprLib);
    Install("NOEJ", "fake_printer_no_eject", kNoEjectLib);
    Install("EJCT", "fake_printer_eject_only", kEjectOnlyLib);
  }

  // The calls a request made in a library; its answer goes to last_.
  CallList CallsOf(const std::string& request, const char* library = kLib) {
    return FamilyTest::CallsOf(request, library, &last_);
  }

  JsonValue last_;
};

std::string Request(const std::string& method, const std::string& members = "") {
  return R"({"InvokeMethod":")" + method + "\"" + (members.empty() ? "" : "," + members) + "}";
}

void ExpectAnswer(const JsonValue& a, const char* code, const char* message) {
  EXPECT_TRUE(a.get("ReturnCode").isString());
  EXPECT_EQ(a.get("ReturnCode").toString(), code);
  EXPECT_EQ(a.get("ReturnMessage").toString(), message);
}

// Port, print type, time-out and the request's offsets, as every print starts.
#define HEAD "\"LPT3\", 3, 45, 7, -8"
#define EJECT "PT_Eject(\"LPT3\", 3)"
#define MEMBERS R"("RequestPrintType":"3","RequestXoffset":"7","RequestYoffset":"-8")"

TEST_F(PrinterTest, EveryMethodPassesItsArgumentsAndAnswers) {
  const std::string dir = dir_.path();
  const struct {
    std::string request;
    CallList calls;
    const char* message;
    std::vector<std::pair<const char*, const char*>> answer;
  } cases[] = {
      {Request("PRT700010", MEMBERS R"(,"RequestFileFormat":"4","RequestFilePath":"img\\a.jpg")"),
       {"PT_PrintImageFile(" HEAD ", 4, \"" + dir + "/img/a.jpg\")", EJECT},
       "打印图片文件成功",
       {{"RequestFilePath", "img\\a.jpg"}}},
      {Request("PRT700020", MEMBERS R"(,"RequestFilePath":"C:\\t\\b.txt")"),
       {R"(PT_PrintTxtFile()" HEAD R"(, "C:\\t\\b.txt"))", EJECT},
       "打印文本文件成功",
       {}},
      {Request("PRT700030", MEMBERS R"(,"RequestFileFormat":"4","RequestImageStream":"QUJDRA==")"),
       {"PT_PrintImageStream(" HEAD ", 4, \"QUJDRA==\", 8)", EJECT},
       "打印图片字节流成功",
       {{"RequestImageStream", ""}}},
      // 测试 reaches the library in GBK, with its GBK length.
      {Request("PRT700040", MEMBERS R"(,"RequestTxtStream":"测试 1")"),
       {R"(PT_PrintTxtStream()" HEAD R"(, "\xB2\xE2\xCA\xD4 1", 6))", EJECT},
       "打印文本字节流成功",
       {{"RequestTxtStream", ""}}},
      {Request("PRT700090",
               MEMBERS R"(,"RequestFileFormat":"4","RequestFilePath":"r.png","RequestnRevolveFlg":"6")"),
       {"PT_PrintImageFileRevolve(" HEAD ", 4, \"" + dir + "/r.png\", 6)", EJECT},
       "打印图片文件成功",
       {}},
      // The element before the number picks the configuration: the LPR port,
      // time-out and configured offsets.
      {Request("LPR700020", R"("RequestPrintType":"9","RequestFilePath":"C:\\c.txt")"),
       {R"(PT_PrintTxtFile("LPT2", 9, 50, 5, 6, "C:\\c.txt"))", R"(PT_Eject("LPT2", 9))"},
       "打印文本文件成功",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const char* library = c.request.rfind(R"({"InvokeMethod":"LPR)", 0) == 0 ? kLprLib : kLib;
    EXPECT_EQ(CallsOf(c.request, library), c.calls);
    ExpectAnswer(last_, "0", c.message);
    for (const auto& [member, value] : c.answer) EXPECT_EQ(last_.get(member).toString(), value) << member;
  }

  // The eject method ejects twice, the second time with print type 0, and
  // leaves the router's preset answer.
  EXPECT_EQ(CallsOf(Request("PRT700050", R"("RequestPrintType":"3","RequestXoffset":"7")")),
            (CallList{EJECT, R"(PT_Eject("LPT3", 0))"}));
  ExpectAnswer(last_, "-99", "未定义错误");
}

TEST_F(PrinterTest, ShortOffsetMembersReplaceTheConfiguredOnes) {
  // The X and Y offsets the library gets for each pair of members.
  const std::pair<const char*, const char*> table[] = {
      {R"("RequestXoffset":"12")", "12, 22"},
      {R"("RequestXoffset":"-123","RequestYoffset":"1234")", "-123, 1234"},
      {R"("RequestXoffset":12,"RequestYoffset":-3)", "12, -3"},
      {R"("RequestXoffset":"","RequestYoffset":"")", "11, 22"},
      {R"("RequestXoffset":"12345","RequestYoffset":"-1234")", "11, 22"},  // five bytes and more
      {R"("RequestXoffset":"ab","RequestYoffset":" 7x")", "0, 7"},
      {R"("RequestXoffset":null)", "11, 22"},
      {"", "11, 22"},  // a page that sends no offsets keeps the configured ones
  };
  for (const auto& [members, xy] : table) {
    SCOPED_TRACE(members);
    std::string m = std::string(R"("RequestFilePath":"C:\\p.txt")") + (*members ? "," : "") + members;
    EXPECT_EQ(CallsOf(Request("PRT700020", m)).front(),
              std::string(R"(PT_PrintTxtFile("LPT3", 0, 45, )") + xy + R"(, "C:\\p.txt"))");
  }
}

TEST_F(PrinterTest, FilePathsResolveUnderTheProgramFolderOrAreRefused) {
  const std::string dir = dir_.path();
  const struct {
    const char* method;
    const char* path;    // as JSON text
    std::string passed;  // as the fake records it; empty: refused
  } cases[] = {
      {"PRT700010", R"(img\\a.jpg)", dir + "/img/a.jpg"},
      {"PRT700010", R"(./img//./a.jpg)", dir + "/img/a.jpg"},
      {"PRT700010", R"(图\\a.jpg)", dir + "/\\xCD\\xBC/a.jpg"},  // the page's part in GBK
      {"PRT700010", R"(D:\\x\\..\\y.jpg)", R"(D:\\x\\..\\y.jpg)"},
      {"PRT700010", R"(/srv/p.jpg)", "/srv/p.jpg"},
      {"PRT700010", "", dir + "/"},
      {"PRT700010", R"(..\\..\\etc\\passwd)", ""},
      {"PRT700010", R"(img/../../x.jpg)", ""},
      {"PRT700010", R"(ab:c\\..\\..\\x.jpg)", ""},  // a colon that is no drive letter
      {"PRT700010", R"(\\\\srv\\share\\a.jpg)", ""},
      {"PRT700020", R"(..\\t.txt)", ""},
      {"PRT700090", R"(..\\r.png)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const CallList calls =
        CallsOf(Request(c.method, std::string(R"("RequestFilePath":")") + c.path + R"(")"));
    if (c.passed.empty()) {
      // Nothing printed, so nothing ejected.
      EXPECT_EQ(calls, CallList{});
      ExpectAnswer(last_, kPrintPathRefusedCode, kPrintPathRefusedText);
      continue;
    }
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0].find("\"" + c.passed + "\""), std::string::npos) << calls[0];
    ExpectAnswer(last_, "0", "打印图片文件成功");
  }
}

TEST_F(PrinterTest, InputsThatDoNotFitTheirAreasAreRefused) {
  // A path whose ANSI form and its NUL just fit, and one byte more.
  const std::string fits = "C:" + std::string(kPrintPathArea - 3, 'p');
  EXPECT_EQ(CallsOf(Request("PRT700010", R"("RequestFilePath":")" + fits + "\"")).size(), 2u);
  ExpectAnswer(last_, "0", "打印图片文件成功");
  EXPECT_EQ(CallsOf(Request("PRT700020", R"("RequestFilePath":")" + fits + "p\"")), CallList{});
  ExpectAnswer(last_, kPrintInputTooLongCode, kPrintInputTooLongText);

  // The text counts in GBK: 409600 characters of 测 need 819200 bytes, and
  // the NUL no longer fits.
  const std::string ascii(kPrintTextArea - 1, 't');
  CallList calls = CallsOf(Request("PRT700040", R"("RequestTxtStream":")" + ascii + "\""));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].ends_with(", 819199)"));
  std::string wide;
  for (size_t i = 0; i < kPrintTextArea / 2; ++i) wide += "测";
  EXPECT_EQ(CallsOf(Request("PRT700040", R"("RequestTxtStream":")" + wide + "\"")), CallList{});
  ExpectAnswer(last_, kPrintInputTooLongCode, kPrintInputTooLongText);
  EXPECT_EQ(last_.get("RequestTxtStream").toString(), "");
}

TEST_F(PrinterTest, FailedPrintsAnswerTheVendorCodeAndStillEject) {
  // GBK 设备忙
  WriteRetCodes("-5=\xC9\xE8\xB1\xB8\xC3\xA6\r\n");
  const struct {
    const char* method;
    const char* function;
    const char* emptied;  // the data member the answer no longer carries
  } cases[] = {
      {"PRT700010", "PT_PrintImageFile", nullptr},
      {"PRT700020", "PT_PrintTxtFile", nullptr},
      {"PRT700030", "PT_PrintImageStream", "RequestImageStream"},
      {"PRT700040", "PT_PrintTxtStream", "RequestTxtStream"},
      {"PRT700090", "PT_PrintImageFileRevolve", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    // The eject's own failure is not looked at.
    Script(kLib, std::string(c.function) + " result=-5\nPT_Eject result=-7\n");
    const CallList calls = CallsOf(
        Request(c.method, R"("RequestPrintType":"2","RequestImageStream":"d","RequestTxtStream":"d")"));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], R"(PT_Eject("LPT3", 2))");
    EXPECT_EQ(last_.get("ReturnCode").type(), JsonValue::kInt);
    EXPECT_EQ(last_.get("ReturnCode").asInt(), -5);
    EXPECT_EQ(last_.get("ReturnMessage").toString(), "设备忙");
    if (c.emptied) {
      EXPECT_EQ(last_.get(c.emptied).toString(), "");
    }
  }
  // A code without a line gives the empty message.
  Script(kLib, "PT_PrintTxtFile result=3\n");
  last_ = Call(Request("PRT700020"));
  EXPECT_EQ(last_.get("ReturnCode").asInt(), 3);
  EXPECT_EQ(last_.get("ReturnMessage").toString(), "");
}

TEST_F(PrinterTest, MissingFunctions) {
  // Without a print function: "-97", nothing called, not even the eject the
  // library has; the request's members stay.
  for (const char* method : {"700010", "700020", "700030", "700040", "700090"}) {
    SCOPED_TRACE(method);
    const CallList calls =
        CallsOf(Request(std::string("PRT") + method,
                        R"("RequestBrand":"EJCT","RequestImageStream":"keep","RequestTxtStream":"keep")"),
                kEjectOnlyLib);
    EXPECT_EQ(calls, CallList{});
    ExpectAnswer(last_, "-97", "将指针指向函数首地址失败");
    EXPECT_EQ(last_.get("RequestImageStream").toString(), "keep");
    EXPECT_EQ(last_.get("RequestTxtStream").toString(), "keep");
  }

  // Without PT_Eject: the print answers as usual, the eject is passed over.
  EXPECT_EQ(CallsOf(Request("PRT700030", R"("RequestBrand":"NOEJ","RequestImageStream":"x")"), kNoEjectLib),
            (CallList{R"(PT_PrintImageStream("LPT3", 0, 45, 11, 22, 0, "x", 1))"}));
  ExpectAnswer(last_, "0", "打印图片字节流成功");
  EXPECT_EQ(CallsOf(Request("PRT700050", R"("RequestBrand":"NOEJ")"), kNoEjectLib), CallList{});
  ExpectAnswer(last_, "-99", "未定义错误");
}

}  // namespace
