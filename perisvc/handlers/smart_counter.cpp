/*
 * Describes the smart-counter vendor calls as data: a row names a library function, its arguments
 * in call order, the success text and the trace lines. SmartCounterMethods hands the rows out
 * keyed by method number, and the engine that receives the table does the calling. Row builds the
 * plain ones; a row that needs a trace hook or a setting Row does not take is written out field by
 * field. Hooks address arguments by position, so reordering a row's arguments also changes what
 * its hook logs.
 */
#include "perisvc/handlers/smart_counter.h"

#include <string>
#include <vector>

#include "perisvc/core/json_value.h"
#include "perisvc/core/service_log.h"
#include "perisvc/handlers/return_messages.h"

namespace {

// The two forms of the success code. Switching a row from one to the other changes the JSON type
// its page has to compare with.
constexpr bool kInt = true;    // JSON 0 on success
constexpr bool kText = false;  // the text "0" on success

// How a method traces itself: opening and closing line on every path;
// opening line and a line of its own on success; opening line only.
enum class Trace { kEnclosed, kOpenAndSuccess, kOpenOnly };

// Builds a row that needs no hook. Fields not set here keep the defaults of VendorCallRow;
// successLine counts only for kOpenAndSuccess and is ignored in the other two modes.
VendorCallRow Row(const char* function, std::vector<VendorArg> args, bool integerCode,
                  const char* successText, Trace trace, const char* phrase, const char* successLine = "") {
  VendorCallRow row{.function = function, .args = std::move(args), .successText = successText};
  row.integerSuccessCode = integerCode;
  // A value added to Trace would fall into the last branch and log its opening line only, until it
  // gets a branch of its own here.
  row.trace = trace == Trace::kEnclosed         ? Enclosed(phrase)
              : trace == Trace::kOpenAndSuccess ? OpenAndSuccess(phrase, successLine)
                                                : OpenOnly(phrase);
  return row;
}

// ---- trace lines of single methods ----

void BoxInfoTrace(CallStage stage, const VendorCallArgs& a, int result) {
  // The positions follow kPB_GetBoxInfo: 0 amounts, 1 box list, 2 denominations. All three are
  // output areas, so the kBeforeCall line shows them before the library has written to them.
  switch (stage) {
    case CallStage::kBeforeCall:
      WriteLog('T', "input params：nAmounts = %s,szBoxList = %s,szDenominationList = %s", a.text(0),
               a.text(1), a.text(2));
      break;
    case CallStage::kBeforeAnswer:
      WriteLog('T', "ReturnCode = [%d] success, nAmounts = [%s], szBoxList = [%s], szDenominationList = [%s]",
               0, a.text(0), a.text(1), a.text(2));
      break;
    case CallStage::kAfterAnswer:
      if (result != 0) {
        // The message is fetched as ANSI text, and the temporary string lives until WriteLog
        // returns, so its c_str() stays valid for the call. The format holds a line feed, so this
        // entry spans two lines in the log.
        WriteLog('T', "call fail：iResult = %d\n,errmsg：[%s]", result, LookupReturnMessage(result).c_str());
      } else {
        // The leading 2 tells this line from the one written at kBeforeAnswer, which otherwise has
        // the same format.
        WriteLog('T',
                 "2ReturnCode = [%d] success, nAmounts = [%s], szBoxList = [%s], szDenominationList = [%s]",
                 0, a.text(0), a.text(1), a.text(2));
      }
      break;
    // These stages are named instead of being covered by a default, so a compiler can warn here
    // when a stage is added to the enum.
    case CallStage::kBeforeBind:
    case CallStage::kAfterCall:
      break;
  }
}

// Position 0 is the RequestInt argument of kPB_AddSertificate and is read with number(); position
// 1 is its RequestText argument and is read with text().
void AddCertificateTrace(CallStage stage, const VendorCallArgs& a, int) {
  if (stage == CallStage::kBeforeCall)
    WriteLog('T', "before call，RequestiType = [%d], RequestszShieldUnitsInfo = [%s]", a.number(0),
             a.text(1));
}

void ClearCertificateTrace(CallStage stage, const VendorCallArgs& a, int) {
  if (stage == CallStage::kBeforeCall) WriteLog('T', "before call，RequestiType = [%d]", a.number(0));
}

// Waits for kAfterCall because position 1 is the output area, which holds the library's list only
// once the call has returned. The result is not tested.
void CertificateBoxInfoTrace(CallStage stage, const VendorCallArgs& a, int) {
  if (stage == CallStage::kAfterCall) WriteLog('T', "after call，szSertificateBoxInfo = [%s]", a.text(1));
}

// Logs the raw vendor result, zero or not. The arguments stay unnamed because none of them is
// logged.
void CashInStartTrace(CallStage stage, const VendorCallArgs&, int result) {
  if (stage == CallStage::kAfterCall) WriteLog('T', "ReturnCode = [%d]", result);
}

// ---- the methods ----

const VendorCallRow kPB_Open = Row("PB_Open", {RequestText("RequestszDevicesList")}, kInt, "打开设备成功",
                                   Trace::kEnclosed, "打开智能柜台模块接口");
const VendorCallRow kPB_Reset = Row("PB_Reset", {RequestText("RequestszDevicesList")}, kInt, "复位设备成功",
                                    Trace::kEnclosed, "智能柜台复位模块");
// Written out because of the hook. Designators must follow the order in which VendorCallRow
// declares its fields, or the row does not compile. This is the only row here that pairs enclosed
// trace lines with the text "0".
const VendorCallRow kPB_GetBoxInfo{
    .function = "PB_GetBoxInfo",
    .args = {OutBuffer(128, "RespondnAmounts"), OutBuffer(128, "RespondszBoxList"),
             OutBuffer(128, "RespondszDenominationList")},
    .successText = "查询设备尾箱信息成功",
    .integerSuccessCode = kText,
    .trace = Enclosed("查询设备尾箱信息接口"),
    .traceHook = BoxInfoTrace,
};
const VendorCallRow kPB_GetBoxList =
    Row("PB_GetBoxList", {RequestInt("RequestnCashType"), OutBuffer(128, "RespondszBoxList")}, kInt,
        "成功调用获取可加钞钞箱列表", Trace::kEnclosed, "获取可加钞钞箱列表接口");
// The amounts travel as text although their member name starts with n, like that of the integer
// cash type. The name is no guide to the kind of argument.
const VendorCallRow kPB_AddCash =
    Row("PB_AddCash",
        {RequestInt("RequestnCashType"), RequestText("RequestnAmounts"), RequestText("RequestszBoxList")},
        kInt, "成功调用钞箱加钞业务接口", Trace::kEnclosed, "钞箱加钞业务接口");
const VendorCallRow kPB_CleanCash =
    Row("PB_CleanCash",
        {RequestInt("RequestnClearType"), RequestText("RequestszBoxID"), OutBuffer(128, "RespondnAmounts"),
         OutBuffer(128, "RespondszBoxList")},
        kInt, "成功调用清机(扎帐)业务接口", Trace::kEnclosed, "清机(扎帐)业务接口");
// The output area comes before the request text, the reverse of the other rows that have both.
// Moving the request to the front would hand the library its two pointers swapped.
const VendorCallRow kPB_GetDeviceStatus =
    Row("PB_GetDeviceStatus", {OutBuffer(512, "RespondszDevicesStatus"), RequestText("RequestszDevicesList")},
        kInt, "成功调用获取设备模块状态接口", Trace::kEnclosed, "获取设备模块状态接口");
const VendorCallRow kPB_AddSertificate{
    .function = "PB_AddSertificate",
    .args = {RequestInt("RequestiType"), RequestText("RequestszShieldUnitsInfo")},
    .successText = "成功调用获取加凭证接口",
    .integerSuccessCode = kInt,
    .trace = Enclosed("加凭证接口"),
    .traceHook = AddCertificateTrace,
};
const VendorCallRow kPB_ClearSertificate{
    .function = "PB_ClearSertificate",
    .args = {RequestInt("RequestiType")},
    .successText = "成功调用获取凭证扎帐接口",
    .integerSuccessCode = kInt,
    .trace = Enclosed("凭证扎帐接口"),
    .traceHook = ClearCertificateTrace,
};
// The only row in this table that sets jsonOnFailure. PB_AllGetSertificateBoxInfo has six JSON
// areas but keeps the default.
const VendorCallRow kPB_GetSertificateBoxInfo{
    .function = "PB_GetSertificateBoxInfo",
    .args = {RequestInt("RequestiType"), OutJson(10240, "RespondszSertificateBoxInfo")},
    .successText = "成功调用获取凭证箱信息列表接口",
    .integerSuccessCode = kInt,
    .trace = Enclosed("获取凭证箱信息列表接口"),
    .jsonOnFailure = true,
    .traceHook = CertificateBoxInfoTrace,
};
// With an empty argument list nothing is read from the request and no output member is named.
const VendorCallRow kPB_GetInitializeState = Row(
    "PB_GetInitializeState", {}, kInt, "成功调用获取初始化状态接口", Trace::kEnclosed, "获取初始化状态接口");
// The same text is given twice: the first goes into the answer, the last is the log line written
// on success.
const VendorCallRow kPB_CancelInsert =
    Row("PB_CancelInsert", {RequestText("RequestDevicesStatus")}, kText, "调用取消插入操作成功",
        Trace::kOpenAndSuccess, "取消插入操作接口", "调用取消插入操作成功");
const VendorCallRow kPB_AllGetBoxList = Row(
    "PB_AllGetBoxList",
    {RequestInt("RequestCashType"), OutBuffer(1024, "RespondBoxList1"), OutBuffer(1024, "RespondBoxList2")},
    kText, "获取所有可加钞钞箱列表成功", Trace::kOpenAndSuccess, "获取所有可加钞钞箱列表接口",
    "获取所有可加钞钞箱列表成功");
// Both amounts come first, then both box lists, not amount and list in pairs. All four are texts,
// so a swapped pair would compile and reach the library in the wrong places.
const VendorCallRow kPB_AllAddCash =
    Row("PB_AllAddCash",
        {RequestInt("RequestCashType"), RequestText("RequestAmount1"), RequestText("RequestAmount2"),
         RequestText("RequestBoxList1"), RequestText("RequestBoxList2")},
        kText, "统一钞箱加钞成功", Trace::kOpenAndSuccess, "统一钞箱加钞接口", "统一钞箱加钞成功");
// Takes the same two request members as PB_AllCleanCash, but has three output areas where that row
// has none.
const VendorCallRow kPB_AllCheckCash =
    Row("PB_AllCheckCash",
        {RequestInt("RequestClearType"), RequestText("RequestBoxId"), OutBuffer(512, "RespondAmount"),
         OutBuffer(1024, "RespondBoxList1"), OutBuffer(1024, "RespondBoxList2")},
        kText, "统一现金扎帐成功", Trace::kOpenAndSuccess, "统一现金扎帐接口", "统一现金扎帐成功");
const VendorCallRow kPB_AllCleanCash =
    Row("PB_AllCleanCash", {RequestInt("RequestClearType"), RequestText("RequestBoxId")}, kText,
        "统一清机成功", Trace::kOpenAndSuccess, "统一清机接口", "统一清机成功");
const VendorCallRow kPB_AllAddSertificate =
    Row("PB_AllAddSertificate",
        {RequestInt("RequestType"), RequestText("RequestSettingInfo1"), RequestText("RequestSettingInfo2"),
         RequestText("RequestSettingInfo3"), RequestText("RequestSettingInfo4"),
         RequestText("RequestSettingInfo5")},
        kText, "统一加凭证成功", Trace::kOpenAndSuccess, "统一加凭证接口", "统一加凭证成功");
// The clear type goes to this one as text.
const VendorCallRow kPB_AllClearSertificate =
    Row("PB_AllClearSertificate", {RequestText("RequestClearType")}, kText, "凭证统一清机成功",
        Trace::kOpenAndSuccess, "凭证统一清机接口", "凭证统一清机成功");
// The digit in a member name is also its position: RespondBoxInfo1 is argument 1, behind the type
// at 0, and RespondBoxInfo6 is argument 6.
const VendorCallRow kPB_AllGetSertificateBoxInfo =
    Row("PB_AllGetSertificateBoxInfo",
        {RequestInt("RequestType"), OutJson(4096, "RespondBoxInfo1"), OutJson(4096, "RespondBoxInfo2"),
         OutJson(4096, "RespondBoxInfo3"), OutJson(4096, "RespondBoxInfo4"), OutJson(4096, "RespondBoxInfo5"),
         OutJson(4096, "RespondBoxInfo6")},
        kText, "统一获取所有凭证箱信息列表成功", Trace::kOpenAndSuccess, "统一获取所有凭证箱信息列表接口",
        "统一获取所有凭证箱信息列表成功");
const VendorCallRow kPB_GetSertificateStatus =
    Row("PB_GetSertificateStatus", {RequestInt("RequestiType"), OutBuffer(128, "RespondszSertificateStatus")},
        kInt, "成功调用获取凭证介质状态接口", Trace::kEnclosed, "获取凭证介质状态接口");
const VendorCallRow kPB_WriteTrack =
    Row("PB_WriteTrack",
        {RequestText("RequestDevType"), RequestText("RequestMode"), RequestInt("RequestTimeOut"),
         RequestText("RequestTrack2"), RequestText("RequestTrack3")},
        kInt, "成功调用写磁接口", Trace::kEnclosed, "写磁接口");
// The length word starts at -1, which is no possible length. A page that receives -1 can tell that
// the library set none.
const VendorCallRow kPB_AllReadTrack =
    Row("PB_AllReadTrack",
        {RequestText("RequestTrack"), RequestInt("RequestTimeOut"), LengthWord(-1, "RespondTrackLen"),
         OutBuffer(64, "RespondTrackType"), OutBuffer(513, "RespondTrack2Data"),
         OutBuffer(513, "RespondTrack3Data")},
        kText, "统一读取卡信息成功", Trace::kOpenOnly, "统一读卡接口");
// Returns the same three kinds of value as PB_GetBoxInfo, but in areas of other sizes and under
// other member names: RespondAmount here, RespondnAmounts there.
const VendorCallRow kPB_GetBoxInfo_Real =
    Row("PB_GetBoxInfo_Real",
        {OutBuffer(65, "RespondAmount"), OutBuffer(1025, "RespondBoxList"),
         OutBuffer(1025, "RespondDenominationList")},
        kText, "查询设备尾箱信息（实际数据）成功", Trace::kOpenOnly, "查询设备尾箱信息（实际数据）接口");
const VendorCallRow kPB_GetFSNFields =
    Row("PB_GetFSNFields", {RequestText("RequestField")}, kText, "获取重命名冠字号字段成功", Trace::kOpenOnly,
        "获取重命名冠字号字段接口");

// The cash methods read their time-out from RequestTimeout (lower-case o).
const VendorCallRow kCD_Withdraw =
    Row("CD_Withdraw",
        {RequestText("RequestnSerial"), RequestText("RequestnAmount"), RequestText("RequestnCurrency"),
         RequestInt("RequestTimeout"), RequestText("RequestszCashTypeList")},
        kInt, "取款模块调用成功", Trace::kEnclosed, "取款业务接口");
// Written out for the hook and for integerMissingCode, which Row cannot set. No other row in this
// table turns integerMissingCode on.
const VendorCallRow kCI_CashInStart{
    .function = "CI_CashInStart",
    .args = {RequestInt("RequestTimeout"), RequestInt("RequestnDepositType"),
             RequestText("RequestszForceDepositList"), RequestInt("RequestnCashType"),
             RequestInt("RequestnOnlyOpenShutter")},
    .successText = "成功调用存款业务(页面点击存款按钮)接口",
    .integerSuccessCode = kInt,
    .integerMissingCode = true,
    .trace = Enclosed("开始存款(页面点击存款按钮)接口"),
    .traceHook = CashInStartTrace,
};
const VendorCallRow kCI_CashIn =
    Row("CI_CashIn",
        {RequestInt("RequestTimeout"), RequestInt("RequestnCashType"), OutBuffer(128, "RespondnAmount"),
         OutBuffer(128, "RespondszNoteList"), OutBuffer(128, "RespondszSingleNotesList")},
        kInt, "成功调用确认验钞(客户完成放钞，页面确认按钮)", Trace::kEnclosed,
        "确认验钞(客户完成放钞，页面确认按钮)接口");
// Cash type and result are both integers, so nothing but their order here keeps them apart.
const VendorCallRow kCI_CashInEnd =
    Row("CI_CashInEnd",
        {RequestInt("RequestnCashType"), RequestInt("RequestnResult"), RequestText("RequestnSerial")}, kInt,
        "成功调用结束存款(存入钞箱或者退钞)业务接口", Trace::kEnclosed, "结束存款(存入钞箱或者退钞)业务接口");
// The door type goes to the library as text.
const VendorCallRow kCI_OpenShutter =
    Row("CI_OpenShutter", {RequestText("RequestDoorType")}, kInt, "成功调用打开或关闭钞门接口",
        Trace::kEnclosed, "打开或关闭钞门接口");
// The answer text and the log line are not the same: the log line has 接口 before 成功.
const VendorCallRow kCI_GetEscrowStatus =
    Row("CI_GetEscrowStatus", {OutBuffer(10, "RespondEscrowStatus")}, kText, "调用是否支持暂存成功",
        Trace::kOpenAndSuccess, "是否支持暂存接口", "调用是否支持暂存接口成功");

}  // namespace

