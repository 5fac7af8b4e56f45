// Stands in for a lock-box library (SMB_COMM_<brand>.dll). Every function
// records its arguments: texts quoted, output areas as their content at the
// call (so "" shows they were zeroed). Output areas are filled from the script
// keys out, out2, out3 ... in call order, each within its area's size.
#include <cstddef>
#include <string>

#include "testing/vendors/fake_vendor.h"

namespace {

using fake_vendor::FakeCall;

std::string OutKey(std::size_t i) { return i == 0 ? "out" : "out" + std::to_string(i + 1); }

template <std::size_t N>
void FillAreas(const FakeCall& call, char* const (&areas)[N], const std::size_t (&sizes)[N]) {
  for (std::size_t i = 0; i < N; ++i) call.Out(areas[i], sizes[i], OutKey(i).c_str());
}

template <std::size_t N>
void RecordAreas(FakeCall& call, char* const (&areas)[N]) {
  for (char* a : areas) call.Arg(a);
}

}  // namespace

FAKE_EXPORT int SMB_ReadLockRes(char* srcSeqNo, char* retCode, char* lockNum, char* lockId, char* action,
                                char* result, char* userA, char* userB, char* lockRnd, char* openTime,
                                char* bat) {
  FakeCall call("SMB_ReadLockRes");
  char* const areas[] = {srcSeqNo, retCode, lockNum, lockId,   action, result,
                         userA,    userB,   lockRnd, openTime, bat};
  constexpr std::size_t sizes[] = {33, 7, 2, 65, 9, 17, 49, 49, 33, 49, 13};
  RecordAreas(call, areas);
  int r = call.Result();
  FillAreas(call, areas, sizes);
  return r;
}

FAKE_EXPORT int SMB_ReqOpenLock(const char* lockNum, const char* lockId, const char* action,
                                const char* otcCode, const char* userA, const char* userB, char* srcSeqNo,
                                char* retCode) {
  FakeCall call("SMB_ReqOpenLock");
  call.Arg(lockNum).Arg(lockId).Arg(action).Arg(otcCode).Arg(userA).Arg(userB);
  char* const areas[] = {srcSeqNo, retCode};
  constexpr std::size_t sizes[] = {132, 106};
  RecordAreas(call, areas);
  int r = call.Result();
  FillAreas(call, areas, sizes);
  return r;
}

FAKE_EXPORT int SMB_GetLockList(char* srcSeqNo, char* retCode, char* lockNum, char* lockId, char* lockLabel,
                                char* lockStatus, char* lockRssi) {
  FakeCall call("SMB_GetLockList");
  char* const areas[] = {srcSeqNo, retCode, lockNum, lockId, lockLabel, lockStatus, lockRssi};
  constexpr std::size_t sizes[] = {33, 7, 4, 1601, 1201, 1201, 301};
  RecordAreas(call, areas);
  int r = call.Result();
  FillAreas(call, areas, sizes);
  return r;
}

FAKE_EXPORT int SMB_GetLockInfo(const char* lockId, char* srcSeqNo, char* retCode, char* outLockId,
                                char* lockVer, char* hscVer, char* lockParam, char* lockBoot,
                                char* lockAppCrc, char* lockStatus, char* lockRnd) {
  FakeCall call("SMB_GetLockInfo");
  call.Arg(lockId);
  char* const areas[] = {srcSeqNo,  retCode,  outLockId,  lockVer,    hscVer,
                         lockParam, lockBoot, lockAppCrc, lockStatus, lockRnd};
  constexpr std::size_t sizes[] = {33, 7, 65, 21, 21, 41, 5, 5, 13, 9};
  RecordAreas(call, areas);
  int r = call.Result();
  FillAreas(call, areas, sizes);
  return r;
}
