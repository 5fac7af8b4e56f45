/*
 * Runs the PDA_ functions of the device library for methods 110010 to 110170 and writes their
 * results into the JSON request, which also carries the answer. Calls that need only request
 * values and output areas are table rows; four others are handlers written out below. A handler
 * binds its function, reads the request, makes the call and fills the answer members only when the
 * result is 0. The two login handlers go through CallUntilFilled, which repeats the call under one
 * shared lock.
 */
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
#include "perisvc/handlers/handler_scope.h"

namespace {

using namespace handlers;

using Failure = VendorCallRow::Failure;

// The bag handover result has its own wording for a missing function.
constexpr const char* kHandoverMissingText = "将指针只想函数首地址失败";

// The login methods call again while the watched area stays empty: the first
// call and up to five repeats, half a second apart.
constexpr int kLoginRepeats = 5;
// With five repeats the pauses add up to at most 2.5 s, on top of the time the six calls take
// themselves.
constexpr auto kLoginPause = std::chrono::milliseconds(500);

// Only the two login methods take it; they must not interleave on the device.
std::mutex& PdaLoginLock() {
  // The lock sits outside CallUntilFilled because that is a template: each handler passes its own
  // lambda type, so a static inside it would give each handler a separate mutex and they would no
  // longer exclude each other.
  static std::mutex lock;
  return lock;
}

// All methods but 110010 answer success with the integer 0.
void SucceedInt(JsonValue& request, const char* successText) {
  request.member("ReturnCode").setInt(0);
  SetText(request, "ReturnMessage", successText);
}

// Returns void so that a handler can report the failure and leave in one statement.
void Fail(JsonValue& request, int result) { SetVendorFailure(request, result, Failure::kRetCode); }

// Looks at the first byte only, so a text that starts with the closing zero counts as empty
// whatever follows it.
bool IsEmpty(const Area& area) { return area.data()[0] == '\0'; }

// Calls once, then again after a pause while `watched` is still empty, all
// under the login lock. Every call gets the same areas; the last result counts.
template <typename Call>
int CallUntilFilled(const Area& watched, Call&& call) {
  // Held through the pauses as well as the calls, so the other login method may wait for the whole
  // series, not just for one call.
  std::lock_guard hold(PdaLoginLock());
  int r = call();
  // Only the watched area decides on a repeat, not the result. A call that fails but fills the
  // area ends the loop at once, while one that returns 0 with the area empty is repeated. After
  // the fifth repeat the loop ends even if the area is still empty.
  for (int repeat = 0; repeat < kLoginRepeats && IsEmpty(watched); ++repeat) {
    std::this_thread::sleep_for(kLoginPause);
    r = call();
  }
  // The result of the last call alone goes back; a failure in an earlier round is forgotten when a
  // later round returns 0.
  return r;
}

// The 23 areas of a handover result, in the library's order after the PDA
// number and the task id; the first member differs between bags and
// certificates.
std::vector<VendorArg> HandoverResultArgs(const char* firstMember) {
  // The order is the library's parameter order and the size belongs to the member beside it.
  // Swapping two entries would put a value under the wrong name and could give the library a
  // smaller area than it fills. The A, B and C groups repeat the same six fields.
  const std::pair<const char*, int> layout[] = {
      {firstMember, 128},         {"RespondpTime", 16},     {"RespondpLabel", 9900},
      {"RespondpErrLabel", 9900}, {"RespondpALogin", 2},    {"RespondpAName", 16},
      {"RespondpAFigData", 1024}, {"RespondpARnd", 128},    {"RespondpAPwd", 16},
      {"RespondpAMacChkVal", 40}, {"RespondpBLogin", 2},    {"RespondpBName", 16},
      {"RespondpBFigData", 1024}, {"RespondpBRnd", 128},    {"RespondpBPwd", 16},
      {"RespondpBMacChkVal", 40}, {"RespondpCLogin", 2},    {"RespondpCName", 16},
      {"RespondpCFigData", 1024}, {"RespondpCRnd", 128},    {"RespondpCPwd", 16},
      {"RespondpCMacChkVal", 40}, {"RespondpScanState", 2},
  };
  // The two request texts take positions 0 and 1, so firstMember lands at position 2 and
  // RespondpScanState at 24, which makes 25 arguments in all.
  std::vector<VendorArg> args = {RequestText("RequestpdaNumber"), RequestText("RequestpTaskID")};
  for (const auto& [member, size] : layout) args.push_back(OutBuffer(size, member));
  return args;
}

// Rows: request texts and output areas only.

const VendorCallRow kInitRow{
    .function = "PDA_Init",
    .args = {RequestText("RequestpdaNumber"), RequestText("RequestpFactory"), OutBuffer(128, "RespondpSN"),
             OutBuffer(128, "RespondpVender"), OutBuffer(128, "RespondpRetCode")},
    .successText = "启动PDA初始化成功",
    .trace = {"开始调用PDA初始化接口", "结束调用PDA初始化接口"},
};

const VendorCallRow kGetInfoRow{
    .function = "PDA_GetInfo",
    .args = {OutBuffer(128, "RespondpSN"), OutBuffer(128, "RespondpBleVersion"),
             OutBuffer(128, "RespondpPDAVersion"), OutBuffer(128, "RespondpRetCode")},
    .successText = "读取PDA设备信息成功",
    .integerSuccessCode = true,
    .trace = {"开始调用读取PDA设备信息接口", "结束调用读取PDA设备信息"},
};

const VendorCallRow kWriteBagNumberRow{
    .function = "PDA_WriteBagNumber",
    .args = {RequestText("RequestpBagNumber"), RequestText("RequestpAttrOrg"), RequestText("RequestpBagType"),
             OutBuffer(32, "RespondpTid"), OutBuffer(10, "RespondpRetCode")},
    .successText = "PDA写箱包编号成功",
    .integerSuccessCode = true,
    .trace = {"开始调用PDA写箱包编号接口", "结束调用PDA写箱包编号接口"},
};

const VendorCallRow kStartScanRow{
    .function = "PDA_StartScan",
    .args = {RequestText("RequestpdaNumber"), RequestText("RequestpCmdType"),
             OutBuffer(128, "RespondpRetCode")},
    .successText = "启动PDA设备扫描成功",
    .integerSuccessCode = true,
    .trace = {"开始调用启动PDA扫描功能接口", "结束调用启动PDA设备接口"},
};

const VendorCallRow kGetKeyVerificationValueRow{
    .function = "PDA_GetKeyVerificationValue",
    .args = {RequestText("RequestpdaNumber"), OutBuffer(20, "RespondpCheckVal"),
             OutBuffer(8, "RespondpRetCode")},
    .successText = "调用读取传输密钥校验值接口成功",
    .integerSuccessCode = true,
    .trace = {"开始调用读取传输密钥校验值接口", "结束调用读取传输密钥校验值接口"},
};

const VendorCallRow kUpdateWorkKeyRow{
    .function = "PDA_UpdateWorkKey",
    .args = {RequestText("RequestpdaNumber"), RequestText("RequestpEncKey"), RequestText("RequestpMacKey"),
             RequestText("RequestpEncChkVal"), RequestText("RequestpMacChkVal"),
             OutBuffer(8, "RespondpRetCode")},
    .successText = "更新工作密钥成功",
    .integerSuccessCode = true,
    .trace = {"开始调用更新工作密钥接口", "结束调用更新工作密钥接口"},
};

const VendorCallRow kSyncLoginResultRow{
    .function = "PDA_SyncLoginResult",
    .args = {RequestText("RequestpdaNumber"), RequestText("RequestpLoginRet")},
    .successText = "成功调用下发登录验证结果接口",
    .integerSuccessCode = true,
    .trace = {"开始调用下发登录验证结果接口", "结束调用下发登录验证结果接口"},
};

// RequestpTotal goes by address, as the total does in Invoke_PDA_SyncHandoverDotData. The answer
// member is spelled RespondpReCode here, not RespondpRetCode as in other rows, and the page sees
// that name.
const VendorCallRow kDownInvenDataRow{
    .function = "PDA_DownInvenData",
    .args = {RequestText("RequestpdaNumber"), RequestText("RequestpTaskID"),
             RequestIntByAddress("RequestpTotal"), RequestText("RequestpLabelList"),
             OutBuffer(10, "RespondpReCode")},
    .successText = "下发盘库信息成功",
    .integerSuccessCode = true,
    .trace = {"开始调用下发盘库信息接口", "结束调用下发盘库信息接口"},
};

// The sizes differ from those in HandoverResultArgs although the fields look alike: RespondpRnd
// has 10 here against 128 for RespondpARnd, and RespondpUserPwd has 128 against 16 for
// RespondpAPwd. The two lists cannot simply share one layout.
const VendorCallRow kGetInventoryRetRow{
    .function = "PDA_GetInventoryRet",
    .args = {RequestText("RequestpdaNumber"), RequestText("RequestpTaskID"),
             LengthWord(0, "RespondpLabelSize"), OutBuffer(9900, "RespondpLabelList"),
             OutBuffer(9900, "RespondpErrLabel"), OutBuffer(10, "RespondpVerificationType"),
             OutBuffer(5, "RespondpLoginType"), OutBuffer(16, "RespondpUserName"),
             OutBuffer(1024, "RespondpFigData"), OutBuffer(10, "RespondpRnd"),
             OutBuffer(128, "RespondpUserPwd"), OutBuffer(40, "RespondpMacChkVal"),
             OutBuffer(5, "RespondpScanState")},
    .successText = "读取盘库结果成功",
    .integerSuccessCode = true,
    .trace = {"开始调用读取盘库结果接口", "结束调用读取盘库信息接口"},
};

// Differs from the certificate row further down in its first output member, RespondpRoad, and in
// having its own missingText; the other 22 areas are the same, so a change in HandoverResultArgs
// affects both methods.
const VendorCallRow kGetHandoverDotRetRow{
    .function = "PDA_GetHandoverDotRet",
    .args = HandoverResultArgs("RespondpRoad"),
    .successText = "读取PDA交接结果（箱包）成功",
    .integerSuccessCode = true,
    .missingText = kHandoverMissingText,
    .trace = {"开始调用读取（上传）PDA交接结果（箱包）", "结束调用读取PDA交接结果（箱包）"},
};

const VendorCallRow kSyncHandoverPowerDataRow{
    .function = "PDA_SyncHandoverPowerData",
    .args = {RequestText("RequestpdaNumber"), RequestText("RequestpTaskID"), RequestText("RequestpOrgNb"),
             RequestText("RequestpTime"), RequestText("RequestpOrgNm"), RequestText("RequestpBatchNb"),
             RequestIntByAddress("RequestpTotal"), RequestText("RequestpLabel"),
             RequestText("RequestpBagNumber"), OutBuffer(8, "RespondpRetCode")},
    .successText = "下发交接信息到PDA(权证)成功",
    .integerSuccessCode = true,
    .trace = {"开始调用下发交接信息到PDA(权证)接口", "结束调用下发交接信息到PDA(权证)接口"},
};

// Takes the shared layout with RespondBatchNb as the first output member. No missingText is set,
// so the row leaves that wording at its default.
const VendorCallRow kGetHandoverPowerRetRow{
    .function = "PDA_GetHandoverPowerRet",
    .args = HandoverResultArgs("RespondBatchNb"),
    .successText = "读取PDA交接结果（权证）成功",
    .integerSuccessCode = true,
    .trace = {"开始调用读取PDA交接结果（权证）接口", "结束调用读取PDA交接结果（权证）接口"},
};

// Position 3 is RespondpRetCode in kKeyInitRow. Positions 1 and 2 hold the key and its check
// value, which this hook leaves out of the log; an argument added ahead of them would shift the
// check value into position 3 and print it.
void KeyInitTrace(CallStage stage, const VendorCallArgs& a, int result) {
  if (stage == CallStage::kAfterCall) WriteLog('T', "iResult = %d,pRetCode = %s", result, a.text(3));
}

const VendorCallRow kKeyInitRow{
    .function = "PDA_KeyInit",
    .args = {RequestText("RequestpdaNumber"), RequestText("RequestpKey"), RequestText("RequestCheckVal"),
             OutBuffer(8, "RespondpRetCode")},
    .successText = "初始化传输密钥接口成功",
    .integerSuccessCode = true,
    .trace = {"开始调用初始化传输密钥接口", "结束调用初始化传输密钥接口"},
    .traceHook = KeyInitTrace,
};

}  // namespace