// The list is built on the first call and shared by later ones. It stores addresses of rows that
// are filled during static initialisation, so a static initialiser in another file must not read
// through them.
const std::vector<MethodSpec>& SmartCounterMethods() {
  // The numbers 130xxx belong to PB_ functions, 140xxx to CD_ and 150xxx to CI_. Gaps in the 130
  // range, such as 130080 to 130120, are used by SmartCounterDeviceMethods, so look in both tables
  // before giving out a new number.
  static const std::vector<MethodSpec> specs = {
      {130010, nullptr, &kPB_Open},
      {130020, nullptr, &kPB_Reset},
      {130030, nullptr, &kPB_GetBoxInfo},
      {130040, nullptr, &kPB_GetBoxList},
      {130050, nullptr, &kPB_AddCash},
      {130060, nullptr, &kPB_CleanCash},
      {130070, nullptr, &kPB_GetDeviceStatus},
      {130130, nullptr, &kPB_AddSertificate},
      {130140, nullptr, &kPB_ClearSertificate},
      {130150, nullptr, &kPB_GetSertificateBoxInfo},
      {130160, nullptr, &kPB_GetInitializeState},
      {130360, nullptr, &kPB_CancelInsert},
      {130390, nullptr, &kPB_AllGetBoxList},
      {130400, nullptr, &kPB_AllAddCash},
      {130410, nullptr, &kPB_AllCheckCash},
      {130420, nullptr, &kPB_AllCleanCash},
      {130430, nullptr, &kPB_AllAddSertificate},
      {130440, nullptr, &kPB_AllClearSertificate},
      {130450, nullptr, &kPB_AllGetSertificateBoxInfo},
      {130460, nullptr, &kPB_GetSertificateStatus},
      {130520, nullptr, &kPB_WriteTrack},
      {130530, nullptr, &kPB_AllReadTrack},
      {130540, nullptr, &kPB_GetBoxInfo_Real},
      {130550, nullptr, &kPB_GetFSNFields},
      {140010, nullptr, &kCD_Withdraw},
      {150010, nullptr, &kCI_CashInStart},
      {150020, nullptr, &kCI_CashIn},
      {150030, nullptr, &kCI_CashInEnd},
      {150040, nullptr, &kCI_OpenShutter},
      {150050, nullptr, &kCI_GetEscrowStatus},
  };
  return specs;
}
