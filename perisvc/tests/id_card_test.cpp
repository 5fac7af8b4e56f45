// Identity-card reader methods, run in-process through the request router
// against the fake reader library installed in a temporary program folder
// named Device, so relative photo paths resolve to its parent.
#include "perisvc/handlers/id_card.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "perisvc/core/base64.h"
#include "perisvc/tests/family_fixture.h"

namespace fs = std::filesystem;
namespace kit = testing_support;

namespace {

constexpr const char* kLib = "IDD_COMM_ABCD.dll";
// Port, ExtPort, BaudRate and TimeOut of the IDD element, as every call starts.
#define HEAD "7, \"ext\", 115200, 45"

// gtest builds a new fixture for each test, so the folder, the settings, the return-code texts and
// the installed fake start fresh. A test then scripts what the fake answers and sends its request.
class IdCardTest : public perisvc_testing::FamilyTest {
 protected:
  // dir_ comes from the base class, which is constructed first, so its path can already be copied
  // in the initialiser list.
  IdCardTest() : base_(dir_.path()) {
    library_ = kLib;
    UseProgramFolder(dir_ / "Device");
    // These four values come back at the start of each logged reader call, so they must agree with
    // HEAD.
    WriteDeviceIni({{"IDD", perisvc_testing::Serial("ABCD", "7", "ext", "115200", "45")}});
    // GBK 超时
    WriteRetCodes("-5=\xB3\xAC\xCA\xB1\r\n");
    Install("ABCD", "fake_idcard", kLib);
  }

  // A read whose card names its head photo F6, with the head path given.
  JsonValue ReadCard(const std::string& headPath) {
    // The sixth field, between the fifth and sixth bar, names the photo file. headPath is pasted
    // into the JSON text unescaped, so a caller must double a backslash for JSON and once more for
    // the C++ literal.
    Script("ID_GetInfo out=A|B|C|D|E|F6|G");
    return Call(R"({"InvokeMethod":"IDD500010","RequestPhotoHead":")" + headPath + "\"}");
  }

  std::string base_;  // the document base folder: the parent of Device
};

TEST_F(IdCardTest, EveryMethodPassesItsArgumentsAndAnswers) {
  Script("ID_GetInfo out=A|B|C|D|E|F6|G");
  JsonValue read = Call(
      R"({"InvokeMethod":"IDD500010","RequestPhotoHead":"/h/head.jpg","RequestPhotoFace":"/f/face.jpg",
          "RequestPhotoBack":"/b/back.jpg","RequestPhotoCard":"/c/card.jpg"})");
  // The log line holds the whole argument list, so swapped paths would show: they arrive as head,
  // face, back, card.
  EXPECT_EQ(LastCall(),
            "ID_GetInfo(" HEAD ", \"/h/head.jpg\", \"/f/face.jpg\", \"/b/back.jpg\", \"/c/card.jpg\", \"\")");
  // A successful read answers its code as a string, whereas a failure reported by the library
  // arrives as an integer, so the type is checked as well as the value.
  EXPECT_TRUE(read.get("ReturnCode").isString());
  EXPECT_EQ(read.get("ReturnCode").toString(), "0");
  EXPECT_EQ(read.get("ReturnMessage").toString(), "读取证件信息成功");
  // Five bars are appended whatever the text already holds: these seven fields gain five, and so
  // does the two-field text in IdentityTextArrivesInUtf8.
  EXPECT_EQ(read.get("RespondIdentityInfo").toString(), "A|B|C|D|E|F6|G|||||");
  // /h/F6.jpg does not exist: the read still succeeds.
  EXPECT_EQ(read.get("RespondPhotoHeadBase64Returncod").type(), JsonValue::kInt);
  // The literal pins the number that the page receives. The other tests compare with named
  // constants and would follow a changed value without noticing.
  EXPECT_EQ(read.get("RespondPhotoHeadBase64Returncod").asInt(), -12);
  // After a successful read a photo that could not be loaded is an empty string; null is kept for
  // a read that failed.
  EXPECT_TRUE(read.get("RespondPhotoHeadBase64").isString());
  EXPECT_EQ(read.get("RespondPhotoHeadBase64").toString(), "");

  // Format and resolution are sent as JSON strings and must reach the reader as the integers 3 and
  // 200.
  JsonValue scan = Call(
      R"({"InvokeMethod":"IDD500020","RequestScanFormat":"3","RequestScanDpi":"200",
          "RequestPhotoFace":"/f/face.jpg","RequestPhotoBack":"/b/back.jpg"})");
  EXPECT_EQ(LastCall(), "ID_GetScan(" HEAD ", 3, 200, \"/f/face.jpg\", \"/b/back.jpg\")");
  EXPECT_TRUE(scan.get("ReturnCode").isString());
  EXPECT_EQ(scan.get("ReturnCode").toString(), "0");
  EXPECT_EQ(scan.get("ReturnMessage").toString(), "读取证件信息成功");
}

