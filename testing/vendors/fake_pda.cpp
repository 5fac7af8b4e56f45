// Stands in for a handheld PDA library (PDA_COMM_<brand>.dll). Every function
// records its arguments: texts quoted, integers passed by address as the value
// they point to, output areas as their content at the call (so "" shows they
// were zeroed). Outputs are written whatever the result, so a test sees that
// a failure answer reads none of them.
//
// Keys of its own, beside those of the fake runtime:
//   int=N, int2=N   values stored through the integer pointers of the two
//                   scan-list functions (left untouched without the key)
//   blank=1,1,0     for the two login functions: a sequence taken one per call,
//                   last repeating; a call that takes 1 writes no output
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "testing/vendors/fake_vendor.h"

namespace {

using fake_vendor::FakeCall;

void Store(const FakeCall& call, const char* key, int* target) {
  if (target != nullptr && call.Has(key)) *target = static_cast<int>(call.Int(key, 0));
}

// Writes the outputs of a call in order: out, out2, out3, ...
void Outs(const FakeCall& call, std::initializer_list<std::pair<char*, std::size_t>> areas) {
  int index = 1;
  for (const auto& [area, size] : areas) {
    const std::string key = index == 1 ? "out" : "out" + std::to_string(index);
    call.Out(area, size, key.c_str());
    ++index;
  }
}

// Whether this call of `function` takes a 1 from its blank= sequence. Its
// position is kept in a file, because the host frees the library between
// requests; it restarts when the sequence in the script changes.
bool BlankCall(const FakeCall& call, const std::string& function) {
  if (!call.Has("blank") || fake_vendor::ControlDir().empty()) return false;
  static std::mutex lock;
  std::lock_guard hold(lock);
  const std::string sequence = call.Text("blank");
  const std::string path = fake_vendor::ControlDir() + "/" + fake_vendor::SelfName() + ".blank";
  std::size_t index = 0;
  std::string kept;
  {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::string name, seq;
      std::size_t count = 0;
      fields >> name >> count >> seq;
      if (name == function)
        index = seq == sequence ? count : 0;
      else
        kept += line + "\n";
    }
  }
  std::ofstream(path, std::ios::trunc) << kept << function << ' ' << index + 1 << ' ' << sequence << '\n';
  std::vector<std::string> flags;
  std::istringstream parts(sequence);
  for (std::string part; std::getline(parts, part, ',');) flags.push_back(part);
  if (flags.empty()) return false;
  return flags[index < flags.size() ? index : flags.size() - 1] == "1";
}

}  // namespace

FAKE_EXPORT int PDA_Init(const char* pdaNumber, const char* factory, char* sn, char* vender, char* retCode) {
  FakeCall call("PDA_Init");
  call.Arg(pdaNumber).Arg(factory).Arg(sn).Arg(vender).Arg(retCode);
  const int r = call.Result();
  Outs(call, {{sn, 128}, {vender, 128}, {retCode, 128}});
  return r;
}

FAKE_EXPORT int PDA_GetInfo(char* sn, char* bleVersion, char* pdaVersion, char* retCode) {
  FakeCall call("PDA_GetInfo");
  call.Arg(sn).Arg(bleVersion).Arg(pdaVersion).Arg(retCode);
  const int r = call.Result();
  Outs(call, {{sn, 128}, {bleVersion, 128}, {pdaVersion, 128}, {retCode, 128}});
  return r;
}

FAKE_EXPORT int PDA_WriteBagNumber(const char* bagNumber, const char* attrOrg, const char* bagType, char* tid,
                                   char* retCode) {
  FakeCall call("PDA_WriteBagNumber");
  call.Arg(bagNumber).Arg(attrOrg).Arg(bagType).Arg(tid).Arg(retCode);
  const int r = call.Result();
  Outs(call, {{tid, 32}, {retCode, 10}});
  return r;
}

FAKE_EXPORT int PDA_StartScan(const char* pdaNumber, const char* cmdType, char* retCode) {
  FakeCall call("PDA_StartScan");
  call.Arg(pdaNumber).Arg(cmdType).Arg(retCode);
  const int r = call.Result();
  Outs(call, {{retCode, 128}});
  return r;
}

