#include "perisvc/handlers/smart_counter_devices.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "perisvc/config/device_config.h"
#include "perisvc/core/json_value.h"
#include "perisvc/core/request_members.h"
#include "perisvc/core/service_log.h"
#include "perisvc/core/text_codec.h"
#include "perisvc/handlers/handler_support.h"

namespace {

using namespace handlers;

using Failure = VendorCallRow::Failure;

// How a method traces itself: E opens and closes on every path, O opens and
// adds its success line, kOpenOnly only opens.
enum class Trace { kE, kO, kOpenOnly, kNone };

struct DeviceArg {
  enum class Kind {
    kText,       // request member text as it arrived ("null" when missing)
    kNumber,     // decimal value of the request member text
    kOut,        // zeroed area read back into `member` on success
    kOutAlways,  // zeroed area added as `member` on every result, never replacing one
    kLength,     // word preset to `size`, read back into `member` on success
  };
  Kind kind;
  const char* member;
  int size = 0;
};

DeviceArg Txt(const char* member) { return {DeviceArg::Kind::kText, member}; }
DeviceArg Num(const char* member) { return {DeviceArg::Kind::kNumber, member}; }
DeviceArg Out(int size, const char* member) { return {DeviceArg::Kind::kOut, member, size}; }
DeviceArg OutAlways(int size, const char* member) { return {DeviceArg::Kind::kOutAlways, member, size}; }
DeviceArg Len(int preset, const char* member) { return {DeviceArg::Kind::kLength, member, preset}; }

// A trace line with the text of one argument (request text or area).
struct ArgLine {
  const char* format = nullptr;  // one %s
  size_t arg = 0;
};

struct DeviceRow {
  const char* function;
  std::vector<DeviceArg> args;
  bool textCode;  // success as the text "0", else the number 0
  const char* successText;
  Trace trace;
  const char* phrase;
  const char* successLine = nullptr;  // O style
  ArgLine beforeCall = {};
  ArgLine afterCall = {};
};

// Our own trace texts go to the log in the ANSI code page, like every fixed
// text of the service; vendor and request texts go in as they are.
void TraceText(const std::string& text) { WriteLog('T', "%s", Utf8ToAnsi(text).c_str()); }

void SetSuccessCode(JsonValue& request, bool textCode) {
  if (textCode)
    SetText(request, "ReturnCode", "0");
  else
    request.member("ReturnCode").setInt(0);
}

// Adds a text member unless the request already holds one of that name.
void AddText(JsonValue& request, const char* member, const std::string& text) {
  JsonObject* object = request.asObject();
  if (object == nullptr || object->find(member) != nullptr) return;
  JsonValue value;
  value.assignString(text);
  request.addMember(member, value);
}

void Run(const DeviceRow& row, ModuleHandle module, JsonValue& request) {
  if (row.trace != Trace::kNone) TraceText(std::string("开始调用") + row.phrase);
  auto closing = [&] {
    if (row.trace == Trace::kE) TraceText(std::string("结束调用") + row.phrase);
  };
  void* fn = platform::FindSymbol(module, row.function);
  if (fn == nullptr) {
    SetReturn(request, "-97", kMissingFunctionText);
    return closing();
  }

  const size_t n = row.args.size();
  std::vector<std::string> texts(n);
  std::vector<std::vector<char>> areas(n);
  std::vector<int> words(n, 0);
  VendorWord argv[kMaxVendorArgs] = {};
  for (size_t i = 0; i < n && i < kMaxVendorArgs; ++i) {
    const DeviceArg& a = row.args[i];
    switch (a.kind) {
      case DeviceArg::Kind::kText:
        texts[i] = Text(request, a.member);
        argv[i] = PtrWord(texts[i].c_str());
        break;
      case DeviceArg::Kind::kNumber:
        argv[i] = IntWord(Int(request, a.member));
        break;
      case DeviceArg::Kind::kOut:
      case DeviceArg::Kind::kOutAlways:
        areas[i].assign(static_cast<size_t>(a.size) + 1, '\0');  // spare NUL after the vendor's area
        argv[i] = PtrWord(areas[i].data());
        break;
      case DeviceArg::Kind::kLength:
        words[i] = a.size;
        argv[i] = PtrWord(&words[i]);
        break;
    }
  }
  auto argText = [&](size_t i) -> const char* {
    if (i >= n) return "";
    return areas[i].empty() ? texts[i].c_str() : areas[i].data();
  };

  if (row.beforeCall.format) WriteLog('T', row.beforeCall.format, argText(row.beforeCall.arg));
  const int result = CallVendorFunction(fn, argv, n);
  if (row.afterCall.format) WriteLog('T', row.afterCall.format, argText(row.afterCall.arg));

  if (result != 0) {
    SetVendorFailure(request, result, Failure::kRetCode);
  } else {
    for (size_t i = 0; i < n; ++i) {
      const DeviceArg& a = row.args[i];
      if (a.kind == DeviceArg::Kind::kOut) SetText(request, a.member, areas[i].data());
      if (a.kind == DeviceArg::Kind::kLength) request.member(a.member).setInt(words[i]);
    }
    SetSuccessCode(request, row.textCode);
    SetText(request, "ReturnMessage", row.successText);
  }
  for (size_t i = 0; i < n; ++i) {
    if (row.args[i].kind == DeviceArg::Kind::kOutAlways)
      AddText(request, row.args[i].member, areas[i].data());
  }
  if (result == 0 && row.trace == Trace::kO && row.successLine) TraceText(row.successLine);
  closing();
}

#define DEVICE_HANDLER(function) \
  void Invoke_##function(ModuleHandle module, JsonValue& request, CDeviceConfig&, const std::string&)

constexpr bool kText = true;
constexpr bool kNumber = false;

// ---- Certificate and card dispenser ----

DEVICE_HANDLER(DS_InqSertificate) {
  static const DeviceRow kRow{
      .function = "DS_InqSertificate",
      .args = {Num("RequestnType"), Num("RequestiNumber"), Num("RequestCmdType"), Txt("RequestFrontFilePath"),
               Txt("RequestBackFilePath"), Out(1024, "RespondszSertificateInfo")},
      .textCode = kNumber,
      .successText = "成功调用查询凭证信息态接口",
      .trace = Trace::kE,
      .phrase = "查询凭证信息接口",
      .afterCall = {"RespondszSertificateInfo = [%s]", 5},
  };
  Run(kRow, module, request);
}

DEVICE_HANDLER(DS_EjectSertificate) {
  static const DeviceRow kRow{
      .function = "DS_EjectSertificate",
      .args = {Num("RequestnType"), Num("RequestiNumber")},
      .textCode = kNumber,
      .successText = "成功调用发凭证接口",
      .trace = Trace::kE,
      .phrase = "发凭证接口",
  };
  Run(kRow, module, request);
}

DEVICE_HANDLER(DS_CaptureSertificate) {
  static const DeviceRow kRow{
      .function = "DS_CaptureSertificate",
      .args = {Num("RequestnType"), Num("RequestiNumber")},
      .textCode = kNumber,
      .successText = "成功调用回收凭证接口",
      .trace = Trace::kE,
      .phrase = "回收凭证接口",
  };
  Run(kRow, module, request);
}

DEVICE_HANDLER(DS_PrintSertificate) {
  static const DeviceRow kRow{
      .function = "DS_PrintSertificate",
      .args = {Num("RequestnType"), Num("RequestiNumber"), Txt("RequestszPrintData")},
      .textCode = kNumber,
      .successText = "成功调用打印凭证（存单）接口",
      .trace = Trace::kE,
      .phrase = "打印凭证（存单）接口",
      .beforeCall = {"szPrintData = [%s]", 2},
  };
  Run(kRow, module, request);
}

DEVICE_HANDLER(DS_WaitInsertSertificate) {
  static const DeviceRow kRow{
      .function = "DS_WaitInsertSertificate",
      .args = {Num("RequestnType")},
      .textCode = kNumber,
      .successText = "成功调用等待插入凭证接口",
      .trace = Trace::kE,
      .phrase = "等待插入凭证接口",
  };
  Run(kRow, module, request);
}

DEVICE_HANDLER(DS_SendCardToIDC) {
  static const DeviceRow kRow{
      .function = "DS_SendCardToIDC",
      .args = {Num("RequestnNumber"), Out(1024, "RespondcType")},
      .textCode = kNumber,
      .successText = "成功调用把卡送到读卡器（发卡）接口",
      .trace = Trace::kE,
      .phrase = "把卡送到读卡器（发卡）接口",
  };
  Run(kRow, module, request);
}

DEVICE_HANDLER(DS_GetAID) {
  static const DeviceRow kRow{
      .function = "DS_GetAID",
      .args = {OutAlways(10240, "RespondcAIDData")},
      .textCode = kNumber,
      .successText = "成功调用获取IC卡AID接口",
      .trace = Trace::kE,
      .phrase = "获取IC卡AID接口",
  };
  Run(kRow, module, request);
}

DEVICE_HANDLER(DS_SelectAPP) {
  static const DeviceRow kRow{
      .function = "DS_SelectAPP",
      .args = {Txt("RequestcAID")},
      .textCode = kNumber,
      .successText = "成功调用选择IC卡应用接口",
      .trace = Trace::kE,
      .phrase = "选择IC卡应用接口",
  };
  Run(kRow, module, request);
}

DEVICE_HANDLER(DS_GetValue) {
  static const DeviceRow kRow{
      .function = "DS_GetValue",
      .args = {Txt("Requestctag"), Out(1024, "RespondctagData")},
      .textCode = kNumber,
      .successText = "成功调用获取IC卡标签值接口",
      .trace = Trace::kE,
      .phrase = "获取IC卡标签值接口",
  };
  Run(kRow, module, request);
}

DEVICE_HANDLER(DS_WriteScript) {
  static const DeviceRow kRow{
      .function = "DS_WriteScript",
      .args = {Txt("RequestcpackFile55")},
      .textCode = kNumber,
      .successText = "成功调用写IC卡脚本接口",
      .trace = Trace::kE,
      .phrase = "写IC卡脚本接口",
  };
  Run(kRow, module, request);
}

// ---- IC card ----

// Both IC functions start with the element's Port, ExtPort, BaudRate and
// TimeOut; the card type and the length word go by address and are the
// library's to change.
void Invoke_IC_iGetInfo(ModuleHandle module, JsonValue& request, CDeviceConfig& config, const std::string&) {
  VendorFunction<int(int, const char*, int, int, int*, const char*, const char*, int*, char*)> fn(
      module, "IC_iGetInfo");
  if (!fn) return SetReturn(request, "-97", kMissingFunctionText);
  int icType = Int(request, "RequestIcType");
  const std::string aids = Text(request, "RequestAIDlist");
  const std::string tags = Text(request, "RequestTaglist");
  int length = 2048;
  Area info(2048);
  const int r = fn(config.Port, config.ExtPort.c_str(), config.BaudRate, config.TimeOut, &icType,
                   aids.c_str(), tags.c_str(), &length, info.get());
  if (r != 0) return SetVendorFailure(request, r, Failure::kRetCode);
  SetText(request, "RespondUserInfo", info.text());
  Succeed(request, "读IC卡信息成功");
}

void Invoke_IC_iGenARQC(ModuleHandle module, JsonValue& request, CDeviceConfig& config, const std::string&) {
  VendorFunction<int(int, const char*, int, int, int*, const char*, const char*, int*, char*, char*)> fn(
      module, "IC_iGenARQC");
  if (!fn) return SetReturn(request, "-97", kMissingFunctionText);
  int icType = Int(request, "RequestIcType");
  const std::string aids = Text(request, "RequestAIDlist");
  const std::string txData = Text(request, "RequestTxData");
  int length = 2048;
  Area arqc(2048), appData(40980);
  const int r = fn(config.Port, config.ExtPort.c_str(), config.BaudRate, config.TimeOut, &icType,
                   aids.c_str(), txData.c_str(), &length, arqc.get(), appData.get());
  if (r != 0) return SetVendorFailure(request, r, Failure::kRetCode);
  SetText(request, "RespondARQC", arqc.text());
  SetText(request, "RespondIcc_appdata", appData.text());
  Succeed(request, "生成ARQC成功");
}

DEVICE_HANDLER(IC_iGetInfo_Ins) {
  static const DeviceRow kRow{
      .function = "IC_iGetInfo_Ins",
      .args = {Txt("RequestIcType"), Txt("RequestAIDlist"), Txt("RequestTaglist"),
               Out(2048, "RespondUserInfo")},
      .textCode = kText,
      .successText = "插卡读取IC卡信息成功",
      .trace = Trace::kO,
      .phrase = "插卡读取IC卡信息接口",
      .successLine = "调用插卡读取IC卡信息成功",
  };
  Run(kRow, module, request);
}

// ---- Card readers ----

DEVICE_HANDLER(CR_ReadTrack) {
  static const DeviceRow kRow{
      .function = "CR_ReadTrack",
      .args = {Txt("RequestTrack"), Num("RequestTimeOut"), Len(-1, "RespondTrackLen"),
               Out(4098, "RespondTrackData")},
      .textCode = kText,
      .successText = "读取卡信息成功",
      .trace = Trace::kOpenOnly,
      .phrase = "接触式读卡器业务接口-读取卡接口",
      .afterCall = {"CR_ReadTrack out put params TrackData[%s]", 3},
  };
  Run(kRow, module, request);
}

DEVICE_HANDLER(CR_Eject) {
  static const DeviceRow kRow{
      .function = "CR_Eject",
      .args = {Num("RequestTimeOut")},
      .textCode = kText,
      .successText = "退卡成功",
      .trace = Trace::kO,
      .phrase = "接触式读卡器业务接口-退卡接口",
      .successLine = "调用接触式读卡器业务接口-退卡 成功",
  };
  Run(kRow, module, request);
}

DEVICE_HANDLER(CR_Capture) {
  static const DeviceRow kRow{
      .function = "CR_Capture",
      .args = {},
      .textCode = kText,
      .successText = "吞卡成功",
      .trace = Trace::kO,
      .phrase = "接触式读卡器业务接口-吞卡接口",
      .successLine = "调用接触式读卡器业务接口-吞卡 成功",
  };
  Run(kRow, module, request);
}

DEVICE_HANDLER(CR_ReadCard) {
  static const DeviceRow kRow{
      .function = "CR_ReadCard",
      .args = {Txt("RequestTrackMap"), Num("RequestTimeOut"), Out(256, "RespondTrack2"),
               Out(256, "RespondTrack3")},
      .textCode = kText,
      .successText = "调用插入式读磁卡成功",
      .trace = Trace::kO,
      .phrase = "插入式读磁卡接口",
      .successLine = "调用插入式读磁卡成功",
  };
  Run(kRow, module, request);
}

DEVICE_HANDLER(ID_Eject) {
  static const DeviceRow kRow{
      .function = "ID_Eject",
      .args = {Num("RequestTimeOut")},
      .textCode = kText,
      .successText = "退证成功",
      .trace = Trace::kO,
      .phrase = "二代身份证阅读器接口-退证接口",
      .successLine = "二代身份证阅读器接口-退证 成功",
  };
  Run(kRow, module, request);
}

// ---- Passbook unit ----

DEVICE_HANDLER(CZ_ScanData) {
  static const DeviceRow kRow{
      .function = "CZ_ScanData",
      .args = {Num("RequestTimeOut"), Num("RequestCmdType"), Txt("RequestFrontFilePath"),
               Txt("RequestBackFilePath"), Txt("RequestFileType"), Out(2048, "RespondScanData"),
               Out(256, "RespondTrack2data"), Out(256, "RespondTrack3data")},
      .textCode = kNumber,
      .successText = "成功调用扫描接口",
      .trace = Trace::kE,
      .phrase = "扫描接口",
  };
  Run(kRow, module, request);
}

DEVICE_HANDLER(CZ_PrintRawDataStamp) {
  static const DeviceRow kRow{
      .function = "CZ_PrintRawDataStamp",
      .args = {Num("RequestTimeOut"), Num("RequestDirection"), Txt("RequestFilePath")},
      .textCode = kNumber,
      .successText = "成功调用存折打印接口",
      .trace = Trace::kE,
      .phrase = "存折打印接口",
  };
  Run(kRow, module, request);
}

DEVICE_HANDLER(CZ_ControlMedia) {
  static const DeviceRow kRow{
      .function = "CZ_ControlMedia",
      .args = {Num("RequestTimeOut"), Txt("RequestControlMedia")},
      .textCode = kNumber,
      .successText = "成功调用介质控制接口",
      .trace = Trace::kE,
      .phrase = "介质控制接口",
  };
  Run(kRow, module, request);
}

DEVICE_HANDLER(CZ_SendPassbook) {
  static const DeviceRow kRow{
      .function = "CZ_SendPassbook",
      .args = {Num("RequestNumber")},
      .textCode = kNumber,
      .successText = "成功调用发放存折接口",
      .trace = Trace::kE,
      .phrase = "发放存折接口",
  };
  Run(kRow, module, request);
}

DEVICE_HANDLER(CZ_Capture) {
  static const DeviceRow kRow{
      .function = "CZ_Capture",
      .args = {Num("RequestNumber")},
      .textCode = kNumber,
      .successText = "成功调用介质回收接口",
      .trace = Trace::kE,
      .phrase = "介质回收接口",
  };
  Run(kRow, module, request);
}

// ---- Document printer, camera, signature pad, lights, barcode ----

DEVICE_HANDLER(LP_PrintRawDataStamp) {
  static const DeviceRow kRow{
      .function = "LP_PrintRawDataStamp",
      .args = {Num("RequestDirection"), Txt("RequestFilePath")},
      .textCode = kText,
      .successText = "打印文档成功",
      .trace = Trace::kO,
      .phrase = "打印文档成功接口",
      .successLine = "打印文档 成功",
  };
  Run(kRow, module, request);
}

// Preview window: camera, action, window handle, rectangle and overlay text.
std::vector<DeviceArg> PreviewArgs() {
  return {Txt("RequestCameraNum"), Txt("RequestAction"), Num("RequesthWnd"),   Num("RequestX"),
          Num("RequestY"),         Num("Requestwidth"),  Num("Requestheight"), Txt("RequestTxtData")};
}

DEVICE_HANDLER(FC_DisplayEx) {
  static const DeviceRow kRow{
      .function = "FC_DisplayEx",
      .args = PreviewArgs(),
      .textCode = kText,
      .successText = "双目摄像头预览成功",
      .trace = Trace::kO,
      .phrase = "双目摄像头接口-预览接口",
      .successLine = "双目摄像头预览成功",
  };
  Run(kRow, module, request);
}

DEVICE_HANDLER(FC_TakePictureEx) {
  static const DeviceRow kRow{
      .function = "FC_TakePictureEx",
      .args = {Txt("RequestCameraNum"), Txt("RequestPicTxtInfo"), Txt("RequestPicFilePath")},
      .textCode = kText,
      .successText = "双目摄像头拍照成功",
      .trace = Trace::kO,
      .phrase = "双目摄像头拍照接口",
      .successLine = "双目摄像头拍照成功",
  };
  Run(kRow, module, request);
}

DEVICE_HANDLER(ES_DisplayEx) {
  static const DeviceRow kRow{
      .function = "ES_DisplayEx",
      .args = PreviewArgs(),
      .textCode = kText,
      .successText = "电子签名窗口预览成功",
      .trace = Trace::kO,
      .phrase = "电子签名接口-预览窗口 接口",
      .successLine = "电子签名窗口预览成功",
  };
  Run(kRow, module, request);
}

DEVICE_HANDLER(SI_SetLight) {
  static const DeviceRow kRow{
      .function = "SI_SetLight",
      .args = {Num("RequestTimeOut"), Txt("RequestLight"), Txt("RequestFlashRate")},
      .textCode = kText,
      .successText = "调用SIU灯控制成功",
      .trace = Trace::kO,
      .phrase = "SIU灯控制接口",
      .successLine = "调用SIU灯控制成功",
  };
  Run(kRow, module, request);
}

DEVICE_HANDLER(BR_ReadBarcodeData) {
  static const DeviceRow kRow{
      .function = "BR_ReadBarcodeData",
      .args = {Num("RequestTimeOut"), Len(-1, "RespondBarcodeDataLen"), Out(4098, "RespondBarcodeData")},
      .textCode = kText,
      .successText = "读取二维码/条码信息成功",
      .trace = Trace::kO,
      .phrase = "读取二维码/条码信息接口",
      .successLine = "调用读取二维码/条码信息接口成功",
  };
  Run(kRow, module, request);
}

// Heap areas of one call, handed back to their allocator on every path.
class HeapAreas {
 public:
  explicit HeapAreas(DeviceAreaAllocator& allocator) : allocator_(allocator) {}
  ~HeapAreas() {
    for (char* area : areas_) allocator_.Release(area);
  }
  HeapAreas(const HeapAreas&) = delete;
  HeapAreas& operator=(const HeapAreas&) = delete;
  char* Take(size_t size) {
    char* area = allocator_.Allocate(size);
    if (area != nullptr) areas_.push_back(area);
    return area;
  }

