#include "perisvc/handlers/pda.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <thread>
#include <utility>

#include "perisvc/config/device_config.h"
#include "perisvc/core/json_value.h"
#include "perisvc/core/request_members.h"
#include "perisvc/core/service_log.h"
#include "perisvc/handlers/handler_support.h"

namespace {

using namespace handlers;

using Failure = VendorCallRow::Failure;

// The bag handover result has its own wording for a missing function.
constexpr const char* kHandoverMissingText = "将指针只想函数首地址失败";

// The login methods call again while the watched area stays empty: the first
// call and up to five repeats, half a second apart.
constexpr int kLoginRepeats = 5;
constexpr auto kLoginPause = std::chrono::milliseconds(500);

// Only the two login methods take it; they must not interleave on the device.
std::mutex& PdaLoginLock() {
  static std::mutex lock;
  return lock;
}

// Writes the opening trace line now and the closing one however the handler
// leaves.
class Trace {
 public:
  Trace(const char* open, const char* close) : close_(close) { WriteLogText('T', open); }
  ~Trace() { WriteLogText('T', close_); }
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

 private:
  const char* close_;
};

// All methods but 110010 answer success with the integer 0.
void SucceedInt(JsonValue& request, const char* successText) {
  request.member("ReturnCode").setInt(0);
  SetText(request, "ReturnMessage", successText);
}

void Missing(JsonValue& request, const char* text = kMissingFunctionText) { SetReturn(request, "-97", text); }

void Fail(JsonValue& request, int result) { SetVendorFailure(request, result, Failure::kRetCode); }

// Answer of a call whose only output is its return-code area.
void AnswerRetCode(JsonValue& request, int r, const char* member, const Area& out, const char* successText) {
  if (r != 0) return Fail(request, r);
  SetText(request, member, out.text());
  SucceedInt(request, successText);
}

bool IsEmpty(const Area& area) { return area.data()[0] == '\0'; }

// Calls once, then again after a pause while `watched` is still empty, all
// under the login lock. Every call gets the same areas; the last result counts.
template <typename Call>
int CallUntilFilled(const Area& watched, Call&& call) {
  std::lock_guard hold(PdaLoginLock());
  int r = call();
  for (int repeat = 0; repeat < kLoginRepeats && IsEmpty(watched); ++repeat) {
    std::this_thread::sleep_for(kLoginPause);
    r = call();
  }
  return r;
}

// The 23 areas of a handover result, in the library's order; the first
// member differs between bags and certificates.
struct ResultArea {
  const char* member;
  size_t size;
};
constexpr size_t kHandoverAreas = 23;
constexpr std::array<ResultArea, kHandoverAreas> kHandoverLayout = {{
    {nullptr, 128},
    {"RespondpTime", 16},
    {"RespondpLabel", 9900},
    {"RespondpErrLabel", 9900},
    {"RespondpALogin", 2},
    {"RespondpAName", 16},
    {"RespondpAFigData", 1024},
    {"RespondpARnd", 128},
    {"RespondpAPwd", 16},
    {"RespondpAMacChkVal", 40},
    {"RespondpBLogin", 2},
    {"RespondpBName", 16},
    {"RespondpBFigData", 1024},
    {"RespondpBRnd", 128},
    {"RespondpBPwd", 16},
    {"RespondpBMacChkVal", 40},
    {"RespondpCLogin", 2},
    {"RespondpCName", 16},
    {"RespondpCFigData", 1024},
    {"RespondpCRnd", 128},
    {"RespondpCPwd", 16},
    {"RespondpCMacChkVal", 40},
    {"RespondpScanState", 2},
}};

template <size_t I>
using AreaPointer = char*;

template <size_t... I>
int CallHandoverResult(ModuleHandle module, const char* function, bool& found, const std::string& pdaNumber,
                       const std::string& taskId, std::vector<Area>& areas, std::index_sequence<I...>) {
  VendorFunction<int(const char*, const char*, AreaPointer<I>...)> fn(module, function);
  found = static_cast<bool>(fn);
  if (!found) return 0;
  return fn(pdaNumber.c_str(), taskId.c_str(), areas[I].get()...);
}

void HandoverResult(ModuleHandle module, JsonValue& request, const char* function, const char* firstMember,
                    const char* missingText, const char* successText) {
  const std::string pdaNumber = Text(request, "RequestpdaNumber");
  const std::string taskId = Text(request, "RequestpTaskID");
  std::vector<Area> areas;
  areas.reserve(kHandoverAreas);
  for (const ResultArea& a : kHandoverLayout) areas.emplace_back(a.size);
  bool found = false;
  const int r = CallHandoverResult(module, function, found, pdaNumber, taskId, areas,
                                   std::make_index_sequence<kHandoverAreas>{});
  if (!found) return Missing(request, missingText);
  if (r != 0) return Fail(request, r);
  for (size_t i = 0; i < kHandoverAreas; ++i)
    SetText(request, i == 0 ? firstMember : kHandoverLayout[i].member, areas[i].text());
  SucceedInt(request, successText);
}

// Rows: request texts and output areas only.

const VendorCallRow kInitRow{
    .function = "PDA_Init",
    .args = {RequestText("RequestpdaNumber"), RequestText("RequestpFactory"), OutBuffer(128, "RespondpSN"),
             OutBuffer(128, "RespondpVender"), OutBuffer(128, "RespondpRetCode")},
    .successText = "启动PDA初始化成功",
    .openLog = "开始调用PDA初始化接口",
    .closeLog = "结束调用PDA初始化接口",
};

const VendorCallRow kGetInfoRow{
    .function = "PDA_GetInfo",
    .args = {OutBuffer(128, "RespondpSN"), OutBuffer(128, "RespondpBleVersion"),
             OutBuffer(128, "RespondpPDAVersion"), OutBuffer(128, "RespondpRetCode")},
    .successText = "读取PDA设备信息成功",
    .integerSuccessCode = true,
    .openLog = "开始调用读取PDA设备信息接口",
    .closeLog = "结束调用读取PDA设备信息",
};

const VendorCallRow kWriteBagNumberRow{
    .function = "PDA_WriteBagNumber",
    .args = {RequestText("RequestpBagNumber"), RequestText("RequestpAttrOrg"), RequestText("RequestpBagType"),
             OutBuffer(32, "RespondpTid"), OutBuffer(10, "RespondpRetCode")},
    .successText = "PDA写箱包编号成功",
    .integerSuccessCode = true,
    .openLog = "开始调用PDA写箱包编号接口",
    .closeLog = "结束调用PDA写箱包编号接口",
};

const VendorCallRow kStartScanRow{
    .function = "PDA_StartScan",
    .args = {RequestText("RequestpdaNumber"), RequestText("RequestpCmdType"),
             OutBuffer(128, "RespondpRetCode")},
    .successText = "启动PDA设备扫描成功",
    .integerSuccessCode = true,
    .openLog = "开始调用启动PDA扫描功能接口",
    .closeLog = "结束调用启动PDA设备接口",
};

const VendorCallRow kGetKeyVerificationValueRow{
    .function = "PDA_GetKeyVerificationValue",
    .args = {RequestText("RequestpdaNumber"), OutBuffer(20, "RespondpCheckVal"),
             OutBuffer(8, "RespondpRetCode")},
    .successText = "调用读取传输密钥校验值接口成功",
    .integerSuccessCode = true,
    .openLog = "开始调用读取传输密钥校验值接口",
    .closeLog = "结束调用读取传输密钥校验值接口",
};

const VendorCallRow kUpdateWorkKeyRow{
    .function = "PDA_UpdateWorkKey",
    .args = {RequestText("RequestpdaNumber"), RequestText("RequestpEncKey"), RequestText("RequestpMacKey"),
             RequestText("RequestpEncChkVal"), RequestText("RequestpMacChkVal"),
             OutBuffer(8, "RespondpRetCode")},
    .successText = "更新工作密钥成功",
    .integerSuccessCode = true,
    .openLog = "开始调用更新工作密钥接口",
    .closeLog = "结束调用更新工作密钥接口",
};

const VendorCallRow kSyncLoginResultRow{
    .function = "PDA_SyncLoginResult",
    .args = {RequestText("RequestpdaNumber"), RequestText("RequestpLoginRet")},
    .successText = "成功调用下发登录验证结果接口",
    .integerSuccessCode = true,
    .openLog = "开始调用下发登录验证结果接口",
    .closeLog = "结束调用下发登录验证结果接口",
};

}  // namespace

