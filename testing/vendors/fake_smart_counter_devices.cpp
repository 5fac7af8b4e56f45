// Stands in for the smart counter's device functions (SCD_COMM_<brand>.dll):
// certificate and card dispenser, card readers, identity-card reader, IC card,
// passbook unit, document printer, dual camera, signature pad, lights and
// barcode reader. Every function records its arguments: integers in decimal,
// texts quoted, integers passed by address as the value they point to, output
// areas as their content at the call (so "" shows they were zeroed).
//
// Script keys beyond the common ones:
//   out=, out2=, ...  texts for the output areas in argument order
//   len=N             value stored in the length word (left untouched without it)
//   fill=1            fills every output area to its last byte (size - 1 characters and the NUL)
#include <cstring>

#include "testing/vendors/fake_vendor.h"

namespace {

using fake_vendor::FakeCall;

void Area(const FakeCall& call, char* area, std::size_t size, const char* key) {
  if (area == nullptr) return;
  if (call.Has("fill")) {
    std::memset(area, 'f', size - 1);
    area[size - 1] = '\0';
    return;
  }
  call.Out(area, size, key);
}

void Length(const FakeCall& call, int* length) {
  if (length != nullptr && call.Has("len")) *length = static_cast<int>(call.Int("len", 0));
}

}  // namespace

// ---- Certificate and card dispenser ----

FAKE_EXPORT int DS_InqSertificate(int nType, int iNumber, int cmdType, char* frontFilePath,
                                  char* backFilePath, char* sertificateInfo) {
  FakeCall call("DS_InqSertificate");
  call.Arg(nType).Arg(iNumber).Arg(cmdType).Arg(frontFilePath).Arg(backFilePath).Arg(sertificateInfo);
  int r = call.Result();
  Area(call, sertificateInfo, 1024, "out");
  return r;
}

FAKE_EXPORT int DS_EjectSertificate(int nType, int iNumber) {
  FakeCall call("DS_EjectSertificate");
  call.Arg(nType).Arg(iNumber);
  return call.Result();
}

FAKE_EXPORT int DS_CaptureSertificate(int nType, int iNumber) {
  FakeCall call("DS_CaptureSertificate");
  call.Arg(nType).Arg(iNumber);
  return call.Result();
}

FAKE_EXPORT int DS_PrintSertificate(int nType, int iNumber, char* printData) {
  FakeCall call("DS_PrintSertificate");
  call.Arg(nType).Arg(iNumber).Arg(printData);
  return call.Result();
}

FAKE_EXPORT int DS_WaitInsertSertificate(int nType) {
  FakeCall call("DS_WaitInsertSertificate");
  call.Arg(nType);
  return call.Result();
}

FAKE_EXPORT int DS_SendCardToIDC(int nNumber, char* cardType) {
  FakeCall call("DS_SendCardToIDC");
  call.Arg(nNumber).Arg(cardType);
  int r = call.Result();
  Area(call, cardType, 1024, "out");
  return r;
}

FAKE_EXPORT int DS_GetAID(char* aidData) {
  FakeCall call("DS_GetAID");
  call.Arg(aidData);
  int r = call.Result();
  Area(call, aidData, 10240, "out");
  return r;
}

FAKE_EXPORT int DS_SelectAPP(char* aid) {
  FakeCall call("DS_SelectAPP");
  call.Arg(aid);
  return call.Result();
}

FAKE_EXPORT int DS_GetValue(char* tag, char* tagData) {
  FakeCall call("DS_GetValue");
  call.Arg(tag).Arg(tagData);
  int r = call.Result();
  Area(call, tagData, 1024, "out");
  return r;
}

FAKE_EXPORT int DS_WriteScript(char* packFile55) {
  FakeCall call("DS_WriteScript");
  call.Arg(packFile55);
  return call.Result();
}

// ---- IC card ----

FAKE_EXPORT int IC_iGetInfo(int port, char* extPort, int baudRate, int timeOut, int* icType, char* aidList,
                            char* tagList, int* length, char* userInfo) {
  FakeCall call("IC_iGetInfo");
  call.Arg(port).Arg(extPort).Arg(baudRate).Arg(timeOut).ArgAt(icType).Arg(aidList).Arg(tagList).ArgAt(
      length);
  call.Arg(userInfo);
  int r = call.Result();
  Area(call, userInfo, 2048, "out");
  Length(call, length);
  return r;
}

FAKE_EXPORT int IC_iGenARQC(int port, char* extPort, int baudRate, int timeOut, int* icType, char* aidList,
                            char* txData, int* length, char* arqc, char* iccAppData) {
  FakeCall call("IC_iGenARQC");
  call.Arg(port).Arg(extPort).Arg(baudRate).Arg(timeOut).ArgAt(icType).Arg(aidList).Arg(txData).ArgAt(length);
  call.Arg(arqc).Arg(iccAppData);
  int r = call.Result();
  Area(call, arqc, 2048, "out");
  Area(call, iccAppData, 40980, "out2");
  Length(call, length);
  return r;
}

FAKE_EXPORT int IC_iGetInfo_Ins(char* icType, char* aidList, char* tagList, char* userInfo) {
  FakeCall call("IC_iGetInfo_Ins");
  call.Arg(icType).Arg(aidList).Arg(tagList).Arg(userInfo);
  int r = call.Result();
  Area(call, userInfo, 2048, "out");
  return r;
}

// ---- Card readers and identity-card reader ----

