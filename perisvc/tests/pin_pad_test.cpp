// PIN pad methods, run in-process through the request router against the fake
// PIN pad library and the fake SM2 library installed in a temporary program folder.
#include "perisvc/handlers/pin_pad.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "perisvc/core/locks.h"
#include "perisvc/tests/family_fixture.h"

namespace fs = std::filesystem;
namespace kit = testing_support;
using namespace std::chrono_literals;

namespace {

// Library of the brand in the PIN element, used when a request names no brand.
constexpr const char* kLib = "PIN_COMM_ABCD.dll";
// Reached through RequestBrand "SCBY". It records its calls separately, so scripts and checks for
// that brand must name this library.
constexpr const char* kScbyLib = "PIN_COMM_SCBY.dll";
// The SM2 library, which is installed and scripted apart from the device libraries.
constexpr const char* kSoft = "libsoft.dll";
// Port, ExtPort and BaudRate of the PIN element, as every call starts.
#define HEAD "7, \"ext\", 115200"

// Sets up two PIN pad brands backed by the same fake, with ABCD as the configured one. Several
// libraries are in play here, so Script(), Calls(), LastCall() and CallCount() are given the
// library name each time.
class PinPadTest : public perisvc_testing::FamilyTest {
 protected:
  PinPadTest() {
    // The first four values are the brand and the three that HEAD repeats. The last, 45, follows
    // HEAD in the calls that read a PIN, encrypt text or ask for the firmware version, so changing
    // it here means changing those expected calls.
    WriteDeviceIni({{"PIN", perisvc_testing::Serial("ABCD", "7", "ext", "115200", "45")}});
    Install("ABCD", "fake_pin", kLib);
    Install("SCBY", "fake_pin", kScbyLib);
  }

