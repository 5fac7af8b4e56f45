// Stands in for a lock-box library (SMB_COMM_<brand>.dll). Every function
// records its arguments: texts quoted, output areas as their content at the
// call (so "" shows they were zeroed). Output areas are filled from the script
// keys out, out2, out3 ... in call order, each within its area's size.
#include "testing/vendors/fake_vendor.h"

using fake_vendor::FakeCall;

// All eleven parameters are output areas, so the script keys run from out for srcSeqNo to out11
// for bat.
FAKE_EXPORT int SMB_ReadLockRes(char* srcSeqNo, char* retCode, char* lockNum, char* lockId, char* action,
                                char* result, char* userA, char* userB, char* lockRnd, char* openTime,
                                char* bat) {
  // Args has to run before Answer, or the record would show the scripted texts in place of what
  // the caller left in the areas. The order of the list sets each area's key, so moving an entry
  // changes what existing scripts fill.
  return FakeCall("SMB_ReadLockRes")
      .Args(srcSeqNo, retCode, lockNum, lockId, action, result, userA, userB, lockRnd, openTime, bat)
      .Answer({{srcSeqNo, 33},
               {retCode, 7},
               {lockNum, 2},
               {lockId, 65},
               {action, 9},
               {result, 17},
               {userA, 49},
               {userB, 49},
               {lockRnd, 33},
               {openTime, 49},
               {bat, 13}});
}

FAKE_EXPORT int SMB_ReqOpenLock(const char* lockNum, const char* lockId, const char* action,
                                const char* otcCode, const char* userA, const char* userB, char* srcSeqNo,
                                char* retCode) {
  // The six inputs take no script key: out goes to srcSeqNo and out2 to retCode. Their sizes, 132
  // and 106, differ from the 33 and 7 of the other calls here.
  return FakeCall("SMB_ReqOpenLock")
      .Args(lockNum, lockId, action, otcCode, userA, userB, srcSeqNo, retCode)
      .Answer({{srcSeqNo, 132}, {retCode, 106}});
}

FAKE_EXPORT int SMB_GetLockList(char* srcSeqNo, char* retCode, char* lockNum, char* lockId, char* lockLabel,
                                char* lockStatus, char* lockRssi) {
  // lockNum has 4 bytes here but 2 in SMB_ReadLockRes, so a size cannot be carried over by
  // parameter name.
  return FakeCall("SMB_GetLockList")
      .Args(srcSeqNo, retCode, lockNum, lockId, lockLabel, lockStatus, lockRssi)
      .Answer({{srcSeqNo, 33},
               {retCode, 7},
               {lockNum, 4},
               {lockId, 1601},
               {lockLabel, 1201},
               {lockStatus, 1201},
               {lockRssi, 301}});
}

FAKE_EXPORT int SMB_GetLockInfo(const char* lockId, char* srcSeqNo, char* retCode, char* outLockId,
                                char* lockVer, char* hscVer, char* lockParam, char* lockBoot,
                                char* lockAppCrc, char* lockStatus, char* lockRnd) {
  // lockId is an input without a key; outLockId is a separate area filled from out3, and lockRnd
  // comes last as out10.
  return FakeCall("SMB_GetLockInfo")
      .Args(lockId, srcSeqNo, retCode, outLockId, lockVer, hscVer, lockParam, lockBoot, lockAppCrc,
            lockStatus, lockRnd)
      .Answer({{srcSeqNo, 33},
               {retCode, 7},
               {outLockId, 65},
               {lockVer, 21},
               {hscVer, 21},
               {lockParam, 41},
               {lockBoot, 5},
               {lockAppCrc, 5},
               {lockStatus, 13},
               {lockRnd, 9}});
}