void Invoke_PDA_GetScanLabelList(ModuleHandle module, JsonValue& request, CDeviceConfig&,
                                 const std::string&) {
  Trace trace("开始调用读取PDA扫描结果", "结束调用获取PDA扫描接口");
  VendorFunction<int(const char*, char*, int*, int*, char*)> fn(module, "PDA_GetScanLabelList");
  if (!fn) return Missing(request);
  const std::string pdaNumber = Text(request, "RequestpdaNumber");
  Area labels(9900), scanState(2);
  int labelSize = 0;
  int labelLen = 0;
  const int r = fn(pdaNumber.c_str(), labels.get(), &labelSize, &labelLen, scanState.get());
  if (r != 0) return Fail(request, r);
  SetText(request, "RespondpdaNumber", pdaNumber);
  SetText(request, "RespondpLabelList", labels.text());
  request.member("RespondpLabelSize").setInt(labelSize);
  request.member("RespondpLabelLen").setInt(labelLen);
  SetText(request, "RespondpScanstate", scanState.text());
  SucceedInt(request, "读取PDA扫描结果成功");
}

void Invoke_PDA_DownInvenData(ModuleHandle module, JsonValue& request, CDeviceConfig&, const std::string&) {
  Trace trace("开始调用下发盘库信息接口", "结束调用下发盘库信息接口");
  VendorFunction<int(const char*, const char*, int*, const char*, char*)> fn(module, "PDA_DownInvenData");
  if (!fn) return Missing(request);
  const std::string pdaNumber = Text(request, "RequestpdaNumber");
  const std::string taskId = Text(request, "RequestpTaskID");
  int total = Int(request, "RequestpTotal");
  const std::string labels = Text(request, "RequestpLabelList");
  Area retCode(10);
  const int r = fn(pdaNumber.c_str(), taskId.c_str(), &total, labels.c_str(), retCode.get());
  AnswerRetCode(request, r, "RespondpReCode", retCode, "下发盘库信息成功");
}