// A relative path is joined to the part of the program folder before Device or, failing that,
// before Debug: C:\Kiosk\Device\svc with photo\head.bmp gives C:\Kiosk\photo\head.bmp. An absolute
// or empty path is kept. Separators follow the program folder's style and "." parts are dropped. A
// ".." part is refused, and so is a path with nothing left, such as "." or a lone separator. The
// folder is a parameter, so both path styles can be tested on one platform.
TEST_F(IdCardTest, PhotoPathRule) {
  const struct {
    const char* programDir;
    const char* path;
    const char* resolved;  // nullptr: refused
  } cases[] = {
      {"C:\\Kiosk\\Device\\svc", "photo\\head.bmp", "C:\\Kiosk\\photo\\head.bmp"},
      {"C:\\Kiosk\\Device\\svc", "D:\\photo\\head.jpg", "D:\\photo\\head.jpg"},
      {"C:\\Kiosk\\Device\\svc", "", ""},
      {"C:\\Kiosk\\Device\\svc", "null", "C:\\Kiosk\\null"},
      {"C:\\Kiosk\\Debug", "a/b.bmp", "C:\\Kiosk\\a\\b.bmp"},
      {"\\Device\\x\\Debug", "a.bmp", "\\Device\\x\\a.bmp"},  // nothing before Device: Debug decides
      {"C:\\svc", "a.bmp", "\\a.bmp"},                        // neither word: empty base
      {"/opt/k/Device", "photo/a.bmp", "/opt/k/photo/a.bmp"},
      {"/opt/k/Device", "\\photo\\a.bmp", "/opt/k/photo/a.bmp"},
      {"/opt/k/Device", "./p/./a.bmp", "/opt/k/p/a.bmp"},
      {"/opt/k/Device", "/tmp/h.jpg", "/tmp/h.jpg"},
      {"/opt/k/Device", "..\\x.bmp", nullptr},
      {"/opt/k/Device", "photo/../../x.bmp", nullptr},
      {"/opt/k/Device", "\\..\\x.bmp", nullptr},
      {"/opt/k/Device", ".", nullptr},
      {"/opt/k/Device", "\\", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.programDir) + " + " + c.path);
    // The marker differs from the expected results, so the empty-path row passes only if the
    // function really writes an empty string.
    std::string resolved = "unset";
    const bool ok = ResolvePhotoPath(c.programDir, c.path, resolved);
    EXPECT_EQ(ok, c.resolved != nullptr);
    // A refused row has no expected text, and comparing a std::string with a null pointer is
    // undefined.
    if (c.resolved) {
      EXPECT_EQ(resolved, c.resolved);
    }
  }
}

