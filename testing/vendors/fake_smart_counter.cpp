// Stands in for the smart counter's library (SCD_COMM_<brand>.dll): its platform
// and box functions, the cash dispenser and the cash-in module. Every function
// records its arguments: integers in decimal, texts quoted, integers passed by
// address as the value they point to, output areas as their content at the call
// (so "" shows they were zeroed).
//
// Script keys beyond the common ones:
//   len=N          stored into the length word of a function that has one
//   fill=C         every output area filled with C up to its stated size less its NUL
//   fill_json=1    every output area filled with a JSON array text ["jj..."] of that length
#include <cstring>

#include "testing/vendors/fake_vendor.h"

namespace {

using fake_vendor::FakeCall;

// The n-th output area ("out", "out2", ...) of a function, `size` bytes as the
// service promises.
void Output(const FakeCall& call, char* buffer, std::size_t size, int n = 1) {
  if (buffer == nullptr || size < 3) return;
  if (call.Has("fill")) {
    std::memset(buffer, call.Text("fill").empty() ? 'x' : call.Text("fill")[0], size - 1);
    buffer[size - 1] = '\0';
    return;
  }
  if (call.Has("fill_json")) {
    if (size < 5) return;
    std::memset(buffer, 'j', size - 1);
    std::memcpy(buffer, "[\"", 2);
    std::memcpy(buffer + size - 3, "\"]", 2);
    buffer[size - 1] = '\0';
    return;
  }
  std::string key = n == 1 ? "out" : "out" + std::to_string(n);
  call.Out(buffer, size, key.c_str());
}

void Length(const FakeCall& call, int* word) {
  if (word != nullptr && call.Has("len")) *word = static_cast<int>(call.Int("len", 0));
}

}  // namespace

FAKE_EXPORT int PB_Open(const char* devicesList) {
  FakeCall call("PB_Open");
  call.Arg(devicesList);
  return call.Result();
}

FAKE_EXPORT int PB_Reset(const char* devicesList) {
  FakeCall call("PB_Reset");
  call.Arg(devicesList);
  return call.Result();
}

FAKE_EXPORT int PB_GetBoxInfo(char* amounts, char* boxList, char* denominationList) {
  FakeCall call("PB_GetBoxInfo");
  call.Arg(amounts).Arg(boxList).Arg(denominationList);
  int r = call.Result();
  Output(call, amounts, 128);
  Output(call, boxList, 128, 2);
  Output(call, denominationList, 128, 3);
  return r;
}

FAKE_EXPORT int PB_GetBoxList(int cashType, char* boxList) {
  FakeCall call("PB_GetBoxList");
  call.Arg(cashType).Arg(boxList);
  int r = call.Result();
  Output(call, boxList, 128);
  return r;
}

FAKE_EXPORT int PB_AddCash(int cashType, const char* amounts, const char* boxList) {
  FakeCall call("PB_AddCash");
  call.Arg(cashType).Arg(amounts).Arg(boxList);
  return call.Result();
}

FAKE_EXPORT int PB_CleanCash(int clearType, const char* boxId, char* amounts, char* boxList) {
  FakeCall call("PB_CleanCash");
  call.Arg(clearType).Arg(boxId).Arg(amounts).Arg(boxList);
  int r = call.Result();
  Output(call, amounts, 128);
  Output(call, boxList, 128, 2);
  return r;
}

FAKE_EXPORT int PB_GetDeviceStatus(char* devicesStatus, const char* devicesList) {
  FakeCall call("PB_GetDeviceStatus");
  call.Arg(devicesStatus).Arg(devicesList);
  int r = call.Result();
  Output(call, devicesStatus, 512);
  return r;
}

FAKE_EXPORT int PB_AddSertificate(int type, const char* shieldUnitsInfo) {
  FakeCall call("PB_AddSertificate");
  call.Arg(type).Arg(shieldUnitsInfo);
  return call.Result();
}

FAKE_EXPORT int PB_ClearSertificate(int type) {
  FakeCall call("PB_ClearSertificate");
  call.Arg(type);
  return call.Result();
}

FAKE_EXPORT int PB_GetSertificateBoxInfo(int type, char* boxInfo) {
  FakeCall call("PB_GetSertificateBoxInfo");
  call.Arg(type).Arg(boxInfo);
  int r = call.Result();
  Output(call, boxInfo, 10240);
  return r;
}

FAKE_EXPORT int PB_GetInitializeState() {
  FakeCall call("PB_GetInitializeState");
  return call.Result();
}

FAKE_EXPORT int PB_CancelInsert(const char* devicesStatus) {
  FakeCall call("PB_CancelInsert");
  call.Arg(devicesStatus);
  return call.Result();
}

FAKE_EXPORT int PB_AllGetBoxList(int cashType, char* boxList1, char* boxList2) {
  FakeCall call("PB_AllGetBoxList");
  call.Arg(cashType).Arg(boxList1).Arg(boxList2);
  int r = call.Result();
  Output(call, boxList1, 1024);
  Output(call, boxList2, 1024, 2);
  return r;
}

FAKE_EXPORT int PB_AllAddCash(int cashType, const char* amount1, const char* amount2, const char* boxList1,
                              const char* boxList2) {
  FakeCall call("PB_AllAddCash");
  call.Arg(cashType).Arg(amount1).Arg(amount2).Arg(boxList1).Arg(boxList2);
  return call.Result();
}

