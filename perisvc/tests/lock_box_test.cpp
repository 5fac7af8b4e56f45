// Lock-box methods, run in-process through the request router against the
// fake SMB_ library.
#include "perisvc/handlers/lock_box.h"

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

constexpr const char* kLib = "SMB_COMM_ABCD.dll";

class LockBoxTest : public perisvc_testing::FamilyTest {
 protected:
  LockBoxTest() {
    library_ = kLib;
    // The port: no lock-box call may carry it.
    WriteDeviceIni({{"SMB", {{"Name", "ABCD"}, {"Port", "7"}}}});
    Install("ABCD", "fake_lockbox", kLib);
  }
};

// One letter per area (the smallest holds one character): a, b, c, ...
std::string Letter(size_t i) { return std::string(1, static_cast<char>('a' + i)); }

// The script that fills the areas in order with their letters.
std::string FillScript(const char* function, size_t count) {
  std::string s = function;
  for (size_t i = 0; i < count; ++i)
    s += (i == 0 ? " out=" : " out" + std::to_string(i + 1) + "=") + Letter(i);
  return s;
}

std::string ZeroedAreas(size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) s += ", \"\"";
  return s;
}

struct Method {
  const char* request;
  const char* function;
  const char* inputs;  // recorded texts before the areas
  std::vector<const char*> members;
  const char* message;
};

const std::vector<Method>& Methods() {
  static const std::vector<Method> methods = {
      {R"({"InvokeMethod":"SMB220010"})",
       "SMB_ReadLockRes",
       "",
       {"RespondSrcSeqNo", "RespondRetCode", "RespondLockNum", "RespondLockId", "RespondAction",
        "RespondResult", "RespondUserA", "RespondUserB", "RespondLockRnd", "RespondOpenTime", "RespondBat"},
       "成功调用读取开关锁结果接口"},
      {R"({"InvokeMethod":"SMB220020","RequestUserB":"p6","RequestUserA":"p5","RequestOTCCode":"p4",
           "RequestAction":"p3","RequestLockId":"p2","RequestLockNum":"p1"})",
       "SMB_ReqOpenLock",
       "\"p1\", \"p2\", \"p3\", \"p4\", \"p5\", \"p6\"",
       {"RespondSrcSeqNo", "RespondRetCode"},
       "成功调用请求在线开关锁接口"},
      {R"({"InvokeMethod":"SMB220030"})",
       "SMB_GetLockList",
       "",
       {"RespondSrcSeqNo", "RespondRetCode", "RespondLockNum", "RespondLockId", "RespondLockLabel",
        "RespondLockStatus", "RespondLockRssi"},
       "成功调用获取款箱列表接口"},
      {R"({"InvokeMethod":"SMB220040","RequestLockId":"L-9"})",
       "SMB_GetLockInfo",
       "\"L-9\"",
       {"RespondSrcSeqNo", "RespondRetCode", "RespondLockId", "RespondLockVer", "RespondHSCVer",
        "RespondLockParam", "RespondLockBoot", "RespondLockAppCrc", "RespondLockStatus", "RespondLockRnd"},
       "成功调用查询锁信息接口"},
  };
  return methods;
}

int KeyPosition(const JsonValue& object, const char* key) {
  for (int i = 0; i < static_cast<int>(object.size()); ++i) {
    if (std::string(object.keyAt(i)) == key) return i;
  }
  return -1;
}