FAKE_EXPORT int PDA_GetScanLabelList(const char* pdaNumber, char* labelList, int* labelSize, int* labelLen,
                                     char* scanState) {
  FakeCall call("PDA_GetScanLabelList");
  call.Arg(pdaNumber).Arg(labelList).ArgAt(labelSize).ArgAt(labelLen).Arg(scanState);
  const int r = call.Result();
  Outs(call, {{labelList, 9900}, {scanState, 2}});
  Store(call, "int", labelSize);
  Store(call, "int2", labelLen);
  return r;
}

FAKE_EXPORT int PDA_DownInvenData(const char* pdaNumber, const char* taskId, int* total,
                                  const char* labelList, char* reCode) {
  FakeCall call("PDA_DownInvenData");
  call.Arg(pdaNumber).Arg(taskId).ArgAt(total).Arg(labelList).Arg(reCode);
  const int r = call.Result();
  Outs(call, {{reCode, 10}});
  return r;
}

FAKE_EXPORT int PDA_GetInventoryRet(const char* pdaNumber, const char* taskId, int* labelSize,
                                    char* labelList, char* errLabel, char* verificationType, char* loginType,
                                    char* userName, char* figData, char* rnd, char* userPwd, char* macChkVal,
                                    char* scanState) {
  FakeCall call("PDA_GetInventoryRet");
  call.Arg(pdaNumber).Arg(taskId).ArgAt(labelSize);
  call.Arg(labelList).Arg(errLabel).Arg(verificationType).Arg(loginType).Arg(userName).Arg(figData);
  call.Arg(rnd).Arg(userPwd).Arg(macChkVal).Arg(scanState);
  const int r = call.Result();
  Outs(call, {{labelList, 9900},
              {errLabel, 9900},
              {verificationType, 10},
              {loginType, 5},
              {userName, 16},
              {figData, 1024},
              {rnd, 10},
              {userPwd, 128},
              {macChkVal, 40},
              {scanState, 5}});
  Store(call, "int", labelSize);
  return r;
}

FAKE_EXPORT int PDA_SyncHandoverDotData(const char* pdaNumber, const char* taskId, int* taskType,
                                        const char* road, const char* excgTime, const char* orgNum,
                                        const char* orgNm, int* total, const char* label, const char* aName,
                                        const char* bName, char* retCode) {
  FakeCall call("PDA_SyncHandoverDotData");
  call.Arg(pdaNumber).Arg(taskId).ArgAt(taskType).Arg(road).Arg(excgTime).Arg(orgNum).Arg(orgNm);
  call.ArgAt(total).Arg(label).Arg(aName).Arg(bName).Arg(retCode);
  const int r = call.Result();
  Outs(call, {{retCode, 10}});
  return r;
}

FAKE_EXPORT int PDA_SyncHandoverPowerData(const char* pdaNumber, const char* taskId, const char* orgNb,
                                          const char* time, const char* orgNm, const char* batchNb,
                                          int* total, const char* label, const char* bagNumber,
                                          char* retCode) {
  FakeCall call("PDA_SyncHandoverPowerData");
  call.Arg(pdaNumber).Arg(taskId).Arg(orgNb).Arg(time).Arg(orgNm).Arg(batchNb).ArgAt(total);
  call.Arg(label).Arg(bagNumber).Arg(retCode);
  const int r = call.Result();
  Outs(call, {{retCode, 8}});
  return r;
}

namespace {

// The 23 areas of a handover result, as the library fills them.
constexpr std::size_t kHandoverSizes[23] = {128,  16,  9900, 9900, 2, 16, 1024, 128, 16, 40, 2, 16,
                                            1024, 128, 16,   40,   2, 16, 1024, 128, 16, 40, 2};

int HandoverResult(const char* function, const char* pdaNumber, const char* taskId,
                   char* const (&areas)[23]) {
  FakeCall call(function);
  call.Arg(pdaNumber).Arg(taskId);
  for (char* area : areas) call.Arg(area);
  const int r = call.Result();
  for (std::size_t i = 0; i < 23; ++i) {
    const std::string key = i == 0 ? "out" : "out" + std::to_string(i + 1);
    call.Out(areas[i], kHandoverSizes[i], key.c_str());
  }
  return r;
}

}  // namespace