// Reads the labels a PDA has scanned. The answer repeats the PDA number from the request and adds
// the label text, two integers and the scan state.
void Invoke_PDA_GetScanLabelList(ModuleHandle module, JsonValue& request, CDeviceConfig&,
                                 const std::string&) {
  HandlerScope scope(request, "开始调用读取PDA扫描结果", "结束调用获取PDA扫描接口");
  VendorFunction<int(const char*, char*, int*, int*, char*)> fn(module, "PDA_GetScanLabelList");
  // Without the function the handler ends here, before any request member is read.
  if (!scope.Bound(fn)) return;
  const std::string pdaNumber = Text(request, "RequestpdaNumber");
  Area labels(9900), scanState(2);
  // Both start at 0, so the answer shows 0 for a value the library does not set.
  int labelSize = 0;
  int labelLen = 0;
  const int r = fn(pdaNumber.c_str(), labels.get(), &labelSize, &labelLen, scanState.get());
  // Leaves before any Respond member is written, so a failed call passes on neither labels nor
  // counts.
  if (r != 0) return Fail(request, r);
  SetText(request, "RespondpdaNumber", pdaNumber);
  SetText(request, "RespondpLabelList", labels.text());
  request.member("RespondpLabelSize").setInt(labelSize);
  request.member("RespondpLabelLen").setInt(labelLen);
  SetText(request, "RespondpScanstate", scanState.text());
  SucceedInt(request, "读取PDA扫描结果成功");
}

