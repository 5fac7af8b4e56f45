// Stands in for an IC card reader library (ICC_COMM_<brand>.dll and its _SBK
// social-security variant). Every function records its arguments: integers in
// decimal, texts quoted, integers passed by address as the value they point to,
// output areas as their content at the call (so "" shows they were zeroed).
//
// Built twice: the default declares IC_CtlScriptData with ten arguments, the
// FAKE_IC_SCRIPT_APPDATA variant with the eleventh (application data) and the
// larger script-result area of newer libraries.
#include "testing/vendors/fake_vendor.h"

namespace {

using fake_vendor::FakeCall;

FakeCall& Head(FakeCall& call, int port, const char* extPort, int baudRate, int timeOut) {
  return call.Arg(port).Arg(extPort).Arg(baudRate).Arg(timeOut);
}

}  // namespace

FAKE_EXPORT int IC_GetInfo(int port, char* extPort, int baudRate, int timeOut, int* icType, char* aidList,
                           char* tagList, int* length, char* userInfo) {
  FakeCall call("IC_GetInfo");
  Head(call, port, extPort, baudRate, timeOut);
  call.ArgAt(icType);
  call.Arg(aidList).Arg(tagList);
  call.ArgAt(length);
  call.Arg(userInfo);
  int r = call.Result();
  call.Out(userInfo, 2048);
  return r;
}

// The application-data area is 40980 bytes for 100020 and 4098 for 100060; the
// fake keeps to the smaller one.
FAKE_EXPORT int IC_GenARQC(int port, char* extPort, int baudRate, int timeOut, int* icType, char* aidList,
                           char* txData, int* length, char* arqc, char* appData) {
  FakeCall call("IC_GenARQC");
  Head(call, port, extPort, baudRate, timeOut);
  call.ArgAt(icType);
  call.Arg(aidList).Arg(txData);
  call.ArgAt(length);
  call.Arg(arqc).Arg(appData);
  int r = call.Result();
  call.Out(arqc, 2048);
  call.Out(appData, 4098, "out2");
  return r;
}

#ifndef FAKE_IC_SCRIPT_APPDATA
FAKE_EXPORT int IC_CtlScriptData(int port, char* extPort, int baudRate, int timeOut, int* icType,
                                 char* txData, char* arpc, int* length, char* tc, char* scriptResult) {
  FakeCall call("IC_CtlScriptData");
  Head(call, port, extPort, baudRate, timeOut);
  call.ArgAt(icType);
  call.Arg(txData).Arg(arpc);
  call.ArgAt(length);
  call.Arg(tc).Arg(scriptResult);
  int r = call.Result();
  call.Out(tc, 2048);
  call.Out(scriptResult, 2048, "out2");
  return r;
}
#else
FAKE_EXPORT int IC_CtlScriptData(int port, char* extPort, int baudRate, int timeOut, int* icType,
                                 char* txData, char* arpc, int* length, char* tc, char* scriptResult,
                                 char* iccAppData) {
  FakeCall call("IC_CtlScriptData");
  Head(call, port, extPort, baudRate, timeOut);
  call.ArgAt(icType);
  call.Arg(txData).Arg(arpc);
  call.ArgAt(length);
  call.Arg(tc).Arg(scriptResult).Arg(iccAppData);
  int r = call.Result();
  call.Out(tc, 2048);
  call.Out(scriptResult, 20480, "out2");
  return r;
}
#endif

FAKE_EXPORT int IC_GetTranDeta(int port, char* extPort, int baudRate, int timeOut, int* icType, char* aidList,
                               int* length, char* detail) {
  FakeCall call("IC_GetTranDeta");
  Head(call, port, extPort, baudRate, timeOut);
  call.ArgAt(icType);
  call.Arg(aidList);
  call.ArgAt(length);
  call.Arg(detail);
  int r = call.Result();
  call.Out(detail, 10240);
  return r;
}

FAKE_EXPORT int IC_GetBasicInfoStep1(int port, char* extPort, int baudRate, int timeOut, int* icType,
                                     char* outInfo) {
  FakeCall call("IC_GetBasicInfoStep1");
  Head(call, port, extPort, baudRate, timeOut);
  call.ArgAt(icType);
  call.Arg(outInfo);
  int r = call.Result();
  call.Out(outInfo, 2048);
  return r;
}

FAKE_EXPORT int IC_GetBasicInfoStep2(int port, char* extPort, int baudRate, int timeOut, char* key,
                                     char* outInfo) {
  FakeCall call("IC_GetBasicInfoStep2");
  Head(call, port, extPort, baudRate, timeOut).Arg(key).Arg(outInfo);
  int r = call.Result();
  call.Out(outInfo, 2048);
  return r;
}

FAKE_EXPORT int IC_OpenPort(int port, char* extPort, int baudRate, int timeOut) {
  FakeCall call("IC_OpenPort");
  Head(call, port, extPort, baudRate, timeOut);
  return call.Result();
}