 private:
  DeviceAreaAllocator& allocator_;
  std::vector<char*> areas_;
};

constexpr int kAllocationFailed = -99;

void SetAllocationFailure(JsonValue& request, const char* text) {
  request.member("ReturnCode").setInt(kAllocationFailed);
  SetText(request, "ReturnMessage", text);
}

}  // namespace

char* DeviceAreaAllocator::Allocate(size_t size) { return new (std::nothrow) char[size + 1](); }

void DeviceAreaAllocator::Release(char* area) { delete[] area; }

void ReadIdTrackWith(ModuleHandle module, JsonValue& request, DeviceAreaAllocator& allocator) {
  TraceText("开始调用二代身份证阅读器接口-读身份证接口");
  VendorFunction<int(const char*, int, int*, char*, char*, char*, char*, char*)> fn(module, "ID_ReadTrack");
  if (!fn) return SetReturn(request, "-97", kMissingFunctionText);
  const int timeOut = Int(request, "RequestTimeOut");
  const std::string track = Text(request, "RequestTrack");
  int length = -1;
  Area trackData(4098);

  HeapAreas areas(allocator);
  const struct {
    size_t size;
    const char* failure;
  } kImages[] = {
      {102400, "申请pszHead失败"},
      {409600, "申请pszFront失败"},
      {409600, "申请pszBack失败"},
      {409600, "申请pszBoth失败"},
  };
  char* image[4] = {};
  for (size_t i = 0; i < 4; ++i) {
    image[i] = areas.Take(kImages[i].size);
    if (image[i] == nullptr) return SetAllocationFailure(request, kImages[i].failure);
    std::memset(image[i], 0, kImages[i].size + 1);
  }

  const int r = fn(track.c_str(), timeOut, &length, trackData.get(), image[0], image[1], image[2], image[3]);
  WriteLog('T', "ID_ReadTrack out puts TrackData[%s]", trackData.data());
  WriteLog('T', "ID_ReadTrack out puts Head len[%u]", static_cast<unsigned>(std::strlen(image[0])));
  WriteLog('T', "ID_ReadTrack out puts Front len[%u]", static_cast<unsigned>(std::strlen(image[1])));
  WriteLog('T', "ID_ReadTrack out puts Back len[%u]", static_cast<unsigned>(std::strlen(image[2])));
  WriteLog('T', "ID_ReadTrack out puts Both len[%u]", static_cast<unsigned>(std::strlen(image[3])));
  if (r != 0) return SetVendorFailure(request, r, Failure::kRetCode);

  TraceText("二代身份证阅读器接口-读身份证 成功");
  request.member("RespondTrackLen").setInt(length);
  SetText(request, "RespondTrackData", trackData.text());
  SetText(request, "RespondHeadData", image[0]);
  SetText(request, "RespondFrontData", image[1]);
  SetText(request, "RespondBackData", image[2]);
  SetText(request, "RespondBothData", image[3]);
  Succeed(request, "读取证件信息成功");
  TraceText("读取证件信息成功");
}