void Invoke_PDA_SyncHandoverDotData(ModuleHandle module, JsonValue& request, CDeviceConfig&,
                                    const std::string&) {
  HandlerScope scope(request, "开始调用下发交接信息到PDA(箱包)接口", "结束调用下发交接信息到PDA(箱包)接口");
  VendorFunction<int(const char*, const char*, int*, const char*, const char*, const char*, const char*, int*,
                     const char*, const char*, const char*, char*)>
      fn(module, "PDA_SyncHandoverDotData");
  if (!scope.Bound(fn)) return;
  // The strings below own the texts that the c_str() pointers refer to, so they must stay alive
  // until the call returns.
  const std::string pdaNumber = Text(request, "RequestpdaNumber");
  const std::string taskId = Text(request, "RequestpTaskID");
  // An empty task type means type 1; a missing one reads "null" and gives 0.
  const std::string taskTypeText = Text(request, "RequestpTaskType");
  // Not const, like total below, because the library takes both by address. Whatever it leaves in
  // them is not copied to the answer.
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
  // The retCode text is copied only after this check, so on failure the answer gets the integer
  // result and not the library's text.
  if (r != 0) return Fail(request, r);
  SetText(request, "RespondpRetCode", retCode.text());
  SucceedInt(request, "下发交接信息到PDA(箱包)成功");
}