FAKE_EXPORT int IC_ClosePort(int port, char* extPort, int baudRate, int timeOut) {
  FakeCall call("IC_ClosePort");
  Head(call, port, extPort, baudRate, timeOut);
  return call.Result();
}

FAKE_EXPORT int IC_PowerOn(int port, char* extPort, int baudRate, int timeOut, int cardType, int psamNo,
                           char* atr) {
  FakeCall call("IC_PowerOn");
  Head(call, port, extPort, baudRate, timeOut).Arg(cardType).Arg(psamNo).Arg(atr);
  int r = call.Result();
  call.Out(atr, 1024);
  return r;
}

FAKE_EXPORT int IC_PowerOff(int port, char* extPort, int baudRate, int timeOut, int cardType, int psamNo) {
  FakeCall call("IC_PowerOff");
  Head(call, port, extPort, baudRate, timeOut).Arg(cardType).Arg(psamNo);
  return call.Result();
}

FAKE_EXPORT int IC_SendAPDU(int port, char* extPort, int baudRate, int timeOut, int cardType, int psamNo,
                            char* apdu, char* rpdu) {
  FakeCall call("IC_SendAPDU");
  Head(call, port, extPort, baudRate, timeOut).Arg(cardType).Arg(psamNo).Arg(apdu).Arg(rpdu);
  int r = call.Result();
  call.Out(rpdu, 2048);
  return r;
}

FAKE_EXPORT int IC_GetCardInfoStep1(int port, char* extPort, int baudRate, int timeOut, int* icType,
                                    char* cardInfo, char* fileAddr, char* outInfo) {
  FakeCall call("IC_GetCardInfoStep1");
  Head(call, port, extPort, baudRate, timeOut);
  call.ArgAt(icType);
  call.Arg(cardInfo).Arg(fileAddr).Arg(outInfo);
  int r = call.Result();
  call.Out(outInfo, 2048);
  return r;
}

FAKE_EXPORT int IC_GetCardInfoStep2(int port, char* extPort, int baudRate, int timeOut, char* key,
                                    char* outInfo) {
  FakeCall call("IC_GetCardInfoStep2");
  Head(call, port, extPort, baudRate, timeOut).Arg(key).Arg(outInfo);
  int r = call.Result();
  call.Out(outInfo, 2048);
  return r;
}

FAKE_EXPORT int IC_M1ActiveCard(int port, char* extPort, int baudRate, int timeOut, char* cardType,
                                char* uid) {
  FakeCall call("IC_M1ActiveCard");
  Head(call, port, extPort, baudRate, timeOut).Arg(cardType).Arg(uid);
  int r = call.Result();
  call.Out(cardType, 1024);
  call.Out(uid, 50, "out2");
  return r;
}

// Key type and key arrive as bytes ended by a NUL; recorded up to that NUL.
FAKE_EXPORT int IC_M1CheckCardPin(int port, char* extPort, int baudRate, int timeOut, int sectorNo,
                                  unsigned char* keyType, unsigned char* key) {
  FakeCall call("IC_M1CheckCardPin");
  Head(call, port, extPort, baudRate, timeOut)
      .Arg(sectorNo)
      .Arg(reinterpret_cast<const char*>(keyType))
      .Arg(reinterpret_cast<const char*>(key));
  return call.Result();
}

FAKE_EXPORT int IC_M1ReadCard(int port, char* extPort, int baudRate, int timeOut, int blockNo, char* data) {
  FakeCall call("IC_M1ReadCard");
  Head(call, port, extPort, baudRate, timeOut).Arg(blockNo).Arg(data);
  int r = call.Result();
  call.Out(data, 10240);
  return r;
}

FAKE_EXPORT int IC_M1WriteCard(int port, char* extPort, int baudRate, int timeOut, int blockNo,
                               unsigned char* data) {
  FakeCall call("IC_M1WriteCard");
  Head(call, port, extPort, baudRate, timeOut).Arg(blockNo).Arg(reinterpret_cast<const char*>(data));
  return call.Result();
}

FAKE_EXPORT int IC_M1PowerOff(int port, char* extPort, int baudRate, int timeOut) {
  FakeCall call("IC_M1PowerOff");
  Head(call, port, extPort, baudRate, timeOut);
  return call.Result();
}

FAKE_EXPORT int IC_GetZzhHardWalletInfo(int port, char* extPort, int baudRate, int timeOut, char* contextId,
                                        char* transMode, char* aid) {
  FakeCall call("IC_GetZzhHardWalletInfo");
  Head(call, port, extPort, baudRate, timeOut).Arg(contextId).Arg(transMode).Arg(aid);
  int r = call.Result();
  call.Out(contextId, 2048);
  call.Out(transMode, 2048, "out2");
  call.Out(aid, 2048, "out3");
  return r;
}
