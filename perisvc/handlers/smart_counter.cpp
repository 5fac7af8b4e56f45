#include "perisvc/handlers/smart_counter.h"

#include <string>
#include <vector>

#include "perisvc/config/device_config.h"
#include "perisvc/core/json_value.h"
#include "perisvc/core/request_members.h"
#include "perisvc/core/service_log.h"
#include "perisvc/core/text_codec.h"
#include "perisvc/handlers/handler_support.h"
#include "perisvc/handlers/return_messages.h"

namespace {

using namespace handlers;

// How a method traces itself: opening and closing line on every path;
// opening line and a line of its own on success; opening line only; nothing.
enum class Trace { kEnclosed, kOpenAndSuccess, kOpenOnly, kNone };

struct SmartArg {
  enum class Kind {
    kText,     // member text as it arrived ("null" when missing)
    kNumber,   // decimal value of the member text
    kOut,      // zeroed area of `size` bytes, answered as a string
    kOutJson,  // zeroed area of `size` bytes, answered as the JSON value it holds
    kLength,   // word preset to `size`, passed by address, answered as an integer
  };
  Kind kind;
  const char* member;
  int size = 0;
};

SmartArg Txt(const char* member) { return {SmartArg::Kind::kText, member}; }
SmartArg Num(const char* member) { return {SmartArg::Kind::kNumber, member}; }
SmartArg Out(int size, const char* member) { return {SmartArg::Kind::kOut, member, size}; }
SmartArg OutJson(int size, const char* member) { return {SmartArg::Kind::kOutJson, member, size}; }
SmartArg Len(int preset, const char* member) { return {SmartArg::Kind::kLength, member, preset}; }

// The arguments of one call, built from the request and kept until it is answered.
class SmartCallArgs {
 public:
  SmartCallArgs(const std::vector<SmartArg>& args, const JsonValue& request) : args_(args) {
    texts_.resize(args.size());
    numbers_.resize(args.size(), 0);
    areas_.reserve(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      const SmartArg& a = args[i];
      areas_.emplace_back(a.kind == SmartArg::Kind::kOut || a.kind == SmartArg::Kind::kOutJson ? a.size : 0);
      switch (a.kind) {
        case SmartArg::Kind::kText:
          texts_[i] = Text(request, a.member);
          words_.push_back(PtrWord(texts_[i].c_str()));
          break;
        case SmartArg::Kind::kNumber:
          numbers_[i] = Int(request, a.member);
          words_.push_back(IntWord(numbers_[i]));
          break;
        case SmartArg::Kind::kOut:
        case SmartArg::Kind::kOutJson:
          words_.push_back(PtrWord(areas_[i].get()));
          break;
        case SmartArg::Kind::kLength:
          numbers_[i] = a.size;
          words_.push_back(PtrWord(&numbers_[i]));
          break;
      }
    }
  }

  const VendorWord* words() const { return words_.data(); }
  size_t count() const { return words_.size(); }
  const std::string& text(size_t i) const { return texts_[i]; }
  int number(size_t i) const { return numbers_[i]; }
  const char* area(size_t i) const { return areas_[i].data(); }

  // String and integer members replace what the request held; JSON members are
  // added, so a member the request already had stays as it was.
  void AnswerPlainMembers(JsonValue& request) const {
    for (size_t i = 0; i < args_.size(); ++i) {
      const SmartArg& a = args_[i];
      if (a.kind == SmartArg::Kind::kOut) SetText(request, a.member, areas_[i].text());
      if (a.kind == SmartArg::Kind::kLength) request.member(a.member).setInt(numbers_[i]);
    }
  }
  void AnswerJsonMembers(JsonValue& request) const {
    for (size_t i = 0; i < args_.size(); ++i) {
      if (args_[i].kind != SmartArg::Kind::kOutJson) continue;
      JsonValue value;
      if (!value.parse(areas_[i].data())) value.clear();  // unparsable or empty: null
      request.addMember(args_[i].member, value);
    }
  }

