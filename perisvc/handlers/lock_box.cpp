#include "perisvc/handlers/lock_box.h"

#include <array>
#include <memory>
#include <utility>

#include "perisvc/config/device_config.h"
#include "perisvc/core/json_value.h"
#include "perisvc/core/request_members.h"
#include "perisvc/core/service_log.h"
#include "perisvc/handlers/handler_support.h"

// Trace lines are written as format texts, so they reach the log in the ANSI
// code page like the service's other lines of its own.

namespace {

using namespace handlers;

using Failure = VendorCallRow::Failure;

void SucceedWithZero(JsonValue& request, const char* successText) {
  request.member("ReturnCode").setInt(0);
  SetText(request, "ReturnMessage", successText);
}

// Zeroed output areas with the answer member each one fills, in call order.
template <size_t N>
class Areas {
 public:
  explicit Areas(const std::array<std::pair<const char*, size_t>, N>& layout) {
    for (size_t i = 0; i < N; ++i) {
      members_[i] = layout[i].first;
      areas_[i] = std::make_unique<Area>(layout[i].second);
    }
  }
  char* operator[](size_t i) { return areas_[i]->get(); }
  const char* text(size_t i) const { return areas_[i]->data(); }
  // Creates the answer members in call order.
  void Answer(JsonValue& request) const {
    for (size_t i = 0; i < N; ++i) SetText(request, members_[i], areas_[i]->text());
  }

 private:
  std::array<const char*, N> members_{};
  std::array<std::unique_ptr<Area>, N> areas_;
};

}  // namespace

void Invoke_SMB_ReadLockRes(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                            const std::string&) {
  static const VendorCallRow kRow{
      .function = "SMB_ReadLockRes",
      .args = {OutBuffer(33, "RespondSrcSeqNo"), OutBuffer(7, "RespondRetCode"),
               OutBuffer(2, "RespondLockNum"), OutBuffer(65, "RespondLockId"), OutBuffer(9, "RespondAction"),
               OutBuffer(17, "RespondResult"), OutBuffer(49, "RespondUserA"), OutBuffer(49, "RespondUserB"),
               OutBuffer(33, "RespondLockRnd"), OutBuffer(49, "RespondOpenTime"),
               OutBuffer(13, "RespondBat")},
      .successText = "成功调用读取开关锁结果接口",
      .integerSuccessCode = true,
  };
  WriteLog('T', "开始调用读取开关锁结果接口");
  RunVendorCall(kRow, module, request, config);
  WriteLog('T', "结束调用读取开关锁结果接口");
}

// The one-time code opens the box: it reaches the library but never the log.
void Invoke_SMB_ReqOpenLock(ModuleHandle module, JsonValue& request, CDeviceConfig&, const std::string&) {
  WriteLog('T', "开始调用请求在线开关锁接口");
  VendorFunction<int(const char*, const char*, const char*, const char*, const char*, const char*, char*,
                     char*)>
      fn(module, "SMB_ReqOpenLock");
  if (!fn) {
    SetReturn(request, "-97", kMissingFunctionText);
    WriteLog('T', "结束调用请求在线开关锁接口");
    return;
  }
  WriteLog('T', "成功获取SMB_ReqOpenLock句柄");
  const std::string lockNum = Text(request, "RequestLockNum");
  const std::string lockId = Text(request, "RequestLockId");
  const std::string action = Text(request, "RequestAction");
  const std::string otcCode = Text(request, "RequestOTCCode");
  const std::string userA = Text(request, "RequestUserA");
  const std::string userB = Text(request, "RequestUserB");
  Areas<2> out({{{"RespondSrcSeqNo", 132}, {"RespondRetCode", 106}}});
  WriteLog('T', "prepare call SMB_ReqOpenLock");
  WriteLog('T', "input params：pLockNum[%s], pLockId[%s], pAction[%s], pOTCCode[], pUserA[%s], pUserB[%s]",
           lockNum.c_str(), lockId.c_str(), action.c_str(), userA.c_str(), userB.c_str());
  const int r = fn(lockNum.c_str(), lockId.c_str(), action.c_str(), otcCode.c_str(), userA.c_str(),
                   userB.c_str(), out[0], out[1]);
  WriteLog('T',
           "SMB_ReqOpenLock result：iResult[%d], pLockNum[%s], pLockId[%s], pAction[%s], pOTCCode[], "
           "pUserA[%s], pUserB[%s], szSrcSeqNo[%s], szRetCode[%s]",
           r, lockNum.c_str(), lockId.c_str(), action.c_str(), userA.c_str(), userB.c_str(), out.text(0),
           out.text(1));
  if (r != 0) {
    SetVendorFailure(request, r, Failure::kRetCode);
  } else {
    out.Answer(request);
    SucceedWithZero(request, "成功调用请求在线开关锁接口");
  }
  WriteLog('T', "结束调用请求在线开关锁接口");
}

