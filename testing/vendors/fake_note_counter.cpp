// Stands in for a note counter or sorter library (DCJ_COMM_<brand>.dll,
// QFJ_COMM_<brand>.dll): both export the same DCJ_ functions. Every function
// records its arguments: integers in decimal, texts quoted, output areas as
// their content at the call (so "" shows they were zeroed).
//
// The identifier area is 128 bytes for the note counter and 32 for the sorter;
// installed under a name starting with "QFJ" the fake writes within 32.
#include <algorithm>
#include <cstddef>
#include <string>

#include "testing/vendors/fake_vendor.h"

namespace {

using fake_vendor::FakeCall;

bool SorterBuild() { return fake_vendor::SelfName().rfind("QFJ", 0) == 0; }

}  // namespace

FAKE_EXPORT int DCJ_SettingID(int port, const char* extPort, int baudRate, int timeOut, const char* machineIp,
                              char* settingId) {
  return FakeCall("DCJ_SettingID")
      .Args(port, extPort, baudRate, timeOut, machineIp, settingId)
      .Answer({{settingId, SorterBuild() ? 32u : 128u}});
}

FAKE_EXPORT int DCJ_Start(int port, const char* extPort, int baudRate, int timeOut, const char* machineIp,
                          int startFlag) {
  return FakeCall("DCJ_Start").Args(port, extPort, baudRate, timeOut, machineIp, startFlag).Result();
}

FAKE_EXPORT int DCJ_Reset(int port, const char* extPort, int baudRate, int timeOut, const char* machineIp) {
  return FakeCall("DCJ_Reset").Args(port, extPort, baudRate, timeOut, machineIp).Result();
}

FAKE_EXPORT int DCJ_GetCashInfo(int port, const char* extPort, int baudRate, int timeOut,
                                const char* machineIp, char* realCashList, char* cashCount, char* cashSumAmt,
                                char* gzhInfo) {
  FakeCall call("DCJ_GetCashInfo");
  call.Args(port, extPort, baudRate, timeOut, machineIp, realCashList, cashCount, cashSumAmt, gzhInfo);
  int r = call.Answer({{realCashList, 2048}, {cashCount, 2048}, {cashSumAmt, 2048}});
  // fill4=N writes N serial-number characters, for answers too long to script.
  if (call.Has("fill4")) {
    const long n = std::clamp(call.Int("fill4", 0), 0L, 524288L);
    call.Out(gzhInfo, 524288, "out4", std::string(static_cast<std::size_t>(n), 'G').c_str());
  } else {
    call.Out(gzhInfo, 524288, "out4");
  }
  return r;
}

FAKE_EXPORT int DCJ_UploadGzhFiles(int port, const char* extPort, int baudRate, int timeOut,
                                   const char* machineIp, char* uploadStatus, char* fileNames) {
  return FakeCall("DCJ_UploadGzhFiles")
      .Args(port, extPort, baudRate, timeOut, machineIp, uploadStatus, fileNames)
      .Answer({{uploadStatus, 5}, {fileNames, 12288}});
}
