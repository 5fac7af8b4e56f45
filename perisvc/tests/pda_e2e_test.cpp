// PDA methods over WebSocket against the real perisvc and the fake PDA
// library: the login retry, the login lock, and what the log leaves out.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "perisvc/tests/service_fixture.h"
#include "testing/vendors/vendor_kit.h"

namespace {

using namespace perisvc_testing;
namespace kit = testing_support;

constexpr const char* kLib = "PDA_COMM_ABCD.dll";

class PdaServiceTest : public VendorServiceTest {
 protected:
  void SetUp() override {
    VendorServiceTest::SetUp();
    library_ = kLib;
    Install("ABCD", "fake_pda", kLib);
    StartWith({{"PDA", {{"Name", "ABCD"}}}});
  }
};

using Clock = std::chrono::steady_clock;

TEST_F(PdaServiceTest, RandomNumberIsAskedAgainUntilTheDeviceHasOne) {
  auto page = Page();
  page->SetTimeout(std::chrono::seconds(10));

  // Five empty answers, then the number.
  Script("PDA_GetRandomNumber blank=1,1,1,1,1,0 out=123456 out2=teller");
  auto start = Clock::now();
  JsonValue a = AskJson(*page, R"({"InvokeMethod":"PDA110150"})");
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(2450));
  EXPECT_EQ(Calls().size(), 6u);
  EXPECT_EQ(a.get("ReturnCode").type(), JsonValue::kInt);
  EXPECT_EQ(a.get("ReturnCode").asInt(), 0);
  EXPECT_EQ(a.get("ReturnMessage").toString(), "调用PDA请求随机码接口成功");
  EXPECT_EQ(a.get("RespondpdaNumber").toString(), "123456");
  EXPECT_EQ(a.get("RespondpUserNm").toString(), "teller");

  // Six empty answers: no seventh call, and still the success answer.
  Script("PDA_GetRandomNumber out2=teller");
  a = AskJson(*page, R"({"InvokeMethod":"PDA110150"})");
  EXPECT_EQ(Calls().size(), 12u);
  EXPECT_EQ(a.get("ReturnCode").asInt(), 0);
  EXPECT_EQ(a.get("RespondpdaNumber").toString(), "");
  EXPECT_EQ(a.get("RespondpUserNm").toString(), "teller");

  // A first call that fills the number is the only one.
  Script("PDA_GetRandomNumber out=9");
  a = AskJson(*page, R"({"InvokeMethod":"PDA110150"})");
  EXPECT_EQ(Calls().size(), 13u);
  EXPECT_EQ(a.get("RespondpdaNumber").toString(), "9");
}

TEST_F(PdaServiceTest, LoginMethodsWaitForEachOtherButNotTheRest) {
  const std::string gate = control_ + "/gate";
  Script("PDA_GetRandomNumber block=" + gate +
         " out=42\nPDA_GetLoginData out=p out2=1\nPDA_GetInfo out=sn\n");
  auto random = Page();
  auto login = Page();
  auto info = Page();
  random->SetTimeout(std::chrono::seconds(15));
  login->SetTimeout(std::chrono::seconds(15));

  ASSERT_TRUE(random->Send(R"({"InvokeMethod":"PDA110150"})"));
  ASSERT_TRUE(kit::WaitForCalls(control_, kLib, 1));
  ASSERT_TRUE(login->Send(R"({"InvokeMethod":"PDA110160"})"));

  // Another PDA method runs while the login lock is held ...
  JsonValue a = AskJson(*info, R"({"InvokeMethod":"PDA110020"})");
  EXPECT_EQ(a.get("RespondpSN").toString(), "sn");
  // ... the other login method does not.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<std::string> calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "PDA_GetRandomNumber(\"\", \"\")");
  EXPECT_EQ(calls[1].rfind("PDA_GetInfo(", 0), 0u);

  std::ofstream(gate) << "go";
  EXPECT_EQ(Member(Body(*random, random->Read()), "RespondpdaNumber"), "42");
  EXPECT_EQ(Member(Body(*login, login->Read()), "RespondpLoginType"), "1");
  calls = Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].rfind("PDA_GetLoginData(", 0), 0u);
}

TEST_F(PdaServiceTest, KeysAndPasswordsStayOutOfTheLog) {
  auto page = Page();
  Script("PDA_KeyInit out=00\nPDA_GetLoginData out=p out2=1 out6=PwdFromDevice\n");
  JsonValue a = AskJson(
      *page,
      R"({"InvokeMethod":"PDA110120","RequestpdaNumber":"n","RequestpKey":"TransportKey1","RequestCheckVal":"cv"})");
  EXPECT_EQ(a.get("ReturnCode").asInt(), 0);
  EXPECT_EQ(a.get("RequestpKey").toString(), "TransportKey1");  // the page gets its request back unmasked
  a = AskJson(*page, R"({"InvokeMethod":"PDA110160"})");
  EXPECT_EQ(a.get("RespondpPwd").toString(), "PwdFromDevice");

  const std::string logs = Logs();
  EXPECT_NE(logs.find("iResult = 0,pRetCode = 00"), std::string::npos);
  EXPECT_NE(logs.find("RequestCheckVal"), std::string::npos);
  EXPECT_EQ(logs.find("TransportKey1"), std::string::npos);
  EXPECT_EQ(logs.find("PwdFromDevice"), std::string::npos);
}

}  // namespace