FAKE_EXPORT int PB_AllCheckCash(int clearType, const char* boxId, char* amount, char* boxList1,
                                char* boxList2) {
  FakeCall call("PB_AllCheckCash");
  call.Arg(clearType).Arg(boxId).Arg(amount).Arg(boxList1).Arg(boxList2);
  int r = call.Result();
  Output(call, amount, 512);
  Output(call, boxList1, 1024, 2);
  Output(call, boxList2, 1024, 3);
  return r;
}

FAKE_EXPORT int PB_AllCleanCash(int clearType, const char* boxId) {
  FakeCall call("PB_AllCleanCash");
  call.Arg(clearType).Arg(boxId);
  return call.Result();
}

FAKE_EXPORT int PB_AllAddSertificate(int type, const char* info1, const char* info2, const char* info3,
                                     const char* info4, const char* info5) {
  FakeCall call("PB_AllAddSertificate");
  call.Arg(type).Arg(info1).Arg(info2).Arg(info3).Arg(info4).Arg(info5);
  return call.Result();
}

FAKE_EXPORT int PB_AllClearSertificate(const char* clearType) {
  FakeCall call("PB_AllClearSertificate");
  call.Arg(clearType);
  return call.Result();
}

FAKE_EXPORT int PB_AllGetSertificateBoxInfo(int type, char* info1, char* info2, char* info3, char* info4,
                                            char* info5, char* info6) {
  FakeCall call("PB_AllGetSertificateBoxInfo");
  call.Arg(type).Arg(info1).Arg(info2).Arg(info3).Arg(info4).Arg(info5).Arg(info6);
  int r = call.Result();
  char* areas[] = {info1, info2, info3, info4, info5, info6};
  for (int i = 0; i < 6; ++i) Output(call, areas[i], 4096, i + 1);
  return r;
}

FAKE_EXPORT int PB_GetSertificateStatus(int type, char* status) {
  FakeCall call("PB_GetSertificateStatus");
  call.Arg(type).Arg(status);
  int r = call.Result();
  Output(call, status, 128);
  return r;
}

FAKE_EXPORT int PB_WriteTrack(const char* devType, const char* mode, int timeOut, const char* track2,
                              const char* track3) {
  FakeCall call("PB_WriteTrack");
  call.Arg(devType).Arg(mode).Arg(timeOut).Arg(track2).Arg(track3);
  return call.Result();
}

FAKE_EXPORT int PB_AllReadTrack(const char* track, int timeOut, int* trackLen, char* trackType,
                                char* track2Data, char* track3Data) {
  FakeCall call("PB_AllReadTrack");
  call.Arg(track).Arg(timeOut).ArgAt(trackLen).Arg(trackType).Arg(track2Data).Arg(track3Data);
  int r = call.Result();
  Length(call, trackLen);
  Output(call, trackType, 64);
  Output(call, track2Data, 513, 2);
  Output(call, track3Data, 513, 3);
  return r;
}

FAKE_EXPORT int PB_GetBoxInfo_Real(char* amount, char* boxList, char* denominationList) {
  FakeCall call("PB_GetBoxInfo_Real");
  call.Arg(amount).Arg(boxList).Arg(denominationList);
  int r = call.Result();
  Output(call, amount, 65);
  Output(call, boxList, 1025, 2);
  Output(call, denominationList, 1025, 3);
  return r;
}

FAKE_EXPORT int PB_GetFSNFields(const char* field) {
  FakeCall call("PB_GetFSNFields");
  call.Arg(field);
  return call.Result();
}

FAKE_EXPORT int CD_Withdraw(const char* serial, const char* amount, const char* currency, int timeout,
                            const char* cashTypeList) {
  FakeCall call("CD_Withdraw");
  call.Arg(serial).Arg(amount).Arg(currency).Arg(timeout).Arg(cashTypeList);
  return call.Result();
}

FAKE_EXPORT int CI_CashInStart(int timeout, int depositType, const char* forceDepositList, int cashType,
                               int onlyOpenShutter) {
  FakeCall call("CI_CashInStart");
  call.Arg(timeout).Arg(depositType).Arg(forceDepositList).Arg(cashType).Arg(onlyOpenShutter);
  return call.Result();
}

FAKE_EXPORT int CI_CashIn(int timeout, int cashType, char* amount, char* noteList, char* singleNotesList) {
  FakeCall call("CI_CashIn");
  call.Arg(timeout).Arg(cashType).Arg(amount).Arg(noteList).Arg(singleNotesList);
  int r = call.Result();
  Output(call, amount, 128);
  Output(call, noteList, 128, 2);
  Output(call, singleNotesList, 128, 3);
  return r;
}

FAKE_EXPORT int CI_CashInEnd(int cashType, int result, const char* serial) {
  FakeCall call("CI_CashInEnd");
  call.Arg(cashType).Arg(result).Arg(serial);
  return call.Result();
}

FAKE_EXPORT int CI_OpenShutter(const char* doorType) {
  FakeCall call("CI_OpenShutter");
  call.Arg(doorType);
  return call.Result();
}

FAKE_EXPORT int CI_GetEscrowStatus(char* escrowStatus) {
  FakeCall call("CI_GetEscrowStatus");
  call.Arg(escrowStatus);
  int r = call.Result();
  Output(call, escrowStatus, 10);
  return r;
}