void GetSignatureWith(ModuleHandle module, JsonValue& request, DeviceAreaAllocator& allocator) {
  TraceText("开始调用电子签名接口-获取签名信息接口");
  VendorFunction<int(const char*, const char*, const char*, char*)> fn(module, "ES_GetSignature");
  if (!fn) return SetReturn(request, "-97", kMissingFunctionText);
  const std::string camera = Text(request, "RequestCameraNum");
  const std::string picFile = Text(request, "RequestPicFile");
  const std::string trackFile = Text(request, "RequestTrackFile");

  constexpr size_t kSignatureArea = 204800;
  HeapAreas areas(allocator);
  char* signature = areas.Take(kSignatureArea);
  if (signature == nullptr) return SetAllocationFailure(request, "申请szSignData失败");
  std::memset(signature, 0, kSignatureArea + 1);

  const int r = fn(camera.c_str(), picFile.c_str(), trackFile.c_str(), signature);
  if (r != 0) return SetVendorFailure(request, r, Failure::kRetCode);
  WriteLog('T', "sign data %s", signature);
  SetText(request, "RespondTrackData", signature);
  Succeed(request, "获取电子签名成功");
}

void Invoke_ID_ReadTrack(ModuleHandle module, JsonValue& request, CDeviceConfig&, const std::string&) {
  DeviceAreaAllocator heap;
  ReadIdTrackWith(module, request, heap);
}

