// Lock-box methods over WebSocket against the fake SMB_ library installed
// beside the real perisvc.
#include <string>
#include <vector>

#include "perisvc/tests/service_fixture.h"
#include "testing/vendors/vendor_kit.h"

namespace {

using namespace perisvc_testing;
namespace kit = testing_support;

constexpr const char* kLib = "SMB_COMM_ABCD.dll";
constexpr const char* kCode = "OTC-531902";

// The log texts that were written Base64-encoded, decoded; other text is skipped.
std::string DecodeLoggedBase64(const std::string& logs) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string decoded;
  const std::string marker = "TRACE: ";
  for (size_t at = logs.find(marker); at != std::string::npos; at = logs.find(marker, at)) {
    at += marker.size();
    const size_t end = logs.find('\r', at);
    const std::string text = logs.substr(at, end == std::string::npos ? std::string::npos : end - at);
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
      const int v = value(c);
      if (v < 0) break;  // '=' padding or no Base64 at all
      bits = (bits << 6) | static_cast<unsigned>(v);
      count += 6;
      if (count >= 8) {
        count -= 8;
        decoded += static_cast<char>((bits >> count) & 0xFF);
      }
    }
    decoded += '\n';
  }
  return decoded;
}

class LockBoxServiceTest : public VendorServiceTest {
 protected:
  void SetUp() override {
    VendorServiceTest::SetUp();
    Install("ABCD", "fake_lockbox", kLib);
  }

  void Start(const char* secure) { StartWith({{"SMB", {{"Name", "ABCD"}}}}, secure); }

  std::string OpenRequest() {
    return std::string(R"({"InvokeMethod":"SMB220020","RequestLockNum":"1","RequestLockId":"L5",)") +
           R"("RequestAction":"close","RequestOTCCode":")" + kCode +
           R"(","RequestUserA":"ua","RequestUserB":"ub"})";
  }
};

TEST_F(LockBoxServiceTest, OneTimeCodeReachesTheLockButNoLogLine) {
  Start("Secure=\"1\"");
  auto page = Page();
  Script(kLib, "SMB_ReqOpenLock out=SEQ-1 out2=00\n");
  const std::string body = Ask(*page, OpenRequest());
  EXPECT_NE(body.find(R"("ReturnCode":0,)"), std::string::npos) << body;
  EXPECT_EQ(Member(body, "RespondSrcSeqNo"), "SEQ-1");
  EXPECT_EQ(Member(body, "RequestOTCCode"), kCode);  // the page gets its own request back
  EXPECT_EQ(Calls(kLib),
            (std::vector<std::string>{std::string("SMB_ReqOpenLock(\"1\", \"L5\", \"close\", \"") + kCode +
                                      "\", \"ua\", \"ub\", \"\", \"\")"}));

  const std::string logs = Logs();
  EXPECT_NE(logs.find("pOTCCode[]"), std::string::npos);
  EXPECT_NE(logs.find("szSrcSeqNo[SEQ-1]"), std::string::npos);
  EXPECT_EQ(logs.find("531902"), std::string::npos) << logs;
}

TEST_F(LockBoxServiceTest, OneTimeCodeStaysOutOfTheEncodedAnswerLog) {
  Start("Secure=\"0\"");  // answers are logged Base64-encoded
  auto page = Page();
  Script(kLib, "SMB_ReqOpenLock result=-3\n");
  const std::string body = Ask(*page, OpenRequest());
  EXPECT_EQ(Member(body, "ReturnCode"), "-3");
  EXPECT_NE(body.find(R"("ReturnCode":-3,)"), std::string::npos) << body;

  const std::string logs = Logs();
  const std::string decoded = DecodeLoggedBase64(logs);
  ASSERT_NE(decoded.find("Responsed Data(UTF-8)"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("RequestOTCCode"), std::string::npos);
  EXPECT_EQ(decoded.find("531902"), std::string::npos) << decoded;
  EXPECT_EQ(logs.find("531902"), std::string::npos);
}

TEST_F(LockBoxServiceTest, LockInfoAnswersTenMembersInOrderWithIntegerZero) {
  Start("Secure=\"1\"");
  auto page = Page();
  Script(kLib, "SMB_GetLockInfo out=S out2=R out3=I out4=V out5=H out6=P out7=B out8=C out9=T out10=N\n");
  const std::string body = Ask(*page, R"({"InvokeMethod":"SMB220040","RequestLockId":"L5"})");
  const char* order[] = {"RespondSrcSeqNo",   "RespondRetCode",   "RespondLockId",   "RespondLockVer",
                         "RespondHSCVer",     "RespondLockParam", "RespondLockBoot", "RespondLockAppCrc",
                         "RespondLockStatus", "RespondLockRnd"};
  const char* values[] = {"S", "R", "I", "V", "H", "P", "B", "C", "T", "N"};
  size_t previous = 0;
  for (size_t i = 0; i < std::size(order); ++i) {
    const size_t at = body.find(std::string("\"") + order[i] + "\":\"" + values[i] + "\"");
    ASSERT_NE(at, std::string::npos) << order[i] << " in " << body;
    EXPECT_GT(at, previous) << order[i];
    previous = at;
  }
  EXPECT_NE(body.find(R"("ReturnCode":0,"ReturnMessage":"成功调用查询锁信息接口")"), std::string::npos)
      << body;
  EXPECT_EQ(Calls(kLib).back(),
            "SMB_GetLockInfo(\"L5\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\")");
}

}  // namespace