FAKE_EXPORT int CR_ReadTrack(char* track, int timeOut, int* trackLen, char* trackData) {
  FakeCall call("CR_ReadTrack");
  call.Arg(track).Arg(timeOut).ArgAt(trackLen).Arg(trackData);
  int r = call.Result();
  Area(call, trackData, 4098, "out");
  Length(call, trackLen);
  return r;
}

FAKE_EXPORT int CR_Eject(int timeOut) {
  FakeCall call("CR_Eject");
  call.Arg(timeOut);
  return call.Result();
}

FAKE_EXPORT int CR_Capture() {
  FakeCall call("CR_Capture");
  return call.Result();
}

FAKE_EXPORT int CR_ReadCard(char* trackMap, int timeOut, char* track2, char* track3) {
  FakeCall call("CR_ReadCard");
  call.Arg(trackMap).Arg(timeOut).Arg(track2).Arg(track3);
  int r = call.Result();
  Area(call, track2, 256, "out");
  Area(call, track3, 256, "out2");
  return r;
}

FAKE_EXPORT int ID_ReadTrack(char* track, int timeOut, int* trackLen, char* trackData, char* head,
                             char* front, char* back, char* both) {
  FakeCall call("ID_ReadTrack");
  call.Arg(track).Arg(timeOut).ArgAt(trackLen).Arg(trackData).Arg(head).Arg(front).Arg(back).Arg(both);
  int r = call.Result();
  Area(call, trackData, 4098, "out");
  Area(call, head, 102400, "out2");
  Area(call, front, 409600, "out3");
  Area(call, back, 409600, "out4");
  Area(call, both, 409600, "out5");
  Length(call, trackLen);
  return r;
}

FAKE_EXPORT int ID_Eject(int timeOut) {
  FakeCall call("ID_Eject");
  call.Arg(timeOut);
  return call.Result();
}

// ---- Passbook unit ----

FAKE_EXPORT int CZ_ScanData(int timeOut, int cmdType, char* frontFilePath, char* backFilePath, char* fileType,
                            char* scanData, char* track2Data, char* track3Data) {
  FakeCall call("CZ_ScanData");
  call.Arg(timeOut).Arg(cmdType).Arg(frontFilePath).Arg(backFilePath).Arg(fileType);
  call.Arg(scanData).Arg(track2Data).Arg(track3Data);
  int r = call.Result();
  Area(call, scanData, 2048, "out");
  Area(call, track2Data, 256, "out2");
  Area(call, track3Data, 256, "out3");
  return r;
}

FAKE_EXPORT int CZ_PrintRawDataStamp(int timeOut, int direction, char* filePath) {
  FakeCall call("CZ_PrintRawDataStamp");
  call.Arg(timeOut).Arg(direction).Arg(filePath);
  return call.Result();
}

FAKE_EXPORT int CZ_ControlMedia(int timeOut, char* controlMedia) {
  FakeCall call("CZ_ControlMedia");
  call.Arg(timeOut).Arg(controlMedia);
  return call.Result();
}

FAKE_EXPORT int CZ_SendPassbook(int number) {
  FakeCall call("CZ_SendPassbook");
  call.Arg(number);
  return call.Result();
}

FAKE_EXPORT int CZ_Capture(int number) {
  FakeCall call("CZ_Capture");
  call.Arg(number);
  return call.Result();
}

// ---- Document printer, camera, signature pad, lights, barcode ----

FAKE_EXPORT int LP_PrintRawDataStamp(int direction, char* filePath) {
  FakeCall call("LP_PrintRawDataStamp");
  call.Arg(direction).Arg(filePath);
  return call.Result();
}

FAKE_EXPORT int FC_DisplayEx(char* cameraNum, char* action, int hWnd, int x, int y, int width, int height,
                             char* txtData) {
  FakeCall call("FC_DisplayEx");
  call.Arg(cameraNum).Arg(action).Arg(hWnd).Arg(x).Arg(y).Arg(width).Arg(height).Arg(txtData);
  return call.Result();
}

FAKE_EXPORT int FC_TakePictureEx(char* cameraNum, char* picTxtInfo, char* picFilePath) {
  FakeCall call("FC_TakePictureEx");
  call.Arg(cameraNum).Arg(picTxtInfo).Arg(picFilePath);
  return call.Result();
}

FAKE_EXPORT int ES_DisplayEx(char* cameraNum, char* action, int hWnd, int x, int y, int width, int height,
                             char* txtData) {
  FakeCall call("ES_DisplayEx");
  call.Arg(cameraNum).Arg(action).Arg(hWnd).Arg(x).Arg(y).Arg(width).Arg(height).Arg(txtData);
  return call.Result();
}

FAKE_EXPORT int ES_GetSignature(char* cameraNum, char* picFile, char* trackFile, char* signData) {
  FakeCall call("ES_GetSignature");
  call.Arg(cameraNum).Arg(picFile).Arg(trackFile).Arg(signData);
  int r = call.Result();
  Area(call, signData, 204800, "out");
  return r;
}

FAKE_EXPORT int SI_SetLight(int timeOut, char* light, char* flashRate) {
  FakeCall call("SI_SetLight");
  call.Arg(timeOut).Arg(light).Arg(flashRate);
  return call.Result();
}

FAKE_EXPORT int BR_ReadBarcodeData(int timeOut, int* dataLen, char* data) {
  FakeCall call("BR_ReadBarcodeData");
  call.Arg(timeOut).ArgAt(dataLen).Arg(data);
  int r = call.Result();
  Area(call, data, 4098, "out");
  Length(call, dataLen);
  return r;
}