 private:
  const std::vector<SmartArg>& args_;
  std::vector<std::string> texts_;
  std::vector<int> numbers_;  // numbers and length words; stable once built
  std::vector<Area> areas_;
  std::vector<VendorWord> words_;
};

// Where a method writes trace lines beyond its opening and closing ones.
enum class Stage { kBeforeCall, kAfterCall, kBeforeAnswer, kAfterAnswer };
using ExtraTrace = void (*)(Stage, const SmartCallArgs&, int result);

struct SmartRow {
  const char* function;
  std::vector<SmartArg> args;
  bool integerSuccess;  // JSON 0 on success, else the text "0"
  const char* successText;
  Trace trace;
  const char* phrase;
  const char* successLine = nullptr;  // for Trace::kOpenAndSuccess
  bool jsonOnFailure = false;         // JSON members are answered whatever the result
  bool integerMissingCode = false;    // -97 as a JSON number
  ExtraTrace extra = nullptr;
};

void RunSmartCall(const SmartRow& row, ModuleHandle module, JsonValue& request) {
  // The log holds our texts in the ANSI code page, also where they are arguments.
  if (row.trace != Trace::kNone) WriteLog('T', "开始调用%s", AnsiText(row.phrase).c_str());
  auto close = [&] {
    if (row.trace == Trace::kEnclosed) WriteLog('T', "结束调用%s", AnsiText(row.phrase).c_str());
  };
  void* fn = platform::FindSymbol(module, row.function);
  if (!fn) {
    if (row.integerMissingCode) {
      request.member("ReturnCode").setInt(-97);
      SetText(request, "ReturnMessage", kMissingFunctionText);
    } else {
      SetReturn(request, "-97", kMissingFunctionText);
    }
    return close();
  }

  const SmartCallArgs args(row.args, request);
  auto extra = [&](Stage stage, int result) {
    if (row.extra) row.extra(stage, args, result);
  };
  extra(Stage::kBeforeCall, 0);
  const int result = CallVendorFunction(fn, args.words(), args.count());
  extra(Stage::kAfterCall, result);

  if (result != 0) {
    SetVendorFailure(request, result, VendorCallRow::Failure::kRetCode);
    if (row.jsonOnFailure) args.AnswerJsonMembers(request);
    extra(Stage::kAfterAnswer, result);
    return close();
  }
  extra(Stage::kBeforeAnswer, 0);
  args.AnswerPlainMembers(request);
  args.AnswerJsonMembers(request);
  if (row.integerSuccess)
    request.member("ReturnCode").setInt(0);
  else
    SetText(request, "ReturnCode", "0");
  SetText(request, "ReturnMessage", row.successText);
  if (row.trace == Trace::kOpenAndSuccess && row.successLine)
    WriteLog('T', "%s", AnsiText(row.successLine).c_str());
  extra(Stage::kAfterAnswer, 0);
  close();
}

// ---- trace lines of single methods ----

void BoxInfoTrace(Stage stage, const SmartCallArgs& a, int result) {
  switch (stage) {
    case Stage::kBeforeCall:
      WriteLog('T', "input params：nAmounts = %s,szBoxList = %s,szDenominationList = %s", a.area(0),
               a.area(1), a.area(2));
      break;
    case Stage::kBeforeAnswer:
      WriteLog('T', "ReturnCode = [%d] success, nAmounts = [%s], szBoxList = [%s], szDenominationList = [%s]",
               0, a.area(0), a.area(1), a.area(2));
      break;
    case Stage::kAfterAnswer:
      if (result != 0) {
        WriteLog('T', "call fail：iResult = %d\n,errmsg：[%s]", result, LookupReturnMessage(result).c_str());
      } else {
        WriteLog('T',
                 "2ReturnCode = [%d] success, nAmounts = [%s], szBoxList = [%s], szDenominationList = [%s]",
                 0, a.area(0), a.area(1), a.area(2));
      }
      break;
    case Stage::kAfterCall:
      break;
  }
}

void AddCertificateTrace(Stage stage, const SmartCallArgs& a, int) {
  if (stage == Stage::kBeforeCall)
    WriteLog('T', "before call，RequestiType = [%d], RequestszShieldUnitsInfo = [%s]", a.number(0),
             a.text(1).c_str());
}

void ClearCertificateTrace(Stage stage, const SmartCallArgs& a, int) {
  if (stage == Stage::kBeforeCall) WriteLog('T', "before call，RequestiType = [%d]", a.number(0));
}

void CertificateBoxInfoTrace(Stage stage, const SmartCallArgs& a, int) {
  if (stage == Stage::kAfterCall) WriteLog('T', "after call，szSertificateBoxInfo = [%s]", a.area(1));
}

void CashInStartTrace(Stage stage, const SmartCallArgs&, int result) {
  if (stage == Stage::kAfterCall) WriteLog('T', "ReturnCode = [%d]", result);
}

// ---- the methods ----

constexpr bool kInt = true;    // JSON 0 on success
constexpr bool kText = false;  // the text "0" on success

const SmartRow kPB_Open{"PB_Open",        {Txt("RequestszDevicesList")}, kInt, "打开设备成功",
                        Trace::kEnclosed, "打开智能柜台模块接口"};
const SmartRow kPB_Reset{
    "PB_Reset", {Txt("RequestszDevicesList")}, kInt, "复位设备成功", Trace::kEnclosed, "智能柜台复位模块"};
const SmartRow kPB_GetBoxInfo{
    .function = "PB_GetBoxInfo",
    .args = {Out(128, "RespondnAmounts"), Out(128, "RespondszBoxList"),
             Out(128, "RespondszDenominationList")},
    .integerSuccess = kText,
    .successText = "查询设备尾箱信息成功",
    .trace = Trace::kEnclosed,
    .phrase = "查询设备尾箱信息接口",
    .extra = BoxInfoTrace,
};
const SmartRow kPB_GetBoxList{"PB_GetBoxList",
                              {Num("RequestnCashType"), Out(128, "RespondszBoxList")},
                              kInt,
                              "成功调用获取可加钞钞箱列表",
                              Trace::kEnclosed,
                              "获取可加钞钞箱列表接口"};
const SmartRow kPB_AddCash{"PB_AddCash",
                           {Num("RequestnCashType"), Txt("RequestnAmounts"), Txt("RequestszBoxList")},
                           kInt,
                           "成功调用钞箱加钞业务接口",
                           Trace::kEnclosed,
                           "钞箱加钞业务接口"};
const SmartRow kPB_CleanCash{"PB_CleanCash",
                             {Num("RequestnClearType"), Txt("RequestszBoxID"), Out(128, "RespondnAmounts"),
                              Out(128, "RespondszBoxList")},
                             kInt,
                             "成功调用清机(扎帐)业务接口",
                             Trace::kEnclosed,
                             "清机(扎帐)业务接口"};
const SmartRow kPB_GetDeviceStatus{"PB_GetDeviceStatus",
                                   {Out(512, "RespondszDevicesStatus"), Txt("RequestszDevicesList")},
                                   kInt,
                                   "成功调用获取设备模块状态接口",
                                   Trace::kEnclosed,
                                   "获取设备模块状态接口"};
const SmartRow kPB_AddSertificate{
    .function = "PB_AddSertificate",
    .args = {Num("RequestiType"), Txt("RequestszShieldUnitsInfo")},
    .integerSuccess = kInt,
    .successText = "成功调用获取加凭证接口",
    .trace = Trace::kEnclosed,
    .phrase = "加凭证接口",
    .extra = AddCertificateTrace,
};
const SmartRow kPB_ClearSertificate{
    .function = "PB_ClearSertificate",
    .args = {Num("RequestiType")},
    .integerSuccess = kInt,
    .successText = "成功调用获取凭证扎帐接口",
    .trace = Trace::kEnclosed,
    .phrase = "凭证扎帐接口",
    .extra = ClearCertificateTrace,
};
const SmartRow kPB_GetSertificateBoxInfo{
    .function = "PB_GetSertificateBoxInfo",
    .args = {Num("RequestiType"), OutJson(10240, "RespondszSertificateBoxInfo")},
    .integerSuccess = kInt,
    .successText = "成功调用获取凭证箱信息列表接口",
    .trace = Trace::kEnclosed,
    .phrase = "获取凭证箱信息列表接口",
    .jsonOnFailure = true,
    .extra = CertificateBoxInfoTrace,
};
const SmartRow kPB_GetInitializeState{
    "PB_GetInitializeState", {}, kInt, "成功调用获取初始化状态接口", Trace::kEnclosed, "获取初始化状态接口"};
const SmartRow kPB_CancelInsert{"PB_CancelInsert",      {Txt("RequestDevicesStatus")}, kText,
                                "调用取消插入操作成功", Trace::kOpenAndSuccess,        "取消插入操作接口",
                                "调用取消插入操作成功"};
const SmartRow kPB_AllGetBoxList{
    "PB_AllGetBoxList",
    {Num("RequestCashType"), Out(1024, "RespondBoxList1"), Out(1024, "RespondBoxList2")},
    kText,
    "获取所有可加钞钞箱列表成功",
    Trace::kOpenAndSuccess,
    "获取所有可加钞钞箱列表接口",
    "获取所有可加钞钞箱列表成功"};
const SmartRow kPB_AllAddCash{"PB_AllAddCash",
                              {Num("RequestCashType"), Txt("RequestAmount1"), Txt("RequestAmount2"),
                               Txt("RequestBoxList1"), Txt("RequestBoxList2")},
                              kText,
                              "统一钞箱加钞成功",
                              Trace::kOpenAndSuccess,
                              "统一钞箱加钞接口",
                              "统一钞箱加钞成功"};
const SmartRow kPB_AllCheckCash{"PB_AllCheckCash",
                                {Num("RequestClearType"), Txt("RequestBoxId"), Out(512, "RespondAmount"),
                                 Out(1024, "RespondBoxList1"), Out(1024, "RespondBoxList2")},
                                kText,
                                "统一现金扎帐成功",
                                Trace::kOpenAndSuccess,
                                "统一现金扎帐接口",
                                "统一现金扎帐成功"};
const SmartRow kPB_AllCleanCash{"PB_AllCleanCash",
                                {Num("RequestClearType"), Txt("RequestBoxId")},
                                kText,
                                "统一清机成功",
                                Trace::kOpenAndSuccess,
                                "统一清机接口",
                                "统一清机成功"};
const SmartRow kPB_AllAddSertificate{
    "PB_AllAddSertificate",
    {Num("RequestType"), Txt("RequestSettingInfo1"), Txt("RequestSettingInfo2"), Txt("RequestSettingInfo3"),
     Txt("RequestSettingInfo4"), Txt("RequestSettingInfo5")},
    kText,
    "统一加凭证成功",
    Trace::kOpenAndSuccess,
    "统一加凭证接口",
    "统一加凭证成功"};
// The clear type goes to this one as text.
const SmartRow kPB_AllClearSertificate{
    "PB_AllClearSertificate", {Txt("RequestClearType")}, kText, "凭证统一清机成功", Trace::kOpenAndSuccess,
    "凭证统一清机接口",       "凭证统一清机成功"};
const SmartRow kPB_AllGetSertificateBoxInfo{
    "PB_AllGetSertificateBoxInfo",
    {Num("RequestType"), OutJson(4096, "RespondBoxInfo1"), OutJson(4096, "RespondBoxInfo2"),
     OutJson(4096, "RespondBoxInfo3"), OutJson(4096, "RespondBoxInfo4"), OutJson(4096, "RespondBoxInfo5"),
     OutJson(4096, "RespondBoxInfo6")},
    kText,
    "统一获取所有凭证箱信息列表成功",
    Trace::kOpenAndSuccess,
    "统一获取所有凭证箱信息列表接口",
    "统一获取所有凭证箱信息列表成功"};
const SmartRow kPB_GetSertificateStatus{"PB_GetSertificateStatus",
                                        {Num("RequestiType"), Out(128, "RespondszSertificateStatus")},
                                        kInt,
                                        "成功调用获取凭证介质状态接口",
                                        Trace::kEnclosed,
                                        "获取凭证介质状态接口"};
const SmartRow kPB_WriteTrack{"PB_WriteTrack",
                              {Txt("RequestDevType"), Txt("RequestMode"), Num("RequestTimeOut"),
                               Txt("RequestTrack2"), Txt("RequestTrack3")},
                              kInt,
                              "成功调用写磁接口",
                              Trace::kEnclosed,
                              "写磁接口"};
const SmartRow kPB_AllReadTrack{
    "PB_AllReadTrack",
    {Txt("RequestTrack"), Num("RequestTimeOut"), Len(-1, "RespondTrackLen"), Out(64, "RespondTrackType"),
     Out(513, "RespondTrack2Data"), Out(513, "RespondTrack3Data")},
    kText,
    "统一读取卡信息成功",
    Trace::kOpenOnly,
    "统一读卡接口"};
const SmartRow kPB_GetBoxInfo_Real{
    "PB_GetBoxInfo_Real",
    {Out(65, "RespondAmount"), Out(1025, "RespondBoxList"), Out(1025, "RespondDenominationList")},
    kText,
    "查询设备尾箱信息（实际数据）成功",
    Trace::kOpenOnly,
    "查询设备尾箱信息（实际数据）接口"};
const SmartRow kPB_GetFSNFields{
    "PB_GetFSNFields",          {Txt("RequestField")}, kText,
    "获取重命名冠字号字段成功", Trace::kOpenOnly,      "获取重命名冠字号字段接口"};

// The cash methods read their time-out from RequestTimeout (lower-case o).
const SmartRow kCD_Withdraw{"CD_Withdraw",
                            {Txt("RequestnSerial"), Txt("RequestnAmount"), Txt("RequestnCurrency"),
                             Num("RequestTimeout"), Txt("RequestszCashTypeList")},
                            kInt,
                            "取款模块调用成功",
                            Trace::kEnclosed,
                            "取款业务接口"};
const SmartRow kCI_CashInStart{
    .function = "CI_CashInStart",
    .args = {Num("RequestTimeout"), Num("RequestnDepositType"), Txt("RequestszForceDepositList"),
             Num("RequestnCashType"), Num("RequestnOnlyOpenShutter")},
    .integerSuccess = kInt,
    .successText = "成功调用存款业务(页面点击存款按钮)接口",
    .trace = Trace::kEnclosed,
    .phrase = "开始存款(页面点击存款按钮)接口",
    .integerMissingCode = true,
    .extra = CashInStartTrace,
};
const SmartRow kCI_CashIn{"CI_CashIn",
                          {Num("RequestTimeout"), Num("RequestnCashType"), Out(128, "RespondnAmount"),
                           Out(128, "RespondszNoteList"), Out(128, "RespondszSingleNotesList")},
                          kInt,
                          "成功调用确认验钞(客户完成放钞，页面确认按钮)",
                          Trace::kEnclosed,
                          "确认验钞(客户完成放钞，页面确认按钮)接口"};
const SmartRow kCI_CashInEnd{"CI_CashInEnd",
                             {Num("RequestnCashType"), Num("RequestnResult"), Txt("RequestnSerial")},
                             kInt,
                             "成功调用结束存款(存入钞箱或者退钞)业务接口",
                             Trace::kEnclosed,
                             "结束存款(存入钞箱或者退钞)业务接口"};
// The door type goes to the library as text.
const SmartRow kCI_OpenShutter{"CI_OpenShutter", {Txt("RequestDoorType")}, kInt, "成功调用打开或关闭钞门接口",
                               Trace::kEnclosed, "打开或关闭钞门接口"};
const SmartRow kCI_GetEscrowStatus{
    "CI_GetEscrowStatus",      {Out(10, "RespondEscrowStatus")}, kText,
    "调用是否支持暂存成功",    Trace::kOpenAndSuccess,           "是否支持暂存接口",
    "调用是否支持暂存接口成功"};

}  // namespace