// The sixth field replaces the file name of the head path, and the extension runs from the first
// dot of that file name: /p/head.tar.png gives /p/F6.tar.png. A dot in a folder name does not
// count, so D:\ph.oto\head falls back to .bmp. An empty sixth field is accepted: A|B||||| with
// /p/h.jpg gives /p/.jpg.
TEST_F(IdCardTest, HeadPhotoName) {
  const struct {
    const char* identity;
    const char* head;
    const char* name;
  } cases[] = {
      {"A|B|C|D|E|F6|G|||||", "D:\\photo\\head.jpg", "D:\\photo\\F6.jpg"},
      {"A|B|C|D|E|F6|G|||||", "D:\\photo\\head", "D:\\photo\\F6.bmp"},
      {"A|B|C|D|E|F6|G|||||", "D:\\ph.oto\\head", "D:\\ph.oto\\F6.bmp"},
      {"A|B|C|D|E|F6|G|||||", "/p/head.tar.png", "/p/F6.tar.png"},
      {"A|B|C|D|E|F6|G|||||", "", "F6.bmp"},
      {"A|B|C|D|E|F6", "\\head.jpg", "\\F6.jpg"},  // fewer than six bars: the rest after the fifth
      {"A|B|||||", "/p/h.jpg", "/p/.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.identity) + " " + c.head);
    std::string name;
    EXPECT_EQ(MakeHeadPhotoPath(c.identity, c.head, name), 0);
    EXPECT_EQ(name, c.name);
  }
  std::string name;
  // A null pointer for either text is an error with its own code, unlike an empty text, which
  // yields a name.
  EXPECT_EQ(MakeHeadPhotoPath(nullptr, "/p/h.jpg", name), kHeadPhotoNameMissingText);
  EXPECT_EQ(MakeHeadPhotoPath("A|B|C|D|E|F", nullptr, name), kHeadPhotoNameMissingText);
}

// The fake writes no photo, so the test puts the file in place before the read. The reader is
// given head.jpg, and the handler afterwards opens F6.jpg in the same folder.
TEST_F(IdCardTest, HeadPhotoIsReadBackAsBase64) {
  // A relative head path resolves under the base folder; the photo lies
  // beside it, named after the card.
  fs::create_directories(base_ + "/photo");
  // The length is given because the bytes contain a zero, where a plain literal would end: two
  // letters, four binary bytes and five letters make 11.
  const std::string bytes("BM\x00\x01\xFF\x80photo", 11);
  std::ofstream(base_ + "/photo/F6.jpg", std::ios::binary) << bytes;
  // Four backslashes here are two in the JSON text and one in the path, which the resolver turns
  // into the forward slash expected below.
  JsonValue a = ReadCard("photo\\\\head.jpg");
  EXPECT_EQ(LastCall(), "ID_GetInfo(" HEAD ", \"" + base_ + "/photo/head.jpg\", \"\", \"\", \"\", \"\")");
  EXPECT_EQ(a.get("ReturnCode").toString(), "0");
  EXPECT_EQ(a.get("RespondPhotoHeadBase64Returncod").asInt(), 0);
  EXPECT_EQ(a.get("RespondPhotoHeadBase64").toString(), Base64Encode(bytes));

  // The size limit is tested on both sides: exactly kMaxHeadPhotoBytes is encoded, one byte more
  // is refused. An empty file counts as a photo that was read, with code 0.
  const struct {
    const char* what;
    std::string content;  // "<dir>" puts a folder there, "<none>" nothing
    int code;
    std::string base64;
  } cases[] = {
      {"empty file", "", 0, ""},
      {"largest photo", std::string(kMaxHeadPhotoBytes, 'x'), 0,
       Base64Encode(std::string(kMaxHeadPhotoBytes, 'x'))},
      {"too large", std::string(kMaxHeadPhotoBytes + 1, 'x'), kPhotoTooLarge, ""},
      {"missing", "<none>", kPhotoNotOpened, ""},
      {"a folder", "<dir>", kPhotoUnreadable, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The name is F6.bmp because the head path photo/head has no extension. remove_all clears a
    // file as well as a folder, so nothing from the previous row can satisfy the "missing" one.
    fs::remove_all(base_ + "/photo/F6.bmp");
    if (c.content == "<dir>")
      fs::create_directories(base_ + "/photo/F6.bmp");
    else if (c.content != "<none>")
      std::ofstream(base_ + "/photo/F6.bmp", std::ios::binary) << c.content;
    JsonValue r = ReadCard("photo/head");
    // Trouble with the photo shows in the photo's own code and leaves the result of the card read
    // at "0".
    EXPECT_EQ(r.get("ReturnCode").toString(), "0");
    EXPECT_EQ(r.get("RespondPhotoHeadBase64Returncod").asInt(), c.code);
    EXPECT_TRUE(r.get("RespondPhotoHeadBase64").isString());
    EXPECT_EQ(r.get("RespondPhotoHeadBase64").toString(), c.base64);
  }
}

TEST_F(IdCardTest, CardFieldNamingAnotherFolderIsNotOpened) {
  fs::create_directories(base_ + "/photo");
  // The file really exists where photo/../secret.jpg would lead, so the refusal below cannot be
  // explained by a missing file.
  std::ofstream(base_ + "/secret.jpg", std::ios::binary) << "secret";
  Script("ID_GetInfo out=A|B|C|D|E|../secret|G");
  JsonValue a = Call(R"({"InvokeMethod":"IDD500010","RequestPhotoHead":"photo/head.jpg"})");
  EXPECT_EQ(a.get("ReturnCode").toString(), "0");
  EXPECT_EQ(a.get("RespondPhotoHeadBase64Returncod").asInt(), kPhotoNotOpened);
  EXPECT_EQ(a.get("RespondPhotoHeadBase64").toString(), "");
}

TEST_F(IdCardTest, IdentityTextArrivesInUtf8) {
  // 张三 in GBK is converted; a text that is UTF-8 already is kept.
  Script("ID_GetInfo out=\"\xD5\xC5\xC8\xFD|B|C|D|E|F\"");
  EXPECT_EQ(Call(R"({"InvokeMethod":"IDD500010"})").get("RespondIdentityInfo").toString(),
            "张三|B|C|D|E|F|||||");
  // Nothing but the bytes tells the two encodings apart. Converting this text as if it were GBK
  // would garble the name.
  Script("ID_GetInfo out=" + kit::ScriptText("张三|B"));
  EXPECT_EQ(Call(R"({"InvokeMethod":"IDD500010"})").get("RespondIdentityInfo").toString(), "张三|B|||||");
}

TEST_F(IdCardTest, MissingAndNullMembers) {
  // 500010 passes a missing or "null" path as empty, 500020 resolves it like any other.
  Call(R"({"InvokeMethod":"IDD500010","RequestPhotoHead":"null","RequestPhotoCard":null})");
  // A missing member, a JSON null and the string "null" all end up as an empty path here.
  EXPECT_EQ(LastCall(), "ID_GetInfo(" HEAD ", \"\", \"\", \"\", \"\", \"\")");
  Call(R"({"InvokeMethod":"IDD500020","RequestPhotoBack":""})");
  // The missing face path is read as the text "null" and resolved to a file of that name, while an
  // empty back path stays empty. Format and resolution fall back to 0 and 96.
  EXPECT_EQ(LastCall(), "ID_GetScan(" HEAD ", 0, 96, \"" + base_ + "/null\", \"\")");

  // The first halves are raw JSON values, so quoted and bare numbers are both covered. 50, -200
  // and unreadable text become 96, while 300 passes unchanged.
  const std::pair<const char*, int> dpis[] = {{"\"50\"", 96},   {"\"\"", 96}, {"\"abc\"", 96},
                                              {"\"300\"", 300}, {"96", 96},   {"\"-200\"", 96}};
  for (const auto& [dpi, passed] : dpis) {
    SCOPED_TRACE(dpi);
    Call(std::string(R"({"InvokeMethod":"IDD500020","RequestPhotoFace":"/f","RequestPhotoBack":"/b",)") +
         R"("RequestScanFormat":"-2x","RequestScanDpi":)" + dpi + "}");
    // The format "-2x" arrives as -2: the leading number is taken, the rest is ignored and a
    // negative value is not replaced.
    EXPECT_EQ(LastCall(), "ID_GetScan(" HEAD ", -2, " + std::to_string(passed) + ", \"/f\", \"/b\")");
  }
}

// One refused path stops the whole request, even beside an acceptable one such as /f, and the
// library is not called.
TEST_F(IdCardTest, RefusedPathsNeverReachTheReader) {
  // One character too long: the largest path accepted is a slash plus kPhotoPathArea - 2 letters,
  // which leaves one place for the terminating zero.
  const std::string overlong(kPhotoPathArea, 'p');
  const std::string requests[] = {
      R"({"InvokeMethod":"IDD500010","RequestPhotoFace":"..\\..\\etc\\x.bmp"})",
      R"({"InvokeMethod":"IDD500010","RequestPhotoCard":")" + overlong + "\"}",
      R"({"InvokeMethod":"IDD500020","RequestPhotoFace":"/f","RequestPhotoBack":"a/../../b"})",
  };
  for (const auto& request : requests) {
    // Cut short to keep the overlong path out of the failure output.
    SCOPED_TRACE(request.substr(0, 80));
    JsonValue a = Call(request);
    EXPECT_EQ(a.get("ReturnCode").toString(), kPhotoPathRefusedCode);
    EXPECT_EQ(a.get("ReturnMessage").toString(), kPhotoPathRefusedText);
    EXPECT_TRUE(a.get("RespondIdentityInfo").isSharedNull());
  }
  EXPECT_EQ(CallCount(), 0u);
  // The largest path that fits its area still goes through.
  Call(R"({"InvokeMethod":"IDD500010","RequestPhotoCard":"/)" + std::string(kPhotoPathArea - 2, 'p') + "\"}");
  EXPECT_EQ(CallCount(), 1u);
}