void Invoke_PDA_GetInventoryRet(ModuleHandle module, JsonValue& request, CDeviceConfig&, const std::string&) {
  Trace trace("开始调用读取盘库结果接口", "结束调用读取盘库信息接口");
  VendorFunction<int(const char*, const char*, int*, char*, char*, char*, char*, char*, char*, char*, char*,
                     char*, char*)>
      fn(module, "PDA_GetInventoryRet");
  if (!fn) return Missing(request);
  const std::string pdaNumber = Text(request, "RequestpdaNumber");
  const std::string taskId = Text(request, "RequestpTaskID");
  int labelSize = 0;
  Area labels(9900), errLabels(9900), verificationType(10), loginType(5), userName(16), figData(1024),
      rnd(10), userPwd(128), macChkVal(40), scanState(5);
  const int r = fn(pdaNumber.c_str(), taskId.c_str(), &labelSize, labels.get(), errLabels.get(),
                   verificationType.get(), loginType.get(), userName.get(), figData.get(), rnd.get(),
                   userPwd.get(), macChkVal.get(), scanState.get());
  if (r != 0) return Fail(request, r);
  request.member("RespondpLabelSize").setInt(labelSize);
  SetText(request, "RespondpLabelList", labels.text());
  SetText(request, "RespondpErrLabel", errLabels.text());
  SetText(request, "RespondpVerificationType", verificationType.text());
  SetText(request, "RespondpLoginType", loginType.text());
  SetText(request, "RespondpUserName", userName.text());
  SetText(request, "RespondpFigData", figData.text());
  SetText(request, "RespondpRnd", rnd.text());
  SetText(request, "RespondpUserPwd", userPwd.text());
  SetText(request, "RespondpMacChkVal", macChkVal.text());
  SetText(request, "RespondpScanState", scanState.text());
  SucceedInt(request, "读取盘库结果成功");
}

