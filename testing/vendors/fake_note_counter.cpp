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

FakeCall& Head(FakeCall& call, int port, const char* extPort, int baudRate, int timeOut,
               const char* machineIp) {
  return call.Arg(port).Arg(extPort).Arg(baudRate).Arg(timeOut).Arg(machineIp);
}

bool SorterBuild() { return fake_vendor::SelfName().rfind("QFJ", 0) == 0; }

}  // namespace

FAKE_EXPORT int DCJ_SettingID(int port, const char* extPort, int baudRate, int timeOut, const char* machineIp,
                              char* settingId) {
  FakeCall call("DCJ_SettingID");
  Head(call, port, extPort, baudRate, timeOut, machineIp).Arg(settingId);
  int r = call.Result();
  call.Out(settingId, SorterBuild() ? 32 : 128);
  return r;
}

FAKE_EXPORT int DCJ_Start(int port, const char* extPort, int baudRate, int timeOut, const char* machineIp,
                          int startFlag) {
  FakeCall call("DCJ_Start");
  Head(call, port, extPort, baudRate, timeOut, machineIp).Arg(startFlag);
  return call.Result();
}

FAKE_EXPORT int DCJ_Reset(int port, const char* extPort, int baudRate, int timeOut, const char* machineIp) {
  FakeCall call("DCJ_Reset");
  Head(call, port, extPort, baudRate, timeOut, machineIp);
  return call.Result();
}

FAKE_EXPORT int DCJ_GetCashInfo(int port, const char* extPort, int baudRate, int timeOut,
                                const char* machineIp, char* realCashList, char* cashCount, char* cashSumAmt,
                                char* gzhInfo) {
  FakeCall call("DCJ_GetCashInfo");
  Head(call, port, extPort, baudRate, timeOut, machineIp)
      .Arg(realCashList)
      .Arg(cashCount)
      .Arg(cashSumAmt)
      .Arg(gzhInfo);
  int r = call.Result();
  call.Out(realCashList, 2048);
  call.Out(cashCount, 2048, "out2");
  call.Out(cashSumAmt, 2048, "out3");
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
  FakeCall call("DCJ_UploadGzhFiles");
  Head(call, port, extPort, baudRate, timeOut, machineIp).Arg(uploadStatus).Arg(fileNames);
  int r = call.Result();
  call.Out(uploadStatus, 5);
  call.Out(fileNames, 12288, "out2");
  return r;
}