  // Kept out of the constructor so that a test can start without the SM2 library or choose a
  // variant of the fake that misbehaves.
  void InstallSoft(const char* fake = "fake_libsoft") { Install("MG", fake, kSoft); }
};

using perisvc_testing::ExpectSuccess;
using perisvc_testing::Members;

// Sends one request per method with differing values and compares the recorded call, the success
// text and the answer members. PIN200010 and PIN200020 have a second step, in which the text read
// from the device is encrypted by the SM2 library.
TEST_F(PinPadTest, EveryMethodPassesItsArgumentsAndAnswers) {
  // Needed by the first two cases, which would fail at the encryption step without it.
  InstallSoft();
  // The flag adds one addend to each character: '1'+7 is '8', '2'+3 is '5', '3'+11 is '>' and
  // '4'+5 is '9'. The fake cipher shows the province id and the text in hex. A key type of "21"
  // reaches the device as "2", and PIN200110 passes the length of its text, 4, in place of the
  // requested 99.
  const struct {
    const char* request;
    const char* script;
    const char* call;
    Members answer;
    const char* message;
  } cases[] = {
      // Default addends 7,3,11,5,13,...: "1234" -> "85>9".
      {R"({"InvokeMethod":"PIN200010","RequestMode":"3","RequestProvinceId":"11"})",
       "PN_PromptPin out=1234",
       "PN_PromptPin(" HEAD ", 45, 3, \"\")",
       {{"RespondPinPassword", "SM2:11:31323334"}, {"RespondPasswordFlg", "85>9"}},
       "读取密码成功"},
      {R"({"InvokeMethod":"PIN200020","RequestMode":"4","RequestProvinceId":"12"})",
       "PN_ReadDesPin out=AB",
       "PN_ReadDesPin(" HEAD ", 45, 4, \"\")",
       {{"RespondPinPassword", "SM2:12:4142"}, {"RespondPasswordFlg", "HE"}},
       "读取密码成功"},
      {R"({"InvokeMethod":"PIN200030","RequestDeviceId":"d1"})",
       "",
       "PN_WriteDeviceId(" HEAD ", \"d1\")",
       {},
       "写入设备编号成功"},
      {R"({"InvokeMethod":"PIN200040"})",
       "PN_ReadDeviceId out=d2",
       "PN_ReadDeviceId(" HEAD ", \"\")",
       {{"RespondDeviceId", "d2"}},
       "读取设备编号成功"},
      {R"({"InvokeMethod":"PIN200050","RequestAlgoType":"5","RequestPinLen":"6","RequestPinRule":"7",
           "RequestPinblock":"pb"})",
       "",
       "PN_SetPinPadParameter(" HEAD ", 5, 6, 7, \"pb\")",
       {},
       "密码键盘参数设定成功"},
      {R"({"InvokeMethod":"PIN200060","RequestWKType":"21"})",
       "PN_ObtainFactor out=f1",
       "PN_ObtainFactor(" HEAD ", \"2\", \"\")",
       {{"RespondPinPadFactor", "f1"}},
       "获取离散因子成功"},
      {R"({"InvokeMethod":"PIN200070","RequestAlgoType":"8","RequestKeyLen":"9"})",
       "PN_ObtainPublicKey out=k1",
       "PN_ObtainPublicKey(" HEAD ", 8, 9, \"\")",
       {{"RespondPubKeyData", "k1"}},
       "获取非对称公钥成功"},
      {R"({"InvokeMethod":"PIN200080","RequestHashAlgo":"10","RequestSourceData":"s1"})",
       "PN_ObtainDigest out=h1",
       "PN_ObtainDigest(" HEAD ", 10, \"s1\", \"\")",
       {{"RespondHashData", "h1"}},
       "计算杂凑值成功"},
      {R"({"InvokeMethod":"PIN200090","RequestPinPadFactor":"w1","RequestWKType":"w2","RequestWKData":"w3",
           "RequestVerifyKey":"w4"})",
       "",
       "PN_DownloadPinPadWK(" HEAD ", \"w1\", \"w2\", \"w3\", \"w4\")",
       {},
       "下载工作密钥成功"},
      {R"({"InvokeMethod":"PIN200100","RequestAlgoType":"11","RequestMode":"12","RequestPinType":"13",
           "RequestAccountNo":"a1","RequestPinLen":"14"})",
       "PN_GetPinBlock out=f2 out2=b2",
       "PN_GetPinBlock(" HEAD ", 45, 11, 12, 13, \"a1\", \"\", \"\", 14)",
       {{"RespondPinPadFactor", "f2"}, {"RespondEncryptPIN", "b2"}},
       "获取PIN密文成功"},
      {R"({"InvokeMethod":"PIN200110","RequestAlgoType":"15","RequestInfo":"0123","RequestPinLen":"99"})",
       "PN_GetStringBlock out=c1c2c3 out2=f3",
       "PN_GetStringBlock(" HEAD ", 45, 15, \"0123\", \"\", 4, \"\")",
       {{"RespondEncryptInfo", "c1c2c3"}, {"RespondPinPadFactor", "f3"}},
       "获取密文成功"},
      {R"({"InvokeMethod":"PIN200120","RequestAlgoType":"16","RequestMode":"17","RequestPinType":"18",
           "RequestAccountNo":"a2","RequestPinLen":"19","RequestShowInfo":"请输入"})",
       "PN_GetPinBlockShowString out=f4 out2=b4",
       "PN_GetPinBlockShowString(" HEAD ", 45, 16, 17, 18, \"a2\", \"\", \"\", 19, "
       "\"\\xE8\\xAF\\xB7\\xE8\\xBE\\x93\\xE5\\x85\\xA5\")",
       {{"RespondPinPadFactor", "f4"}, {"RespondEncryptPIN", "b4"}},
       "获取PIN密文(自定义显示信息)成功"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    Script(kLib, c.script);
    JsonValue a = Call(c.request);
    // The call is checked before the answer, so a wrong argument is reported even when the fake's
    // reply looks right.
    EXPECT_EQ(LastCall(kLib), c.call);
    ExpectSuccess(a, c.message, c.answer);
  }
  // The SM2 step got the device text with its length and a zeroed word.
  EXPECT_EQ(Calls(kSoft), (std::vector<std::string>{"KWEP_SM2Encrypt(11, \"1234\", 4, 0)",
                                                    "KWEP_SM2Encrypt(12, \"AB\", 2, 0)"}));
  // The cipher length is a JSON integer taken from the text, not from the length word.
  Script(kLib, "PN_GetStringBlock out=c1c2c3");
  // The script leaves the length word alone, yet the reported length is 6, the number of
  // characters in "c1c2c3".
  JsonValue a = Call(R"({"InvokeMethod":"PIN200110","RequestInfo":"00"})");
  EXPECT_EQ(a.get("RespondEncryptInfoLen").type(), JsonValue::kInt);
  EXPECT_EQ(a.get("RespondEncryptInfoLen").asInt(), 6);
}