TEST_F(LockBoxTest, EveryMethodPassesItsArgumentsAndAnswersInAreaOrder) {
  for (const Method& m : Methods()) {
    SCOPED_TRACE(m.request);
    Script(FillScript(m.function, m.members.size()));
    JsonValue a = Call(m.request);
    const std::string inputs = m.inputs;
    std::string areas = ZeroedAreas(m.members.size());
    if (inputs.empty()) areas = areas.substr(2);
    EXPECT_EQ(LastCall(), std::string(m.function) + "(" + inputs + areas + ")");
    EXPECT_EQ(a.get("ReturnCode").type(), JsonValue::kInt);
    EXPECT_EQ(a.get("ReturnCode").asInt(), 0);
    EXPECT_EQ(a.get("ReturnMessage").toString(), m.message);
    int previous = -1;
    for (size_t i = 0; i < m.members.size(); ++i) {
      EXPECT_EQ(a.get(m.members[i]).toString(), Letter(i)) << m.members[i];
      const int at = KeyPosition(a, m.members[i]);
      EXPECT_GT(at, previous) << m.members[i] << " out of order";
      previous = at;
    }
  }
}

TEST_F(LockBoxTest, OutputAreasHoldTheirFullSize) {
  const std::vector<std::vector<size_t>> sizes = {
      {33, 7, 2, 65, 9, 17, 49, 49, 33, 49, 13},
      {132, 106},
      {33, 7, 4, 1601, 1201, 1201, 301},
      {33, 7, 65, 21, 21, 41, 5, 5, 13, 9},
  };
  const std::string longText(2000, 'z');
  for (size_t k = 0; k < Methods().size(); ++k) {
    const Method& m = Methods()[k];
    SCOPED_TRACE(m.request);
    std::string script = m.function;
    for (size_t i = 0; i < m.members.size(); ++i)
      script += (i == 0 ? " out=" : " out" + std::to_string(i + 1) + "=") + longText;
    Script(script);
    JsonValue a = Call(m.request);
    ASSERT_EQ(a.get("ReturnCode").asInt(), 0);
    for (size_t i = 0; i < m.members.size(); ++i)
      EXPECT_EQ(a.get(m.members[i]).toString().size(), sizes[k][i] - 1) << m.members[i];
  }
}

TEST_F(LockBoxTest, MissingRequestMembersReachTheLibraryAsNull) {
  Call(R"({"InvokeMethod":"SMB220020","RequestLockId":"L1"})");
  EXPECT_EQ(LastCall(),
            "SMB_ReqOpenLock(\"null\", \"L1\", \"null\", \"null\", \"null\", \"null\", \"\", \"\")");
  Call(R"({"InvokeMethod":"SMB220040","RequestLockId":12})");
  EXPECT_EQ(LastCall(), "SMB_GetLockInfo(\"12\"" + ZeroedAreas(10) + ")");
}

TEST_F(LockBoxTest, VendorFailuresCarryTheCodeAndNoAreas) {
  WriteRetCodes("-5=\xC9\xE8\xB1\xB8\xC3\xA6\r\n");  // GBK 设备忙
  for (const Method& m : Methods()) {
    SCOPED_TRACE(m.request);
    for (const auto& [result, message] : {std::pair<int, const char*>{-5, "设备忙"}, {3, ""}}) {
      Script(FillScript(m.function, m.members.size()) + " result=" + std::to_string(result));
      JsonValue a = Call(m.request);
      EXPECT_EQ(a.get("ReturnCode").type(), JsonValue::kInt);
      EXPECT_EQ(a.get("ReturnCode").asInt(), result);
      EXPECT_EQ(a.get("ReturnMessage").toString(), message);
      for (const char* member : m.members) EXPECT_TRUE(a.get(member).isSharedNull()) << member;
    }
  }
  // The list still logs what the library left in its areas.
  fs::remove_all(dir_ / "Log");
  Script("SMB_GetLockList result=-5 out=s1 out2=r1 out3=n1 out4=i1 out5=l1 out6=t1 out7=q1");
  Call(R"({"InvokeMethod":"SMB220030"})");
  EXPECT_NE(FindLogged("call result：szSrcSeqNo[s1], szRetCode[r1], szLockNum[n1], szLockId[i1], "
                       "szLockLabel[l1], szLockStatus[t1], szLockRssi[q1]"),
            std::string::npos);
}

