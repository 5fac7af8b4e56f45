/*
 * Describes four SMB_ calls of the lock-box library as table rows and lists them under their
 * method numbers. Each row gives the function name, its arguments in order, the success text and
 * the start and end log lines; the engine that runs the rows lies outside. Three rows also name a
 * trace hook, which picks its log values by position in the row's argument list. Rows and hooks
 * must therefore change together.
 */
#include "perisvc/handlers/lock_box.h"

#include "perisvc/core/service_log.h"

// Trace lines are written as format texts, so they reach the log in the ANSI
// code page like the service's other lines of its own.

namespace {

// The one-time code opens the box: it reaches the library but never the log.
void ReqOpenLockTrace(CallStage stage, const VendorCallArgs& a, int result) {
  if (stage == CallStage::kBeforeCall) {
    WriteLog('T', "成功获取SMB_ReqOpenLock句柄");
    WriteLog('T', "prepare call SMB_ReqOpenLock");
    // Position 3 is RequestOTCCode and is skipped on purpose, so the indexes jump from 2 to 4.
    // Renumbering them in sequence would write the code to the log.
    WriteLog('T', "input params：pLockNum[%s], pLockId[%s], pAction[%s], pOTCCode[], pUserA[%s], pUserB[%s]",
             a.text(0), a.text(1), a.text(2), a.text(4), a.text(5));
  } else if (stage == CallStage::kAfterCall) {
    // Positions 6 and 7 are the row's two output areas, so they are logged only at this stage,
    // once the library has had its chance to fill them.
    WriteLog('T',
             "SMB_ReqOpenLock result：iResult[%d], pLockNum[%s], pLockId[%s], pAction[%s], pOTCCode[], "
             "pUserA[%s], pUserB[%s], szSrcSeqNo[%s], szRetCode[%s]",
             result, a.text(0), a.text(1), a.text(2), a.text(4), a.text(5), a.text(6), a.text(7));
  }
}

// Logged whatever the result: a failed listing shows what the library left.
void GetLockListTrace(CallStage stage, const VendorCallArgs& a, int) {
  // The row has output areas only, so there is nothing worth logging before the call.
  if (stage != CallStage::kAfterCall) return;
  WriteLog('T',
           "call result：szSrcSeqNo[%s], szRetCode[%s], szLockNum[%s], szLockId[%s], szLockLabel[%s], "
           "szLockStatus[%s], szLockRssi[%s]",
           a.text(0), a.text(1), a.text(2), a.text(3), a.text(4), a.text(5), a.text(6));
}

// Reads no argument, so changes to the row's list cannot upset it.
void GetLockInfoTrace(CallStage stage, const VendorCallArgs&, int) {
  if (stage == CallStage::kBeforeCall) WriteLog('T', "成功获取SMB_GetLockInfo句柄");
}

const VendorCallRow kSMB_ReadLockRes{
    .function = "SMB_ReadLockRes",
    .args = {OutBuffer(33, "RespondSrcSeqNo"), OutBuffer(7, "RespondRetCode"), OutBuffer(2, "RespondLockNum"),
             OutBuffer(65, "RespondLockId"), OutBuffer(9, "RespondAction"), OutBuffer(17, "RespondResult"),
             OutBuffer(49, "RespondUserA"), OutBuffer(49, "RespondUserB"), OutBuffer(33, "RespondLockRnd"),
             OutBuffer(49, "RespondOpenTime"), OutBuffer(13, "RespondBat")},
    .successText = "成功调用读取开关锁结果接口",
    .integerSuccessCode = true,
    .trace = {"开始调用读取开关锁结果接口", "结束调用读取开关锁结果接口"},
};
// The order here fixes the numbers used in ReqOpenLockTrace. An argument inserted before
// RequestOTCCode would move the code to position 4, which the hook prints as pUserA.
const VendorCallRow kSMB_ReqOpenLock{
    .function = "SMB_ReqOpenLock",
    .args = {RequestText("RequestLockNum"), RequestText("RequestLockId"), RequestText("RequestAction"),
             RequestText("RequestOTCCode"), RequestText("RequestUserA"), RequestText("RequestUserB"),
             OutBuffer(132, "RespondSrcSeqNo"), OutBuffer(106, "RespondRetCode")},
    .successText = "成功调用请求在线开关锁接口",
    .integerSuccessCode = true,
    .trace = {"开始调用请求在线开关锁接口", "结束调用请求在线开关锁接口"},
    .traceHook = ReqOpenLockTrace,
};
// RespondLockId gets 1601 here against 65 in the single-lock rows, since one area takes the ids of
// the whole list.
const VendorCallRow kSMB_GetLockList{
    .function = "SMB_GetLockList",
    .args = {OutBuffer(33, "RespondSrcSeqNo"), OutBuffer(7, "RespondRetCode"), OutBuffer(4, "RespondLockNum"),
             OutBuffer(1601, "RespondLockId"), OutBuffer(1201, "RespondLockLabel"),
             OutBuffer(1201, "RespondLockStatus"), OutBuffer(301, "RespondLockRssi")},
    .successText = "成功调用获取款箱列表接口",
    .integerSuccessCode = true,
    .trace = {"开始调用获取款箱列表接口", "结束调用获取款箱列表接口"},
    .traceHook = GetLockListTrace,
};
const VendorCallRow kSMB_GetLockInfo{
    .function = "SMB_GetLockInfo",
    .args = {RequestText("RequestLockId"), OutBuffer(33, "RespondSrcSeqNo"), OutBuffer(7, "RespondRetCode"),
             OutBuffer(65, "RespondLockId"), OutBuffer(21, "RespondLockVer"), OutBuffer(21, "RespondHSCVer"),
             OutBuffer(41, "RespondLockParam"), OutBuffer(5, "RespondLockBoot"),
             OutBuffer(5, "RespondLockAppCrc"), OutBuffer(13, "RespondLockStatus"),
             OutBuffer(9, "RespondLockRnd")},
    .successText = "成功调用查询锁信息接口",
    .integerSuccessCode = true,
    .trace = {"开始调用查询锁信息接口", "结束调用查询锁信息接口"},
    .traceHook = GetLockInfoTrace,
};

}  // namespace

// The table is built on the first call and shared afterwards. It holds the addresses of the rows
// above, which live as long as the program.
const std::vector<MethodSpec>& LockBoxMethods() {
  static const std::vector<MethodSpec> specs = {
      {220010, nullptr, &kSMB_ReadLockRes},
      {220020, nullptr, &kSMB_ReqOpenLock},
      {220030, nullptr, &kSMB_GetLockList},
      {220040, nullptr, &kSMB_GetLockInfo},
  };
  return specs;
}