void Invoke_ES_GetSignature(ModuleHandle module, JsonValue& request, CDeviceConfig&, const std::string&) {
  DeviceAreaAllocator heap;
  GetSignatureWith(module, request, heap);
}

const std::vector<HandlerEntry>& SmartCounterDeviceHandlers() {
  static const std::vector<HandlerEntry> entries = {
      {130080, &Invoke_DS_InqSertificate},
      {130090, &Invoke_DS_EjectSertificate},
      {130100, &Invoke_DS_CaptureSertificate},
      {130110, &Invoke_DS_PrintSertificate},
      {130120, &Invoke_DS_WaitInsertSertificate},
      {130170, &Invoke_DS_SendCardToIDC},
      {130180, &Invoke_DS_GetAID},
      {130190, &Invoke_DS_SelectAPP},
      {130200, &Invoke_DS_GetValue},
      {130210, &Invoke_DS_WriteScript},
      {130220, &Invoke_IC_iGetInfo},
      {130230, &Invoke_IC_iGenARQC},
      {130240, &Invoke_BR_ReadBarcodeData},
      {130250, &Invoke_CR_ReadTrack},
      {130260, &Invoke_CR_Eject},
      {130270, &Invoke_CR_Capture},
      {130280, &Invoke_ID_ReadTrack},
      {130290, &Invoke_ID_Eject},
      {130300, &Invoke_LP_PrintRawDataStamp},
      {130310, &Invoke_FC_DisplayEx},
      {130320, &Invoke_FC_TakePictureEx},
      {130330, &Invoke_ES_DisplayEx},
      {130340, &Invoke_ES_GetSignature},
      {130350, &Invoke_CR_ReadCard},
      {130370, &Invoke_SI_SetLight},
      {130380, &Invoke_IC_iGetInfo_Ins},
      {130470, &Invoke_CZ_ScanData},
      {130480, &Invoke_CZ_PrintRawDataStamp},
      {130490, &Invoke_CZ_ControlMedia},
      {130500, &Invoke_CZ_SendPassbook},
      {130510, &Invoke_CZ_Capture},
  };
  return entries;
}