TEST_F(LockBoxTest, OpenRequestLogsEverythingButTheOneTimeCode) {
  constexpr const char* kCode = "OTC-731905";
  Script("SMB_ReqOpenLock out=SEQ1 out2=RC1 result=0");
  JsonValue a =
      Call(std::string(R"({"InvokeMethod":"SMB220020","RequestLockNum":"2","RequestLockId":"L7",)") +
           R"("RequestAction":"open","RequestOTCCode":")" + kCode +
           R"(","RequestUserA":"ua","RequestUserB":"ub"})");
  EXPECT_EQ(a.get("ReturnCode").asInt(), 0);
  // The library gets it ...
  EXPECT_EQ(LastCall(), std::string("SMB_ReqOpenLock(\"2\", \"L7\", \"open\", \"") + kCode +
                            "\", \"ua\", \"ub\", \"\", \"\")");
  // ... the log never shows it, neither in the handler's lines nor in the request and answer lines.
  EXPECT_EQ(Logs().find("731905"), std::string::npos);
  const size_t begin = FindLogged("开始调用请求在线开关锁接口");
  const size_t bound = FindLogged("成功获取SMB_ReqOpenLock句柄");
  const size_t prepare = FindLogged("prepare call SMB_ReqOpenLock");
  const size_t input =
      FindLogged("input params：pLockNum[2], pLockId[L7], pAction[open], pOTCCode[], pUserA[ua], pUserB[ub]");
  const size_t result = FindLogged(
      "SMB_ReqOpenLock result：iResult[0], pLockNum[2], pLockId[L7], pAction[open], pOTCCode[], pUserA[ua], "
      "pUserB[ub], szSrcSeqNo[SEQ1], szRetCode[RC1]");
  const size_t end = FindLogged("结束调用请求在线开关锁接口");
  const size_t order[] = {begin, bound, prepare, input, result, end};
  for (size_t i = 0; i < std::size(order); ++i) {
    ASSERT_NE(order[i], std::string::npos) << i;
    if (i > 0) {
      EXPECT_LT(order[i - 1], order[i]) << i;
    }
  }

  // A failed request does not show it either.
  fs::remove_all(dir_ / "Log");
  Script("SMB_ReqOpenLock result=-8");
  Call(std::string(R"({"InvokeMethod":"SMB220020","RequestOTCCode":")") + kCode + "\"}");
  EXPECT_NE(FindLogged("iResult[-8]"), std::string::npos);
  EXPECT_EQ(Logs().find("731905"), std::string::npos);
}

TEST_F(LockBoxTest, MissingFunctionsLogOnlyStartAndEnd) {
  Install("ABCD", "fake_probe", kLib);
  const struct {
    const char* method;
    const char* begin;
    const char* end;
  } cases[] = {
      {"SMB220010", "开始调用读取开关锁结果接口", "结束调用读取开关锁结果接口"},
      {"SMB220020", "开始调用请求在线开关锁接口", "结束调用请求在线开关锁接口"},
      {"SMB220030", "开始调用获取款箱列表接口", "结束调用获取款箱列表接口"},
      {"SMB220040", "开始调用查询锁信息接口", "结束调用查询锁信息接口"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    fs::remove_all(dir_ / "Log");
    JsonValue a = Call(std::string(R"({"RequestLockId":"keep","InvokeMethod":")") + c.method + "\"}");
    EXPECT_TRUE(a.get("ReturnCode").isString());
    EXPECT_EQ(a.get("ReturnCode").toString(), "-97");
    EXPECT_EQ(a.get("ReturnMessage").toString(), "将指针指向函数首地址失败");
    EXPECT_EQ(a.get("RequestLockId").toString(), "keep");
    EXPECT_NE(FindLogged(c.begin), std::string::npos);
    EXPECT_NE(FindLogged(c.end), std::string::npos);
    for (const char* line : {"句柄", "prepare call", "input params", "call result"})
      EXPECT_EQ(FindLogged(line), std::string::npos) << line;
  }
}

}  // namespace