void Invoke_SMB_GetLockList(ModuleHandle module, JsonValue& request, CDeviceConfig&, const std::string&) {
  WriteLog('T', "开始调用获取款箱列表接口");
  VendorFunction<int(char*, char*, char*, char*, char*, char*, char*)> fn(module, "SMB_GetLockList");
  if (!fn) {
    SetReturn(request, "-97", kMissingFunctionText);
    WriteLog('T', "结束调用获取款箱列表接口");
    return;
  }
  Areas<7> out({{{"RespondSrcSeqNo", 33},
                 {"RespondRetCode", 7},
                 {"RespondLockNum", 4},
                 {"RespondLockId", 1601},
                 {"RespondLockLabel", 1201},
                 {"RespondLockStatus", 1201},
                 {"RespondLockRssi", 301}}});
  const int r = fn(out[0], out[1], out[2], out[3], out[4], out[5], out[6]);
  // Logged whatever the result: a failed listing shows what the library left.
  WriteLog('T',
           "call result：szSrcSeqNo[%s], szRetCode[%s], szLockNum[%s], szLockId[%s], szLockLabel[%s], "
           "szLockStatus[%s], szLockRssi[%s]",
           out.text(0), out.text(1), out.text(2), out.text(3), out.text(4), out.text(5), out.text(6));
  if (r != 0) {
    SetVendorFailure(request, r, Failure::kRetCode);
  } else {
    out.Answer(request);
    SucceedWithZero(request, "成功调用获取款箱列表接口");
  }
  WriteLog('T', "结束调用获取款箱列表接口");
}

void Invoke_SMB_GetLockInfo(ModuleHandle module, JsonValue& request, CDeviceConfig&, const std::string&) {
  WriteLog('T', "开始调用查询锁信息接口");
  VendorFunction<int(const char*, char*, char*, char*, char*, char*, char*, char*, char*, char*, char*)> fn(
      module, "SMB_GetLockInfo");
  if (!fn) {
    SetReturn(request, "-97", kMissingFunctionText);
    WriteLog('T', "结束调用查询锁信息接口");
    return;
  }
  WriteLog('T', "成功获取SMB_GetLockInfo句柄");
  const std::string lockId = Text(request, "RequestLockId");
  Areas<10> out({{{"RespondSrcSeqNo", 33},
                  {"RespondRetCode", 7},
                  {"RespondLockId", 65},
                  {"RespondLockVer", 21},
                  {"RespondHSCVer", 21},
                  {"RespondLockParam", 41},
                  {"RespondLockBoot", 5},
                  {"RespondLockAppCrc", 5},
                  {"RespondLockStatus", 13},
                  {"RespondLockRnd", 9}}});
  const int r =
      fn(lockId.c_str(), out[0], out[1], out[2], out[3], out[4], out[5], out[6], out[7], out[8], out[9]);
  if (r != 0) {
    SetVendorFailure(request, r, Failure::kRetCode);
  } else {
    out.Answer(request);
    SucceedWithZero(request, "成功调用查询锁信息接口");
  }
  WriteLog('T', "结束调用查询锁信息接口");
}

const std::vector<HandlerEntry>& LockBoxHandlers() {
  static const std::vector<HandlerEntry> entries = {
      {220010, &Invoke_SMB_ReadLockRes},
      {220020, &Invoke_SMB_ReqOpenLock},
      {220030, &Invoke_SMB_GetLockList},
      {220040, &Invoke_SMB_GetLockInfo},
  };
  return entries;
}