// Follows odd or missing members to the arguments they become. The answers are not looked at, as
// the recorded call alone shows the conversion.
TEST_F(PinPadTest, MemberConversions) {
  // The key type becomes "2" for the number 2 here, while "1", "3", an empty string and a missing
  // member give "1". Integers are read from the front, so " -2x" is -2, and "abc" or a missing
  // member is 0. Missing text is passed as the word null.
  const struct {
    const char* request;
    const char* call;
  } cases[] = {
      {R"({"InvokeMethod":"PIN200060","RequestWKType":"1"})", "PN_ObtainFactor(" HEAD ", \"1\", \"\")"},
      {R"({"InvokeMethod":"PIN200060","RequestWKType":"3"})", "PN_ObtainFactor(" HEAD ", \"1\", \"\")"},
      {R"({"InvokeMethod":"PIN200060","RequestWKType":""})", "PN_ObtainFactor(" HEAD ", \"1\", \"\")"},
      {R"({"InvokeMethod":"PIN200060"})", "PN_ObtainFactor(" HEAD ", \"1\", \"\")"},
      {R"({"InvokeMethod":"PIN200060","RequestWKType":2})", "PN_ObtainFactor(" HEAD ", \"2\", \"\")"},
      {R"({"InvokeMethod":"PIN200050","RequestAlgoType":" -2x","RequestPinRule":"abc"})",
       "PN_SetPinPadParameter(" HEAD ", -2, 0, 0, \"null\")"},
      {R"({"InvokeMethod":"PIN200030"})", "PN_WriteDeviceId(" HEAD ", \"null\")"},
      {R"({"InvokeMethod":"PIN200100","RequestShowInfo":"null"})",
       "PN_GetPinBlock(" HEAD ", 45, 0, 0, 0, \"null\", \"\", \"\", 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    Call(c.request);
    EXPECT_EQ(LastCall(kLib), c.call);
  }
}

// Each script returns -5 and also fills an output area, so the test can tell whether output from a
// failed call gets into the answer.
TEST_F(PinPadTest, VendorFailuresCarryTheCodeAndNoRespondMembers) {
  // Installed so that the zero call count at the end means the step was skipped, not that the
  // library was absent.
  InstallSoft();
  // GBK 超时
  WriteRetCodes("-5=\xB3\xAC\xCA\xB1\r\n");
  // The library column is needed because the last row goes to the SCBY brand, whose fake has its
  // own script and call record.
  const struct {
    const char* request;
    const char* library;
    const char* script;
    const char* message;
    const char* respond;
  } cases[] = {
      {R"({"InvokeMethod":"PIN200010"})", kLib, "PN_PromptPin result=-5 out=x", "超时", "RespondPinPassword"},
      {R"({"InvokeMethod":"PIN200020"})", kLib, "PN_ReadDesPin result=-5 out=x", "超时",
       "RespondPasswordFlg"},
      {R"({"InvokeMethod":"PIN200040"})", kLib, "PN_ReadDeviceId result=-5 out=x", "超时", "RespondDeviceId"},
      {R"({"InvokeMethod":"PIN200100"})", kLib, "PN_GetPinBlock result=-5 out=x", "超时",
       "RespondEncryptPIN"},
      // Fixed text even though retCode.ini knows the code.
      {R"({"InvokeMethod":"PIN200110","RequestInfo":"00"})", kLib, "PN_GetStringBlock result=-5 out=x",
       "明文加密失败", "RespondEncryptInfo"},
      {R"({"InvokeMethod":"PIN200120","RequestShowInfo":"x"})", kLib,
       "PN_GetPinBlockShowString result=-5 out=x", "超时", "RespondEncryptPIN"},
      {R"({"InvokeMethod":"PIN200120","RequestBrand":"SCBY","RequestShowInfo":"x"})", kScbyLib,
       "PN_GetPinBlockShowString result=-5 out=x", "超时", "RespondEncryptPIN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    Script(c.library, c.script);
    JsonValue a = Call(c.request);
    EXPECT_EQ(a.get("ReturnCode").type(), JsonValue::kInt);
    EXPECT_EQ(a.get("ReturnCode").asInt(), -5);
    EXPECT_EQ(a.get("ReturnMessage").toString(), c.message);
    EXPECT_TRUE(a.get(c.respond).isSharedNull()) << c.respond;
    // Checked for each row, as several of these methods return a factor next to their main result.
    EXPECT_TRUE(a.get("RespondPinPadFactor").isSharedNull());
  }
  // A failed device read never reaches the SM2 step.
  EXPECT_EQ(CallCount(kSoft), 0u);
}

// Takes the SM2 library through four states in a fixed order: absent, without the export, with a
// failing export, and working. The order matters because a library that was bound stays loaded and
// could not be replaced by a broken one afterwards.
TEST_F(PinPadTest, Sm2StepNeedsAWorkingSoftLibrary) {
  // One script can hold a line for each function, so both methods read the same text from the
  // device.
  Script(kLib, "PN_PromptPin out=1234\nPN_ReadDesPin out=1234");
  const char* kMethods[] = {"PIN200010", "PIN200020"};
  // Runs both methods and expects the same answer whatever the cause, with neither the cipher text
  // nor the flag present.
  auto expectFailure = [&](const char* why) {
    for (const char* method : kMethods) {
      SCOPED_TRACE(std::string(why) + " " + method);
      const size_t before = CallCount(kLib);
      JsonValue a = Call(std::string(R"({"InvokeMethod":")") + method + "\"}");
      // One more device call shows that the failure comes after the PIN was read, in the
      // encryption step.
      EXPECT_EQ(CallCount(kLib), before + 1);  // the device was read
      EXPECT_EQ(a.get("ReturnCode").toString(), "-34");
      EXPECT_EQ(a.get("ReturnMessage").toString(), "未知错误！");
      EXPECT_TRUE(a.get("RespondPinPassword").isSharedNull());
      EXPECT_TRUE(a.get("RespondPasswordFlg").isSharedNull());
    }
  };
  // Must come before the first InstallSoft(), while there is no library to find.
  expectFailure("absent");
  InstallSoft("fake_libsoft_no_export");
  expectFailure("no export");  // released again, so the working one below can replace it
  InstallSoft();
  // The export's own result, 3, does not reach the caller; the answer stays -34 as in the two
  // cases before.
  Script(kSoft, "KWEP_SM2Encrypt result=3");
  expectFailure("export fails");
  // A new script replaces the failing one while the library stays bound, so the next call recovers
  // without loading it again.
  Script(kSoft, "KWEP_SM2Encrypt out=CIPHER");
  ExpectSuccess(Call(R"({"InvokeMethod":"PIN200020"})"), "读取密码成功", {{"RespondPinPassword", "CIPHER"}});

  // Bound once, the library stays loaded across calls.
  EXPECT_EQ(kit::CountEvents(control_, kSoft, "unload"), 2);  // the library without the export, twice
  // Taken after the library was bound, so the call below would raise the count if it loaded the
  // library a second time.
  const int loads = kit::CountEvents(control_, kSoft, "load");
  Call(R"({"InvokeMethod":"PIN200020"})");
  EXPECT_EQ(kit::CountEvents(control_, kSoft, "load"), loads);
  EXPECT_EQ(kit::CountEvents(control_, kSoft, "unload"), 2);
}

// The addends turn the device text into RespondPasswordFlg one character at a time, starting over
// when the list is shorter than the text.
TEST_F(PinPadTest, PasswordFlagAddendsComeFromTheSettingsFile) {
  InstallSoft();
  // Five equal letters make each addend readable in the result: with 1,2 the addends run 1,2,1,2,1
  // and give BCBCB.
  Script(kLib, "PN_ReadDesPin out=AAAAA");
  // HDLFN is A plus the built-in 7, 3, 11, 5 and 13. One unreadable entry discards the whole list,
  // so the valid 1 in "1,x" is not used.
  const std::pair<const char*, const char*> cases[] = {
      {"PasswordFlgAddends=1,2\n", "BCBCB"},
      {"PasswordFlgAddends=0\n", "AAAAA"},
      {"PasswordFlgAddends=1,x\n", "HDLFN"},  // unreadable: the built-in addends
      {"Other=1\n", "HDLFN"},
  };
  for (const auto& [settings, flag] : cases) {
    SCOPED_TRACE(settings);
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // the request. Truncating removes the previous case's setting.
    std::ofstream(dir_ / kPinPadSettingsName, std::ios::binary | std::ios::trunc) << settings;
    // The new flag appears on the very next request, so an edited settings file takes effect
    // without a restart.
    EXPECT_EQ(Call(R"({"InvokeMethod":"PIN200020"})").get("RespondPasswordFlg").toString(), flag);
  }
}

// Pins the limits on the plain text of PIN200110: an even number of bytes, from 2 to 220. A
// rejected text must never reach the device.
TEST_F(PinPadTest, PlainTextChecksOfStringEncryption) {
  // The 221-byte row is both too long and odd, and its -404 shows that the upper limit is checked
  // before parity. The text "null" counts as no text, like a JSON null or an empty string. Length
  // is measured in bytes, which makes the single Chinese character odd.
  const struct {
    std::string info;  // a JSON value
    const char* code;  // nullptr: reaches the device
    const char* message;
  } cases[] = {
      {"\"" + std::string(220, 'a') + "\"", nullptr, "获取密文成功"},
      {"\"" + std::string(221, 'a') + "\"", "-404", "明文长度超长"},
      {"\"" + std::string(222, 'a') + "\"", "-404", "明文长度超长"},
      {"\"abc\"", "-402", "明文必须是偶数位"},
      {"\"\"", "-403", "明文长度无效"},
      {"\"null\"", "-403", "明文长度无效"},
      {"null", "-403", "明文长度无效"},
      {"\"中\"", "-402", "明文必须是偶数位"},  // three bytes
  };
  for (const auto& c : cases) {
    // Shortened so that a failure does not print 220 letters.
    SCOPED_TRACE(c.info.substr(0, 12));
    const size_t before = CallCount(kLib);
    // The value is inserted as it stands, so the rows bring their own quotes and can also pass a
    // real JSON null.
    JsonValue a = Call(R"({"InvokeMethod":"PIN200110","RequestInfo":)" + c.info + "}");
    EXPECT_EQ(a.get("ReturnMessage").toString(), c.message);
    if (c.code) {
      // An unchanged count proves the rejection happened before any call to the library.
      EXPECT_EQ(CallCount(kLib), before);
      EXPECT_EQ(a.get("ReturnCode").toString(), c.code);
    } else {
      // The longest accepted text arrives whole, with its length of 220 next to it.
      EXPECT_EQ(LastCall(kLib),
                "PN_GetStringBlock(" HEAD ", 45, 0, \"" + std::string(220, 'a') + "\", \"\", 220, \"\")");
    }
  }
}

// With a display text, PIN200100 first asks for the firmware version and then picks one of two PIN
// block functions. The test walks through the three outcomes: no display text, a usable version,
// and no usable version.
TEST_F(PinPadTest, PinBlockWithDisplayTextNeedsTheFirmwareVersion) {
  const char* kShow = R"({"InvokeMethod":"PIN200100","RequestShowInfo":"hi","RequestAccountNo":"a9"})";
  // No display text: the plain PIN block, without asking for the version.
  for (const char* request :
       {R"({"InvokeMethod":"PIN200100"})", R"({"InvokeMethod":"PIN200100","RequestShowInfo":"null"})",
        R"({"InvokeMethod":"PIN200100","RequestShowInfo":""})"}) {
    SCOPED_TRACE(request);
    const size_t before = CallCount(kLib);
    ExpectSuccess(Call(request), "获取PIN密文成功", {});
    auto calls = Calls(kLib);
    ASSERT_EQ(calls.size(), before + 1);
    // The search is pinned to position 0, so this means "starts with". The opening bracket
    // matters, because PN_GetPinBlockShowString begins with the same letters.
    EXPECT_EQ(calls.back().rfind("PN_GetPinBlock(", 0), 0u);
  }

  // A version: the answer of the display-text method with the version members.
  Script(kLib, "MP_GetFirmwareVersion out=V2 out2=P2\nPN_GetPinBlockShowString out=f out2=b");
  size_t before = CallCount(kLib);
  JsonValue a = Call(kShow);
  ExpectSuccess(
      a, "获取PIN密文(自定义显示信息)成功",
      {{"RespondCommonVersion", "V2"}, {"RespondPrivateVersion", "P2"}, {"RespondEncryptPIN", "b"}});
  auto calls = Calls(kLib);
  // Asserted because the two checks below index the new entries: the version query comes first,
  // the PIN block second.
  ASSERT_EQ(calls.size(), before + 2);
  EXPECT_EQ(calls[before], "MP_GetFirmwareVersion(" HEAD ", 45, \"\", \"\")");
  EXPECT_EQ(calls[before + 1],
            "PN_GetPinBlockShowString(" HEAD ", 45, 0, 0, 0, \"a9\", \"\", \"\", 0, \"hi\")");

  // No usable version (an error or an empty/"null" common version): the plain PIN block.
  for (const char* script : {"MP_GetFirmwareVersion result=-7", "MP_GetFirmwareVersion out=null out2=P2",
                             "MP_GetFirmwareVersion out=\"\""}) {
    // A common version of "null" is refused even though the private version P2 is filled, so the
    // common one alone decides.
    SCOPED_TRACE(script);
    Script(kLib, script);
    before = CallCount(kLib);
    a = Call(kShow);
    ExpectSuccess(a, "获取PIN密文成功", {});
    calls = Calls(kLib);
    ASSERT_EQ(calls.size(), before + 2);
    // The fallback drops the display text but keeps the other members, here the account number a9.
    EXPECT_EQ(calls[before + 1], "PN_GetPinBlock(" HEAD ", 45, 0, 0, 0, \"a9\", \"\", \"\", 0)");
    // A version that was refused is not reported, although the query itself was made.
    EXPECT_TRUE(a.get("RespondCommonVersion").isSharedNull());
  }
}

// The display text arrives as UTF-8 and is turned into GBK for the brand SCBY, matched with its
// case: "scby" gets the bytes unchanged.
TEST_F(PinPadTest, DisplayTextIsConvertedOnlyForScby) {
  // The passed column holds the escaped form in which the fake records bytes outside ASCII, so the
  // two encodings of the same two characters can be told apart.
  const struct {
    const char* brand;
    const char* library;
    const char* passed;
  } cases[] = {
      {"SCBY", kScbyLib, "\\xB2\\xE2\\xCA\\xD4"},  // 测试 in GBK
      {"scby", "PIN_COMM_scby.dll", "\\xE6\\xB5\\x8B\\xE8\\xAF\\x95"},
      {"ABCD", kLib, "\\xE6\\xB5\\x8B\\xE8\\xAF\\x95"},
  };
  // The brand also names the library's folder; "scby" is given its own copy.
  Install("scby", "fake_pin", "PIN_COMM_scby.dll");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.brand);
    const std::string request =
        std::string(R"({"InvokeMethod":"PIN200120","RequestShowInfo":"测试","RequestBrand":")") + c.brand +
        "\"}";
    ExpectSuccess(Call(request), "获取PIN密文(自定义显示信息)成功", {});
    // The converted text is the last argument; the missing account number shows as null and the
    // missing integers as 0.
    EXPECT_EQ(LastCall(c.library),
              std::string("PN_GetPinBlockShowString(" HEAD ", 45, 0, 0, 0, \"null\", \"\", \"\", 0, \"") +
                  c.passed + "\")");
  }
}

