// Stands in for a hardware-wallet library (HWA_COMM_<brand>.dll). Every
// function records its arguments in the order it takes them: integers in
// decimal, texts quoted, output areas as their content at the call (so ""
// shows they were zeroed). The first output is scripted with out=.
#include "testing/vendors/fake_vendor.h"

namespace {

using fake_vendor::FakeCall;

// Port, ExtPort, BaudRate, TimeOut, then a parameter text and an output area.
int ParameterCall(const char* function, int port, const char* extPort, int baudRate, int timeOut,
                  const char* parameter, char* out) {
  return FakeCall(function).Args(port, extPort, baudRate, timeOut, parameter, out).Answer({{out, 10240}});
}

// The top-up steps take their configuration in an order of their own.
int RechargeStep(const char* function, int port, int baudRate, const char* extPort, int cardType,
                 const char* info, char* out, int timeOut) {
  return FakeCall(function)
      .Args(port, baudRate, extPort, cardType, info, out, timeOut)
      .Answer({{out, 10240}});
}

}  // namespace

FAKE_EXPORT int HWA_OpenInit(int port, char* extPort, int baudRate, int timeOut, char* parameter, char* out) {
  return ParameterCall("HWA_OpenInit", port, extPort, baudRate, timeOut, parameter, out);
}

FAKE_EXPORT int HWA_RechargeInit(int port, char* extPort, int baudRate, int timeOut, char* parameter,
                                 char* out) {
  return ParameterCall("HWA_RechargeInit", port, extPort, baudRate, timeOut, parameter, out);
}

FAKE_EXPORT int HWA_RechargeStart(int port, int baudRate, char* extPort, int cardType, char* startInfo,
                                  char* out, int timeOut) {
  return RechargeStep("HWA_RechargeStart", port, baudRate, extPort, cardType, startInfo, out, timeOut);
}

FAKE_EXPORT int HWA_RechargeOver(int port, int baudRate, char* extPort, int cardType, char* overInfo,
                                 char* out, int timeOut) {
  return RechargeStep("HWA_RechargeOver", port, baudRate, extPort, cardType, overInfo, out, timeOut);
}

FAKE_EXPORT int HWA_GetSEID(int port, char* extPort, int baudRate, int timeOut, char* seid) {
  return FakeCall("HWA_GetSEID").Args(port, extPort, baudRate, timeOut, seid).Answer({{seid, 1024}});
}

FAKE_EXPORT int HWA_GetWalletInfo(int port, char* extPort, int timeOut, int baudRate, char* info) {
  return FakeCall("HWA_GetWalletInfo").Args(port, extPort, timeOut, baudRate, info).Answer({{info, 1024}});
}

FAKE_EXPORT int HWA_GetSign(int port, char* extPort, int baudRate, int timeOut, char* waitSignInfo,
                            char* signedInfo) {
  return FakeCall("HWA_GetSign")
      .Args(port, extPort, baudRate, timeOut, waitSignInfo, signedInfo)
      .Answer({{signedInfo, 10240}});
}

FAKE_EXPORT int HWA_ExecAPDU(int port, char* extPort, int baudRate, int timeOut, int powerFlag, char* apdu,
                             char* response) {
  return FakeCall("HWA_ExecAPDU")
      .Args(port, extPort, baudRate, timeOut, powerFlag, apdu, response)
      .Answer({{response, 10240}});
}

FAKE_EXPORT int HWA_CancelInit(int port, char* extPort, int baudRate, int timeOut, char* parameter,
                               char* out) {
  return ParameterCall("HWA_CancelInit", port, extPort, baudRate, timeOut, parameter, out);
}

FAKE_EXPORT int HWA_DrawInit(int port, char* extPort, int baudRate, int timeOut, char* parameter, char* out) {
  return ParameterCall("HWA_DrawInit", port, extPort, baudRate, timeOut, parameter, out);
}

FAKE_EXPORT int HWA_SyncInit(int port, char* extPort, int baudRate, int timeOut, char* parameter, char* out) {
  return ParameterCall("HWA_SyncInit", port, extPort, baudRate, timeOut, parameter, out);
}