#define HANDOVER_PARAMS                                                                                  \
  char *a1, char *a2, char *a3, char *a4, char *a5, char *a6, char *a7, char *a8, char *a9, char *a10,   \
      char *a11, char *a12, char *a13, char *a14, char *a15, char *a16, char *a17, char *a18, char *a19, \
      char *a20, char *a21, char *a22, char *a23
#define HANDOVER_AREAS \
  { a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21, a22, a23 }

FAKE_EXPORT int PDA_GetHandoverDotRet(const char* pdaNumber, const char* taskId, HANDOVER_PARAMS) {
  char* const areas[23] = HANDOVER_AREAS;
  return HandoverResult("PDA_GetHandoverDotRet", pdaNumber, taskId, areas);
}

FAKE_EXPORT int PDA_GetHandoverPowerRet(const char* pdaNumber, const char* taskId, HANDOVER_PARAMS) {
  char* const areas[23] = HANDOVER_AREAS;
  return HandoverResult("PDA_GetHandoverPowerRet", pdaNumber, taskId, areas);
}

FAKE_EXPORT int PDA_KeyInit(const char* pdaNumber, const char* key, const char* checkVal, char* retCode) {
  FakeCall call("PDA_KeyInit");
  call.Arg(pdaNumber).Arg(key).Arg(checkVal).Arg(retCode);
  const int r = call.Result();
  Outs(call, {{retCode, 8}});
  return r;
}

FAKE_EXPORT int PDA_GetKeyVerificationValue(const char* pdaNumber, char* checkVal, char* retCode) {
  FakeCall call("PDA_GetKeyVerificationValue");
  call.Arg(pdaNumber).Arg(checkVal).Arg(retCode);
  const int r = call.Result();
  Outs(call, {{checkVal, 20}, {retCode, 8}});
  return r;
}

FAKE_EXPORT int PDA_UpdateWorkKey(const char* pdaNumber, const char* encKey, const char* macKey,
                                  const char* encChkVal, const char* macChkVal, char* retCode) {
  FakeCall call("PDA_UpdateWorkKey");
  call.Arg(pdaNumber).Arg(encKey).Arg(macKey).Arg(encChkVal).Arg(macChkVal).Arg(retCode);
  const int r = call.Result();
  Outs(call, {{retCode, 8}});
  return r;
}

FAKE_EXPORT int PDA_GetRandomNumber(char* pdaNumber, char* userNm) {
  FakeCall call("PDA_GetRandomNumber");
  call.Arg(pdaNumber).Arg(userNm);
  const int r = call.Result();
  if (!BlankCall(call, "PDA_GetRandomNumber")) Outs(call, {{pdaNumber, 16}, {userNm, 16}});
  return r;
}

FAKE_EXPORT int PDA_GetLoginData(char* pdaNumber, char* loginType, char* name, char* fingerData,
                                 char* ranCode, char* pwd, char* macChkVal) {
  FakeCall call("PDA_GetLoginData");
  call.Arg(pdaNumber).Arg(loginType).Arg(name).Arg(fingerData).Arg(ranCode).Arg(pwd).Arg(macChkVal);
  const int r = call.Result();
  if (!BlankCall(call, "PDA_GetLoginData"))
    Outs(call, {{pdaNumber, 1024},
                {loginType, 1024},
                {name, 1024},
                {fingerData, 1024},
                {ranCode, 1024},
                {pwd, 1024},
                {macChkVal, 1024}});
  return r;
}

FAKE_EXPORT int PDA_SyncLoginResult(const char* pdaNumber, const char* loginRet) {
  FakeCall call("PDA_SyncLoginResult");
  call.Arg(pdaNumber).Arg(loginRet);
  return call.Result();
}