// Fetches the PDA number and user name of a waiting request. The library is given no input, so the
// call may find nothing yet and is repeated while the number stays empty.
void Invoke_PDA_GetRandomNumber(ModuleHandle module, JsonValue& request, CDeviceConfig&, const std::string&) {
  HandlerScope scope(request, "开始调用PDA请求随机码接口", "结束调用PDA请求随机码接口");
  VendorFunction<int(char*, char*)> fn(module, "PDA_GetRandomNumber");
  if (!scope.Bound(fn)) return;
  Area pdaNumber(16), userNm(16);
  // The lambda captures by reference, so each repeat writes into the same two areas that are read
  // afterwards.
  const int r = CallUntilFilled(pdaNumber, [&] { return fn(pdaNumber.get(), userNm.get()); });
  if (r != 0) return Fail(request, r);
  SetText(request, "RespondpdaNumber", pdaNumber.text());
  SetText(request, "RespondpUserNm", userNm.text());
  SucceedInt(request, "调用PDA请求随机码接口成功");
}

// Works like Invoke_PDA_GetRandomNumber but watches the login type instead of the PDA number.
void Invoke_PDA_GetLoginData(ModuleHandle module, JsonValue& request, CDeviceConfig&, const std::string&) {
  HandlerScope scope(request, "开始调用PDA在线请求登录", "结束调用PDA在线请求登录");
  VendorFunction<int(char*, char*, char*, char*, char*, char*, char*)> fn(module, "PDA_GetLoginData");
  if (!scope.Bound(fn)) return;
  // One size serves all seven areas; lowering it for a short field would also shrink the one for
  // RespondpFingerData.
  constexpr size_t kSize = 1024;
  Area pdaNumber(kSize), loginType(kSize), name(kSize), fingerData(kSize), ranCode(kSize), pwd(kSize),
      macChkVal(kSize);
  // Only loginType is watched: the call is repeated while it is empty, even if the other areas
  // already hold text. If it is still empty after the last repeat and the result is 0, the answer
  // is a success with an empty RespondpLoginType.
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

// Each entry names either a handler or a row, never both; a row entry therefore needs the nullptr
// in the handler's place. Everything else in the spec keeps its default, such as freeing the
// library at once after the handler. The table is built on the first call and keeps the addresses
// of the rows, so these must stay at namespace scope or otherwise outlive it.
const std::vector<MethodSpec>& PdaMethods() {
  static const std::vector<MethodSpec> specs = {
      {110010, nullptr, &kInitRow},
      {110020, nullptr, &kGetInfoRow},
      {110030, nullptr, &kWriteBagNumberRow},
      {110040, nullptr, &kStartScanRow},
      {110050, &Invoke_PDA_GetScanLabelList},
      {110060, nullptr, &kDownInvenDataRow},
      {110070, nullptr, &kGetInventoryRetRow},
      {110080, &Invoke_PDA_SyncHandoverDotData},
      {110090, nullptr, &kGetHandoverDotRetRow},
      {110100, nullptr, &kSyncHandoverPowerDataRow},
      {110110, nullptr, &kGetHandoverPowerRetRow},
      {110120, nullptr, &kKeyInitRow},
      {110130, nullptr, &kGetKeyVerificationValueRow},
      {110140, nullptr, &kUpdateWorkKeyRow},
      {110150, &Invoke_PDA_GetRandomNumber},
      {110160, &Invoke_PDA_GetLoginData},
      {110170, nullptr, &kSyncLoginResultRow},
  };
  return specs;
}