// Holds the MPN lock on one thread while requests run on others. PIN200050 has to wait for it,
// while PIN200020, PIN200030 and PIN200040 have to answer in the meantime.
TEST_F(PinPadTest, LockedMethodsWaitForTheMpnLockOthersDoNot) {
  InstallSoft();
  Script(kLib, "PN_ReadDesPin out=12");
  // The first promise reports that the lock is taken, the second tells the holder to let go. Both
  // must outlive the holder thread, which uses them by reference.
  std::promise<void> held, release;
  // The lock is taken and released on the same thread, and not on the one that sends the requests,
  // so those meet a lock held by someone else.
  std::thread holder([&] {
    MpnLock().LockInfinite();
    held.set_value();
    release.get_future().wait();
    MpnLock().Unlock();
  });
  // Without this wait the request below could run before the holder has the lock, and would finish
  // at once.
  held.get_future().wait();

  // Sent from its own thread because it is expected to block. Until the release further down, the
  // checks use EXPECT: an early return would leave the holder thread unjoined, and destroying it
  // in that state ends the program.
  auto waiting = std::async(std::launch::async, [&] { return Call(R"({"InvokeMethod":"PIN200050"})"); });
  // The methods without the lock answer while it is held.
  for (const char* method : {"PIN200020", "PIN200030", "PIN200040"}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(Call(std::string(R"({"InvokeMethod":")") + method + "\"}").get("ReturnCode").toString(), "0");
  }
  // The three unlocked calls have already completed by now, so the request has had that time and
  // another 300 ms and is still waiting.
  EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
  // The blocked request has not reached the library either, so the lock is taken before the device
  // call.
  for (const auto& line : Calls(kLib)) EXPECT_EQ(line.find("PN_SetPinPadParameter"), std::string::npos);

  // Has to precede the join, as the holder waits for this signal before it unlocks and ends.
  release.set_value();
  holder.join();
  // The bounded wait turns a request that stays stuck into a reported failure before get() is
  // called, which has no time limit.
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  ExpectSuccess(waiting.get(), "密码键盘参数设定成功", {});
}