// One handler per vendor function, named after it.
#define SMART_COUNTER_HANDLER(fn)                                                                 \
  void Invoke_##fn(ModuleHandle module, JsonValue& request, CDeviceConfig&, const std::string&) { \
    RunSmartCall(k##fn, module, request);                                                         \
  }

SMART_COUNTER_HANDLER(PB_Open)
SMART_COUNTER_HANDLER(PB_Reset)
SMART_COUNTER_HANDLER(PB_GetBoxInfo)
SMART_COUNTER_HANDLER(PB_GetBoxList)
SMART_COUNTER_HANDLER(PB_AddCash)
SMART_COUNTER_HANDLER(PB_CleanCash)
SMART_COUNTER_HANDLER(PB_GetDeviceStatus)
SMART_COUNTER_HANDLER(PB_AddSertificate)
SMART_COUNTER_HANDLER(PB_ClearSertificate)
SMART_COUNTER_HANDLER(PB_GetSertificateBoxInfo)
SMART_COUNTER_HANDLER(PB_GetInitializeState)
SMART_COUNTER_HANDLER(PB_CancelInsert)
SMART_COUNTER_HANDLER(PB_AllGetBoxList)
SMART_COUNTER_HANDLER(PB_AllAddCash)
SMART_COUNTER_HANDLER(PB_AllCheckCash)
SMART_COUNTER_HANDLER(PB_AllCleanCash)
SMART_COUNTER_HANDLER(PB_AllAddSertificate)
SMART_COUNTER_HANDLER(PB_AllClearSertificate)
SMART_COUNTER_HANDLER(PB_AllGetSertificateBoxInfo)
SMART_COUNTER_HANDLER(PB_GetSertificateStatus)
SMART_COUNTER_HANDLER(PB_WriteTrack)
SMART_COUNTER_HANDLER(PB_AllReadTrack)
SMART_COUNTER_HANDLER(PB_GetBoxInfo_Real)
SMART_COUNTER_HANDLER(PB_GetFSNFields)
SMART_COUNTER_HANDLER(CD_Withdraw)
SMART_COUNTER_HANDLER(CI_CashInStart)
SMART_COUNTER_HANDLER(CI_CashIn)
SMART_COUNTER_HANDLER(CI_CashInEnd)
SMART_COUNTER_HANDLER(CI_OpenShutter)
SMART_COUNTER_HANDLER(CI_GetEscrowStatus)

