// Stands in for a hardware-wallet library (HWA_COMM_<brand>.dll). Every
// function records its arguments in the order it takes them: integers in
// decimal, texts quoted, output areas as their content at the call (so ""
// shows they were zeroed). The first output is scripted with out=.
#include "testing/vendors/fake_vendor.h"

namespace {

using fake_vendor::FakeCall;

// Port, ExtPort, BaudRate, TimeOut: the head most wallet functions share.
FakeCall& Standard(FakeCall& call, int port, const char* extPort, int baudRate, int timeOut) {
  return call.Arg(port).Arg(extPort).Arg(baudRate).Arg(timeOut);
}

int ParameterCall(const char* function, int port, const char* extPort, int baudRate, int timeOut,
                  const char* parameter, char* out) {
  FakeCall call(function);
  Standard(call, port, extPort, baudRate, timeOut).Arg(parameter).Arg(out);
  int r = call.Result();
  call.Out(out, 10240);
  return r;
}

// The top-up steps take their configuration in an order of their own.
int RechargeStep(const char* function, int port, int baudRate, const char* extPort, int cardType,
                 const char* info, char* out, int timeOut) {
  FakeCall call(function);
  call.Arg(port).Arg(baudRate).Arg(extPort).Arg(cardType).Arg(info).Arg(out).Arg(timeOut);
  int r = call.Result();
  call.Out(out, 10240);
  return r;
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
  FakeCall call("HWA_GetSEID");
  Standard(call, port, extPort, baudRate, timeOut).Arg(seid);
  int r = call.Result();
  call.Out(seid, 1024);
  return r;
}

FAKE_EXPORT int HWA_GetWalletInfo(int port, char* extPort, int timeOut, int baudRate, char* info) {
  FakeCall call("HWA_GetWalletInfo");
  call.Arg(port).Arg(extPort).Arg(timeOut).Arg(baudRate).Arg(info);
  int r = call.Result();
  call.Out(info, 1024);
  return r;
}

FAKE_EXPORT int HWA_GetSign(int port, char* extPort, int baudRate, int timeOut, char* waitSignInfo,
                            char* signedInfo) {
  FakeCall call("HWA_GetSign");
  Standard(call, port, extPort, baudRate, timeOut).Arg(waitSignInfo).Arg(signedInfo);
  int r = call.Result();
  call.Out(signedInfo, 10240);
  return r;
}

FAKE_EXPORT int HWA_ExecAPDU(int port, char* extPort, int baudRate, int timeOut, int powerFlag, char* apdu,
                             char* response) {
  FakeCall call("HWA_ExecAPDU");
  Standard(call, port, extPort, baudRate, timeOut).Arg(powerFlag).Arg(apdu).Arg(response);
  int r = call.Result();
  call.Out(response, 10240);
  return r;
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