// A library that loads but lacks the needed functions gives the string code -97. PIN200100 has a
// message of its own, with and without a display text.
TEST_F(PinPadTest, MissingFunctions) {
  Install("ABCD", "fake_probe", kLib);
  // The first column continues the request after InvokeMethod, so it brings its own quotes and may
  // add members. PIN200110 needs a valid text such as "00", because its plain text checks would
  // otherwise answer first.
  const std::pair<const char*, const char*> cases[] = {
      {R"("PIN200010")", "将指针指向函数首地址失败"},
      {R"("PIN200030")", "将指针指向函数首地址失败"},
      {R"("PIN200110","RequestInfo":"00")", "将指针指向函数首地址失败"},
      {R"("PIN200120")", "将指针指向函数首地址失败"},
      {R"("PIN200100")", "当前驱动不支持该接口, 请确认浏览器版本"},
      {R"("PIN200100","RequestShowInfo":"hi")", "当前驱动不支持该接口, 请确认浏览器版本"},
  };
  for (const auto& [method, text] : cases) {
    SCOPED_TRACE(method);
    JsonValue a = Call(std::string(R"({"RequestDeviceId":"keep","InvokeMethod":)") + method + "}");
    EXPECT_TRUE(a.get("ReturnCode").isString());
    EXPECT_EQ(a.get("ReturnCode").toString(), "-97");
    EXPECT_EQ(a.get("ReturnMessage").toString(), text);
    // The request's own member survives in the failure answer, as it does for the PDA methods.
    EXPECT_EQ(a.get("RequestDeviceId").toString(), "keep");
  }
}

}  // namespace