#undef SMART_COUNTER_HANDLER

const std::vector<HandlerEntry>& SmartCounterHandlers() {
  static const std::vector<HandlerEntry> entries = {
      {130010, &Invoke_PB_Open},
      {130020, &Invoke_PB_Reset},
      {130030, &Invoke_PB_GetBoxInfo},
      {130040, &Invoke_PB_GetBoxList},
      {130050, &Invoke_PB_AddCash},
      {130060, &Invoke_PB_CleanCash},
      {130070, &Invoke_PB_GetDeviceStatus},
      {130130, &Invoke_PB_AddSertificate},
      {130140, &Invoke_PB_ClearSertificate},
      {130150, &Invoke_PB_GetSertificateBoxInfo},
      {130160, &Invoke_PB_GetInitializeState},
      {130360, &Invoke_PB_CancelInsert},
      {130390, &Invoke_PB_AllGetBoxList},
      {130400, &Invoke_PB_AllAddCash},
      {130410, &Invoke_PB_AllCheckCash},
      {130420, &Invoke_PB_AllCleanCash},
      {130430, &Invoke_PB_AllAddSertificate},
      {130440, &Invoke_PB_AllClearSertificate},
      {130450, &Invoke_PB_AllGetSertificateBoxInfo},
      {130460, &Invoke_PB_GetSertificateStatus},
      {130520, &Invoke_PB_WriteTrack},
      {130530, &Invoke_PB_AllReadTrack},
      {130540, &Invoke_PB_GetBoxInfo_Real},
      {130550, &Invoke_PB_GetFSNFields},
      {140010, &Invoke_CD_Withdraw},
      {150010, &Invoke_CI_CashInStart},
      {150020, &Invoke_CI_CashIn},
      {150030, &Invoke_CI_CashInEnd},
      {150040, &Invoke_CI_OpenShutter},
      {150050, &Invoke_CI_GetEscrowStatus},
  };
  return entries;
}