void Invoke_PDA_SyncHandoverDotData(ModuleHandle module, JsonValue& request, CDeviceConfig&,
                                    const std::string&) {
  Trace trace("开始调用下发交接信息到PDA(箱包)接口", "结束调用下发交接信息到PDA(箱包)接口");
  VendorFunction<int(const char*, const char*, int*, const char*, const char*, const char*, const char*, int*,
                     const char*, const char*, const char*, char*)>
      fn(module, "PDA_SyncHandoverDotData");
  if (!fn) return Missing(request);
  const std::string pdaNumber = Text(request, "RequestpdaNumber");
  const std::string taskId = Text(request, "RequestpTaskID");
  // An empty task type means type 1; a missing one reads "null" and gives 0.
  const std::string taskTypeText = Text(request, "RequestpTaskType");
  int taskType = taskTypeText.empty() ? 1 : DecimalPrefix(taskTypeText);
  const std::string road = Text(request, "RequestpRoad");
  const std::string excgTime = Text(request, "RequestpExcgTime");
  const std::string orgNum = Text(request, "RequestpOrgNum");
  const std::string orgNm = Text(request, "RequestpOrgNm");
  int total = Int(request, "RequestpTotal");
  const std::string label = Text(request, "RequestpLabel");
  const std::string aName = Text(request, "RequestpAName");
  const std::string bName = Text(request, "RequestpBName");
  Area retCode(10);
  const int r =
      fn(pdaNumber.c_str(), taskId.c_str(), &taskType, road.c_str(), excgTime.c_str(), orgNum.c_str(),
         orgNm.c_str(), &total, label.c_str(), aName.c_str(), bName.c_str(), retCode.get());
  AnswerRetCode(request, r, "RespondpRetCode", retCode, "下发交接信息到PDA(箱包)成功");
}

void Invoke_PDA_GetHandoverDotRet(ModuleHandle module, JsonValue& request, CDeviceConfig&,
                                  const std::string&) {
  Trace trace("开始调用读取（上传）PDA交接结果（箱包）", "结束调用读取PDA交接结果（箱包）");
  HandoverResult(module, request, "PDA_GetHandoverDotRet", "RespondpRoad", kHandoverMissingText,
                 "读取PDA交接结果（箱包）成功");
}

void Invoke_PDA_SyncHandoverPowerData(ModuleHandle module, JsonValue& request, CDeviceConfig&,
                                      const std::string&) {
  Trace trace("开始调用下发交接信息到PDA(权证)接口", "结束调用下发交接信息到PDA(权证)接口");
  VendorFunction<int(const char*, const char*, const char*, const char*, const char*, const char*, int*,
                     const char*, const char*, char*)>
      fn(module, "PDA_SyncHandoverPowerData");
  if (!fn) return Missing(request);
  const std::string pdaNumber = Text(request, "RequestpdaNumber");
  const std::string taskId = Text(request, "RequestpTaskID");
  const std::string orgNb = Text(request, "RequestpOrgNb");
  const std::string time = Text(request, "RequestpTime");
  const std::string orgNm = Text(request, "RequestpOrgNm");
  const std::string batchNb = Text(request, "RequestpBatchNb");
  int total = Int(request, "RequestpTotal");
  const std::string label = Text(request, "RequestpLabel");
  const std::string bagNumber = Text(request, "RequestpBagNumber");
  Area retCode(8);
  const int r = fn(pdaNumber.c_str(), taskId.c_str(), orgNb.c_str(), time.c_str(), orgNm.c_str(),
                   batchNb.c_str(), &total, label.c_str(), bagNumber.c_str(), retCode.get());
  AnswerRetCode(request, r, "RespondpRetCode", retCode, "下发交接信息到PDA(权证)成功");
}

void Invoke_PDA_GetHandoverPowerRet(ModuleHandle module, JsonValue& request, CDeviceConfig&,
                                    const std::string&) {
  Trace trace("开始调用读取PDA交接结果（权证）接口", "结束调用读取PDA交接结果（权证）接口");
  HandoverResult(module, request, "PDA_GetHandoverPowerRet", "RespondBatchNb", kMissingFunctionText,
                 "读取PDA交接结果（权证）成功");
}