TEST_F(IdCardTest, VendorFailuresAndMissingFunctions) {
  Script("ID_GetInfo result=-5 out=A|B|C|D|E|F\nID_GetScan result=3");
  // The raw answer is searched to show that the photo member is written out as null; the identity
  // text and photo code are checked after parsing.
  const std::string raw = HandleRequest(R"({"InvokeMethod":"IDD500010"})");
  EXPECT_NE(raw.find("\"RespondPhotoHeadBase64\":null"), std::string::npos) << raw;
  JsonValue read;
  ASSERT_TRUE(read.parse(raw));
  EXPECT_EQ(read.get("ReturnCode").type(), JsonValue::kInt);
  EXPECT_EQ(read.get("ReturnCode").asInt(), -5);
  EXPECT_EQ(read.get("ReturnMessage").toString(), "超时");
  EXPECT_TRUE(read.get("RespondIdentityInfo").isSharedNull());
  EXPECT_TRUE(read.get("RespondPhotoHeadBase64Returncod").isSharedNull());

  JsonValue scan = Call(R"({"InvokeMethod":"IDD500020"})");
  EXPECT_EQ(scan.get("ReturnCode").type(), JsonValue::kInt);
  EXPECT_EQ(scan.get("ReturnCode").asInt(), 3);
  // Code 3 has no entry in the return-code file, so its message is empty, whereas -5 was
  // translated above.
  EXPECT_EQ(scan.get("ReturnMessage").toString(), "");

  // Replaces the library under the same name with one that lacks both functions. The answer is
  // then the string "-97", and the request's own members are still in it.
  Install("ABCD", "fake_probe", kLib);
  for (const char* method : {"IDD500010", "IDD500020"}) {
    SCOPED_TRACE(method);
    JsonValue a = Call(std::string(R"({"RequestPhotoHead":"keep","InvokeMethod":")") + method + "\"}");
    EXPECT_TRUE(a.get("ReturnCode").isString());
    EXPECT_EQ(a.get("ReturnCode").toString(), "-97");
    EXPECT_EQ(a.get("ReturnMessage").toString(), "将指针指向函数首地址失败");
    EXPECT_EQ(a.get("RequestPhotoHead").toString(), "keep");
    EXPECT_TRUE(a.get("RespondPhotoHeadBase64").isSharedNull());
  }
}

}  // namespace
