// Stands in for an IC card reader library (ICC_COMM_<brand>.dll and its _SBK
// social-security variant). Every function records its arguments: integers in
// decimal, texts quoted, integers passed by address as the value they point to,
// output areas as their content at the call (so "" shows they were zeroed).
//
// Built twice: the default declares IC_CtlScriptData with ten arguments, the
// FAKE_IC_SCRIPT_APPDATA variant with the eleventh (application data) and the
// larger script-result area of newer libraries.
#include "testing/vendors/fake_vendor.h"

using fake_vendor::FakeCall;

FAKE_EXPORT int IC_GetInfo(int port, char* extPort, int baudRate, int timeOut, int* icType, char* aidList,
                           char* tagList, int* length, char* userInfo) {
  return FakeCall("IC_GetInfo")
      .Args(port, extPort, baudRate, timeOut, icType, aidList, tagList, length, userInfo)
      .Answer({{userInfo, 2048}});
}

// The application-data area is 40980 bytes for 100020 and 4098 for 100060; the
// fake keeps to the smaller one.
FAKE_EXPORT int IC_GenARQC(int port, char* extPort, int baudRate, int timeOut, int* icType, char* aidList,
                           char* txData, int* length, char* arqc, char* appData) {
  return FakeCall("IC_GenARQC")
      .Args(port, extPort, baudRate, timeOut, icType, aidList, txData, length, arqc, appData)
      .Answer({{arqc, 2048}, {appData, 4098}});
}

#ifndef FAKE_IC_SCRIPT_APPDATA
FAKE_EXPORT int IC_CtlScriptData(int port, char* extPort, int baudRate, int timeOut, int* icType,
                                 char* txData, char* arpc, int* length, char* tc, char* scriptResult) {
  return FakeCall("IC_CtlScriptData")
      .Args(port, extPort, baudRate, timeOut, icType, txData, arpc, length, tc, scriptResult)
      .Answer({{tc, 2048}, {scriptResult, 2048}});
}
#else
FAKE_EXPORT int IC_CtlScriptData(int port, char* extPort, int baudRate, int timeOut, int* icType,
                                 char* txData, char* arpc, int* length, char* tc, char* scriptResult,
                                 char* iccAppData) {
  return FakeCall("IC_CtlScriptData")
      .Args(port, extPort, baudRate, timeOut, icType, txData, arpc, length, tc, scriptResult, iccAppData)
      .Answer({{tc, 2048}, {scriptResult, 20480}});
}
#endif

FAKE_EXPORT int IC_GetTranDeta(int port, char* extPort, int baudRate, int timeOut, int* icType, char* aidList,
                               int* length, char* detail) {
  return FakeCall("IC_GetTranDeta")
      .Args(port, extPort, baudRate, timeOut, icType, aidList, length, detail)
      .Answer({{detail, 10240}});
}

FAKE_EXPORT int IC_GetBasicInfoStep1(int port, char* extPort, int baudRate, int timeOut, int* icType,
                                     char* outInfo) {
  return FakeCall("IC_GetBasicInfoStep1")
      .Args(port, extPort, baudRate, timeOut, icType, outInfo)
      .Answer({{outInfo, 2048}});
}

FAKE_EXPORT int IC_GetBasicInfoStep2(int port, char* extPort, int baudRate, int timeOut, char* key,
                                     char* outInfo) {
  return FakeCall("IC_GetBasicInfoStep2")
      .Args(port, extPort, baudRate, timeOut, key, outInfo)
      .Answer({{outInfo, 2048}});
}

FAKE_EXPORT int IC_OpenPort(int port, char* extPort, int baudRate, int timeOut) {
  return FakeCall("IC_OpenPort").Args(port, extPort, baudRate, timeOut).Result();
}

FAKE_EXPORT int IC_ClosePort(int port, char* extPort, int baudRate, int timeOut) {
  return FakeCall("IC_ClosePort").Args(port, extPort, baudRate, timeOut).Result();
}

FAKE_EXPORT int IC_PowerOn(int port, char* extPort, int baudRate, int timeOut, int cardType, int psamNo,
                           char* atr) {
  return FakeCall("IC_PowerOn")
      .Args(port, extPort, baudRate, timeOut, cardType, psamNo, atr)
      .Answer({{atr, 1024}});
}

FAKE_EXPORT int IC_PowerOff(int port, char* extPort, int baudRate, int timeOut, int cardType, int psamNo) {
  return FakeCall("IC_PowerOff").Args(port, extPort, baudRate, timeOut, cardType, psamNo).Result();
}

FAKE_EXPORT int IC_SendAPDU(int port, char* extPort, int baudRate, int timeOut, int cardType, int psamNo,
                            char* apdu, char* rpdu) {
  return FakeCall("IC_SendAPDU")
      .Args(port, extPort, baudRate, timeOut, cardType, psamNo, apdu, rpdu)
      .Answer({{rpdu, 2048}});
}

FAKE_EXPORT int IC_GetCardInfoStep1(int port, char* extPort, int baudRate, int timeOut, int* icType,
                                    char* cardInfo, char* fileAddr, char* outInfo) {
  return FakeCall("IC_GetCardInfoStep1")
      .Args(port, extPort, baudRate, timeOut, icType, cardInfo, fileAddr, outInfo)
      .Answer({{outInfo, 2048}});
}

FAKE_EXPORT int IC_GetCardInfoStep2(int port, char* extPort, int baudRate, int timeOut, char* key,
                                    char* outInfo) {
  return FakeCall("IC_GetCardInfoStep2")
      .Args(port, extPort, baudRate, timeOut, key, outInfo)
      .Answer({{outInfo, 2048}});
}

FAKE_EXPORT int IC_M1ActiveCard(int port, char* extPort, int baudRate, int timeOut, char* cardType,
                                char* uid) {
  return FakeCall("IC_M1ActiveCard")
      .Args(port, extPort, baudRate, timeOut, cardType, uid)
      .Answer({{cardType, 1024}, {uid, 50}});
}

// Key type and key arrive as bytes ended by a NUL; recorded up to that NUL.
FAKE_EXPORT int IC_M1CheckCardPin(int port, char* extPort, int baudRate, int timeOut, int sectorNo,
                                  unsigned char* keyType, unsigned char* key) {
  return FakeCall("IC_M1CheckCardPin")
      .Args(port, extPort, baudRate, timeOut, sectorNo, keyType, key)
      .Result();
}

FAKE_EXPORT int IC_M1ReadCard(int port, char* extPort, int baudRate, int timeOut, int blockNo, char* data) {
  return FakeCall("IC_M1ReadCard")
      .Args(port, extPort, baudRate, timeOut, blockNo, data)
      .Answer({{data, 10240}});
}

FAKE_EXPORT int IC_M1WriteCard(int port, char* extPort, int baudRate, int timeOut, int blockNo,
                               unsigned char* data) {
  return FakeCall("IC_M1WriteCard").Args(port, extPort, baudRate, timeOut, blockNo, data).Result();
}

FAKE_EXPORT int IC_M1PowerOff(int port, char* extPort, int baudRate, int timeOut) {
  return FakeCall("IC_M1PowerOff").Args(port, extPort, baudRate, timeOut).Result();
}

FAKE_EXPORT int IC_GetZzhHardWalletInfo(int port, char* extPort, int baudRate, int timeOut, char* contextId,
                                        char* transMode, char* aid) {
  return FakeCall("IC_GetZzhHardWalletInfo")
      .Args(port, extPort, baudRate, timeOut, contextId, transMode, aid)
      .Answer({{contextId, 2048}, {transMode, 2048}, {aid, 2048}});
}