void Invoke_PDA_KeyInit(ModuleHandle module, JsonValue& request, CDeviceConfig&, const std::string&) {
  Trace trace("开始调用初始化传输密钥接口", "结束调用初始化传输密钥接口");
  VendorFunction<int(const char*, const char*, const char*, char*)> fn(module, "PDA_KeyInit");
  if (!fn) return Missing(request);
  const std::string pdaNumber = Text(request, "RequestpdaNumber");
  const std::string key = Text(request, "RequestpKey");
  const std::string checkVal = Text(request, "RequestCheckVal");
  Area retCode(8);
  const int r = fn(pdaNumber.c_str(), key.c_str(), checkVal.c_str(), retCode.get());
  WriteLog('T', "iResult = %d,pRetCode = %s", r, retCode.data());
  AnswerRetCode(request, r, "RespondpRetCode", retCode, "初始化传输密钥接口成功");
}

void Invoke_PDA_GetRandomNumber(ModuleHandle module, JsonValue& request, CDeviceConfig&, const std::string&) {
  Trace trace("开始调用PDA请求随机码接口", "结束调用PDA请求随机码接口");
  VendorFunction<int(char*, char*)> fn(module, "PDA_GetRandomNumber");
  if (!fn) return Missing(request);
  Area pdaNumber(16), userNm(16);
  const int r = CallUntilFilled(pdaNumber, [&] { return fn(pdaNumber.get(), userNm.get()); });
  if (r != 0) return Fail(request, r);
  SetText(request, "RespondpdaNumber", pdaNumber.text());
  SetText(request, "RespondpUserNm", userNm.text());
  SucceedInt(request, "调用PDA请求随机码接口成功");
}

void Invoke_PDA_GetLoginData(ModuleHandle module, JsonValue& request, CDeviceConfig&, const std::string&) {
  Trace trace("开始调用PDA在线请求登录", "结束调用PDA在线请求登录");
  VendorFunction<int(char*, char*, char*, char*, char*, char*, char*)> fn(module, "PDA_GetLoginData");
  if (!fn) return Missing(request);
  constexpr size_t kSize = 1024;
  Area pdaNumber(kSize), loginType(kSize), name(kSize), fingerData(kSize), ranCode(kSize), pwd(kSize),
      macChkVal(kSize);
  const int r = CallUntilFilled(loginType, [&] {
    return fn(pdaNumber.get(), loginType.get(), name.get(), fingerData.get(), ranCode.get(), pwd.get(),
              macChkVal.get());
  });
  if (r != 0) return Fail(request, r);
  SetText(request, "RespondpdaNumber", pdaNumber.text());
  SetText(request, "RespondpLoginType", loginType.text());
  SetText(request, "RespondpName", name.text());
  SetText(request, "RespondpFingerData", fingerData.text());
  SetText(request, "RespondpRanCode", ranCode.text());
  SetText(request, "RespondpPwd", pwd.text());
  SetText(request, "RespondpMacChkVal", macChkVal.text());
  SucceedInt(request, "调用PDA在线请求登录成功");
}

const std::vector<HandlerEntry>& PdaHandlers() {
  static const std::vector<HandlerEntry> entries = {
      {110010, nullptr, &kInitRow},
      {110020, nullptr, &kGetInfoRow},
      {110030, nullptr, &kWriteBagNumberRow},
      {110040, nullptr, &kStartScanRow},
      {110050, &Invoke_PDA_GetScanLabelList},
      {110060, &Invoke_PDA_DownInvenData},
      {110070, &Invoke_PDA_GetInventoryRet},
      {110080, &Invoke_PDA_SyncHandoverDotData},
      {110090, &Invoke_PDA_GetHandoverDotRet},
      {110100, &Invoke_PDA_SyncHandoverPowerData},
      {110110, &Invoke_PDA_GetHandoverPowerRet},
      {110120, &Invoke_PDA_KeyInit},
      {110130, nullptr, &kGetKeyVerificationValueRow},
      {110140, nullptr, &kUpdateWorkKeyRow},
      {110150, &Invoke_PDA_GetRandomNumber},
      {110160, &Invoke_PDA_GetLoginData},
      {110170, nullptr, &kSyncLoginResultRow},
  };
  return entries;
}
