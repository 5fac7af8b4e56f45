// Stands in for a PIN pad library (PIN_COMM_<brand>.dll, PIN_FGM_CENT.dll,
// PIN_GM_CENT.dll), which also carries the counter terminal's firmware-version
// query (fake_mp_firmware.cpp). Every function records its arguments: integers
// in decimal, texts quoted, integers passed by address as the value they point
// to, output areas as their content at the call (so "" shows they were zeroed).
#include "testing/vendors/fake_vendor.h"

using fake_vendor::FakeCall;

FAKE_EXPORT int PN_PromptPin(int port, const char* extPort, int baudRate, int timeOut, int mode, char* out) {
  return FakeCall("PN_PromptPin").Args(port, extPort, baudRate, timeOut, mode, out).Answer({{out, 128}});
}

FAKE_EXPORT int PN_ReadDesPin(int port, const char* extPort, int baudRate, int timeOut, int mode, char* out) {
  return FakeCall("PN_ReadDesPin").Args(port, extPort, baudRate, timeOut, mode, out).Answer({{out, 128}});
}

FAKE_EXPORT int PN_WriteDeviceId(int port, const char* extPort, int baudRate, const char* deviceId) {
  return FakeCall("PN_WriteDeviceId").Args(port, extPort, baudRate, deviceId).Result();
}

FAKE_EXPORT int PN_ReadDeviceId(int port, const char* extPort, int baudRate, char* out) {
  return FakeCall("PN_ReadDeviceId").Args(port, extPort, baudRate, out).Answer({{out, 128}});
}

FAKE_EXPORT int PN_SetPinPadParameter(int port, const char* extPort, int baudRate, int algoType, int pinLen,
                                      int pinRule, const char* pinblock) {
  return FakeCall("PN_SetPinPadParameter")
      .Args(port, extPort, baudRate, algoType, pinLen, pinRule, pinblock)
      .Result();
}

FAKE_EXPORT int PN_ObtainFactor(int port, const char* extPort, int baudRate, const char* keyType, char* out) {
  return FakeCall("PN_ObtainFactor").Args(port, extPort, baudRate, keyType, out).Answer({{out, 128}});
}

FAKE_EXPORT int PN_ObtainPublicKey(int port, const char* extPort, int baudRate, int algoType, int keyLen,
                                   char* out) {
  return FakeCall("PN_ObtainPublicKey")
      .Args(port, extPort, baudRate, algoType, keyLen, out)
      .Answer({{out, 2048}});
}

FAKE_EXPORT int PN_ObtainDigest(int port, const char* extPort, int baudRate, int hashAlgo, const char* source,
                                char* out) {
  return FakeCall("PN_ObtainDigest")
      .Args(port, extPort, baudRate, hashAlgo, source, out)
      .Answer({{out, 128}});
}

FAKE_EXPORT int PN_DownloadPinPadWK(int port, const char* extPort, int baudRate, const char* factor,
                                    const char* wkType, const char* wkData, const char* verifyKey) {
  return FakeCall("PN_DownloadPinPadWK")
      .Args(port, extPort, baudRate, factor, wkType, wkData, verifyKey)
      .Result();
}

FAKE_EXPORT int PN_GetPinBlock(int port, const char* extPort, int baudRate, int timeOut, int algoType,
                               int mode, int pinType, const char* accountNo, char* factor, char* pinBlock,
                               int* pinLen) {
  return FakeCall("PN_GetPinBlock")
      .Args(port, extPort, baudRate, timeOut, algoType, mode, pinType, accountNo, factor, pinBlock, pinLen)
      .Answer({{factor, 128}, {pinBlock, 128}});
}

// The length word holds the plain text's length; the fake sets it to the
// cipher's, which the service must not rely on.
FAKE_EXPORT int PN_GetStringBlock(int port, const char* extPort, int baudRate, int timeOut, int algoType,
                                  const char* info, char* cipher, int* length, char* factor) {
  int r = FakeCall("PN_GetStringBlock")
              .Args(port, extPort, baudRate, timeOut, algoType, info, cipher, length, factor)
              .Answer({{cipher, 880}, {factor, 128}});
  if (length) *length = 9999;
  return r;
}

FAKE_EXPORT int PN_GetPinBlockShowString(int port, const char* extPort, int baudRate, int timeOut,
                                         int algoType, int mode, int pinType, const char* accountNo,
                                         char* factor, char* pinBlock, int* pinLen, const char* showInfo) {
  return FakeCall("PN_GetPinBlockShowString")
      .Args(port, extPort, baudRate, timeOut, algoType, mode, pinType, accountNo, factor, pinBlock, pinLen,
            showInfo)
      .Answer({{factor, 128}, {pinBlock, 128}});
}
