// Stands in for a PIN pad library (PIN_COMM_<brand>.dll, PIN_FGM_CENT.dll,
// PIN_GM_CENT.dll), which also carries the counter terminal's firmware-version
// query. Every function records its arguments: integers in decimal, texts
// quoted, integers passed by address as the value they point to, output areas
// as their content at the call (so "" shows they were zeroed).
#include "testing/vendors/fake_vendor.h"

namespace {

using fake_vendor::FakeCall;

FakeCall& Head(FakeCall& call, int port, const char* extPort, int baudRate) {
  return call.Arg(port).Arg(extPort).Arg(baudRate);
}

}  // namespace

FAKE_EXPORT int PN_PromptPin(int port, const char* extPort, int baudRate, int timeOut, int mode, char* out) {
  FakeCall call("PN_PromptPin");
  Head(call, port, extPort, baudRate).Arg(timeOut).Arg(mode).Arg(out);
  int r = call.Result();
  call.Out(out, 128);
  return r;
}

FAKE_EXPORT int PN_ReadDesPin(int port, const char* extPort, int baudRate, int timeOut, int mode, char* out) {
  FakeCall call("PN_ReadDesPin");
  Head(call, port, extPort, baudRate).Arg(timeOut).Arg(mode).Arg(out);
  int r = call.Result();
  call.Out(out, 128);
  return r;
}

FAKE_EXPORT int PN_WriteDeviceId(int port, const char* extPort, int baudRate, const char* deviceId) {
  FakeCall call("PN_WriteDeviceId");
  Head(call, port, extPort, baudRate).Arg(deviceId);
  return call.Result();
}

FAKE_EXPORT int PN_ReadDeviceId(int port, const char* extPort, int baudRate, char* out) {
  FakeCall call("PN_ReadDeviceId");
  Head(call, port, extPort, baudRate).Arg(out);
  int r = call.Result();
  call.Out(out, 128);
  return r;
}

FAKE_EXPORT int PN_SetPinPadParameter(int port, const char* extPort, int baudRate, int algoType, int pinLen,
                                      int pinRule, const char* pinblock) {
  FakeCall call("PN_SetPinPadParameter");
  Head(call, port, extPort, baudRate).Arg(algoType).Arg(pinLen).Arg(pinRule).Arg(pinblock);
  return call.Result();
}

FAKE_EXPORT int PN_ObtainFactor(int port, const char* extPort, int baudRate, const char* keyType, char* out) {
  FakeCall call("PN_ObtainFactor");
  Head(call, port, extPort, baudRate).Arg(keyType).Arg(out);
  int r = call.Result();
  call.Out(out, 128);
  return r;
}

FAKE_EXPORT int PN_ObtainPublicKey(int port, const char* extPort, int baudRate, int algoType, int keyLen,
                                   char* out) {
  FakeCall call("PN_ObtainPublicKey");
  Head(call, port, extPort, baudRate).Arg(algoType).Arg(keyLen).Arg(out);
  int r = call.Result();
  call.Out(out, 2048);
  return r;
}

FAKE_EXPORT int PN_ObtainDigest(int port, const char* extPort, int baudRate, int hashAlgo, const char* source,
                                char* out) {
  FakeCall call("PN_ObtainDigest");
  Head(call, port, extPort, baudRate).Arg(hashAlgo).Arg(source).Arg(out);
  int r = call.Result();
  call.Out(out, 128);
  return r;
}

FAKE_EXPORT int PN_DownloadPinPadWK(int port, const char* extPort, int baudRate, const char* factor,
                                    const char* wkType, const char* wkData, const char* verifyKey) {
  FakeCall call("PN_DownloadPinPadWK");
  Head(call, port, extPort, baudRate).Arg(factor).Arg(wkType).Arg(wkData).Arg(verifyKey);
  return call.Result();
}

FAKE_EXPORT int PN_GetPinBlock(int port, const char* extPort, int baudRate, int timeOut, int algoType,
                               int mode, int pinType, const char* accountNo, char* factor, char* pinBlock,
                               int* pinLen) {
  FakeCall call("PN_GetPinBlock");
  Head(call, port, extPort, baudRate).Arg(timeOut).Arg(algoType).Arg(mode).Arg(pinType).Arg(accountNo);
  call.Arg(factor).Arg(pinBlock);
  call.ArgAt(pinLen);
  int r = call.Result();
  call.Out(factor, 128);
  call.Out(pinBlock, 128, "out2");
  return r;
}

// The length word holds the plain text's length; the fake sets it to the
// cipher's, which the service must not rely on.
FAKE_EXPORT int PN_GetStringBlock(int port, const char* extPort, int baudRate, int timeOut, int algoType,
                                  const char* info, char* cipher, int* length, char* factor) {
  FakeCall call("PN_GetStringBlock");
  Head(call, port, extPort, baudRate).Arg(timeOut).Arg(algoType).Arg(info).Arg(cipher);
  call.ArgAt(length);
  call.Arg(factor);
  int r = call.Result();
  call.Out(cipher, 880);
  call.Out(factor, 128, "out2");
  if (length) *length = 9999;
  return r;
}

FAKE_EXPORT int PN_GetPinBlockShowString(int port, const char* extPort, int baudRate, int timeOut,
                                         int algoType, int mode, int pinType, const char* accountNo,
                                         char* factor, char* pinBlock, int* pinLen, const char* showInfo) {
  FakeCall call("PN_GetPinBlockShowString");
  Head(call, port, extPort, baudRate).Arg(timeOut).Arg(algoType).Arg(mode).Arg(pinType).Arg(accountNo);
  call.Arg(factor).Arg(pinBlock);
  call.ArgAt(pinLen);
  call.Arg(showInfo);
  int r = call.Result();
  call.Out(factor, 128);
  call.Out(pinBlock, 128, "out2");
  return r;
}

FAKE_EXPORT int MP_GetFirmwareVersion(int port, const char* extPort, int baudRate, int timeOut, char* common,
                                      char* privateVersion) {
  FakeCall call("MP_GetFirmwareVersion");
  Head(call, port, extPort, baudRate).Arg(timeOut).Arg(common).Arg(privateVersion);
  int r = call.Result();
  call.Out(common, 50, "out", "V1.0");
  call.Out(privateVersion, 100, "out2");
  return r;
}
