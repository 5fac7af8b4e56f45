/*
 * Carries out the counter's device calls, among them certificates, card and ID readers, cameras,
 * signature and barcode. Calls that fit the row scheme are data, with a trace hook where a value
 * is to be logged. Reading an ID document and fetching a signature need large heap areas and are
 * written by hand: bind the function, read the request, take the areas, call the library, then
 * write a failure or the answer. Their areas come from an allocator passed in by the Invoke_
 * functions and go back to it on leaving, so the answer must be written before that.
 */
#include "perisvc/handlers/smart_counter_devices.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "perisvc/core/json_value.h"
#include "perisvc/core/request_members.h"
#include "perisvc/core/service_log.h"
#include "perisvc/handlers/handler_scope.h"

namespace {

using namespace handlers;

using Failure = VendorCallRow::Failure;

// Among the rows built by Row, the text code goes with open-and-success or open-only trace lines
// and the number with enclosed ones. The page sees the choice as a JSON type.
constexpr bool kText = false;   // the text "0" on success
constexpr bool kNumber = true;  // JSON 0 on success

// Takes finished trace lines and an optional hook. A hook finds its argument by position in args,
// so the two must be changed together.
VendorCallRow Row(const char* function, std::vector<VendorArg> args, bool integerCode,
                  const char* successText, CallTraceLines trace, CallTrace hook = nullptr) {
  VendorCallRow row{.function = function, .args = std::move(args), .successText = successText};
  row.integerSuccessCode = integerCode;
  row.trace = std::move(trace);
  row.traceHook = hook;
  return row;
}

// Our own trace texts go to the log in the ANSI code page, like every fixed
// text of the service; vendor and request texts go in as they are.
void TraceText(const std::string& text) { WriteLogText('T', text); }

// Preview window: camera, action, window handle, rectangle and overlay text.
std::vector<VendorArg> PreviewArgs() {
  // FC_DisplayEx and ES_DisplayEx share this list, so a change here alters both calls. Each use
  // builds a fresh vector, which Row can move from. Requestwidth and Requestheight are spelled
  // with a small letter, unlike their neighbours.
  return {RequestText("RequestCameraNum"), RequestText("RequestAction"), RequestInt("RequesthWnd"),
          RequestInt("RequestX"),          RequestInt("RequestY"),       RequestInt("Requestwidth"),
          RequestInt("Requestheight"),     RequestText("RequestTxtData")};
}

// Position 5 is the output area of kDS_InqSertificate, behind three integers and two paths. It has
// something to show only after the call.
void DS_InqSertificateTrace(CallStage stage, const VendorCallArgs& a, int) {
  if (stage == CallStage::kAfterCall) WriteLog('T', "RespondszSertificateInfo = [%s]", a.text(5));
}

// The print data comes from the request, so it is logged before the call and stays on record even
// if the library does not return.
void DS_PrintSertificateTrace(CallStage stage, const VendorCallArgs& a, int) {
  if (stage == CallStage::kBeforeCall) WriteLog('T', "szPrintData = [%s]", a.text(2));
}

// The data is at position 3, not 2, because the length word takes a position of its own after the
// time-out.
void CR_ReadTrackTrace(CallStage stage, const VendorCallArgs& a, int) {
  if (stage == CallStage::kAfterCall) WriteLog('T', "CR_ReadTrack out put params TrackData[%s]", a.text(3));
}

// The compiler cannot tell the three leading integers apart; their order here alone puts each in
// its place. An argument added before the output area also shifts position 5 in the hook.
const VendorCallRow kDS_InqSertificate =
    Row("DS_InqSertificate",
        {RequestInt("RequestnType"), RequestInt("RequestiNumber"), RequestInt("RequestCmdType"),
         RequestText("RequestFrontFilePath"), RequestText("RequestBackFilePath"),
         OutBuffer(1024, "RespondszSertificateInfo")},
        kNumber, "成功调用查询凭证信息态接口", Enclosed("查询凭证信息接口"), DS_InqSertificateTrace);
// Reads the same two members as DS_CaptureSertificate below. Only the function name decides
// whether the certificate is handed out or taken back.
const VendorCallRow kDS_EjectSertificate =
    Row("DS_EjectSertificate", {RequestInt("RequestnType"), RequestInt("RequestiNumber")}, kNumber,
        "成功调用发凭证接口", Enclosed("发凭证接口"));
const VendorCallRow kDS_CaptureSertificate =
    Row("DS_CaptureSertificate", {RequestInt("RequestnType"), RequestInt("RequestiNumber")}, kNumber,
        "成功调用回收凭证接口", Enclosed("回收凭证接口"));
const VendorCallRow kDS_PrintSertificate =
    Row("DS_PrintSertificate",
        {RequestInt("RequestnType"), RequestInt("RequestiNumber"), RequestText("RequestszPrintData")},
        kNumber, "成功调用打印凭证（存单）接口", Enclosed("打印凭证（存单）接口"), DS_PrintSertificateTrace);
const VendorCallRow kDS_WaitInsertSertificate =
    Row("DS_WaitInsertSertificate", {RequestInt("RequestnType")}, kNumber, "成功调用等待插入凭证接口",
        Enclosed("等待插入凭证接口"));
// The member is RequestnNumber here, while the certificate rows above read RequestiNumber. A page
// that sends the wrong one does not reach this argument.
const VendorCallRow kDS_SendCardToIDC =
    Row("DS_SendCardToIDC", {RequestInt("RequestnNumber"), OutBuffer(1024, "RespondcType")}, kNumber,
        "成功调用把卡送到读卡器（发卡）接口", Enclosed("把卡送到读卡器（发卡）接口"));
// Nothing is read from the request. The single argument is an output area, and it is the only one
// in these rows declared with OutAlways instead of OutBuffer.
const VendorCallRow kDS_GetAID = Row("DS_GetAID", {OutAlways(10240, "RespondcAIDData")}, kNumber,
                                     "成功调用获取IC卡AID接口", Enclosed("获取IC卡AID接口"));
const VendorCallRow kDS_SelectAPP = Row("DS_SelectAPP", {RequestText("RequestcAID")}, kNumber,
                                        "成功调用选择IC卡应用接口", Enclosed("选择IC卡应用接口"));
const VendorCallRow kDS_GetValue =
    Row("DS_GetValue", {RequestText("Requestctag"), OutBuffer(1024, "RespondctagData")}, kNumber,
        "成功调用获取IC卡标签值接口", Enclosed("获取IC卡标签值接口"));
const VendorCallRow kDS_WriteScript = Row("DS_WriteScript", {RequestText("RequestcpackFile55")}, kNumber,
                                          "成功调用写IC卡脚本接口", Enclosed("写IC卡脚本接口"));
// Differs from kIC_iGetInfo in three ways: the card type goes as text and not by address, no port
// members stand in front, and there is no length word.
const VendorCallRow kIC_iGetInfo_Ins =
    Row("IC_iGetInfo_Ins",
        {RequestText("RequestIcType"), RequestText("RequestAIDlist"), RequestText("RequestTaglist"),
         OutBuffer(2048, "RespondUserInfo")},
        kText, "插卡读取IC卡信息成功", OpenAndSuccess("插卡读取IC卡信息接口", "调用插卡读取IC卡信息成功"));
// The length word starts at -1, so a length the library did not set shows in the answer as -1 and
// not as an empty track.
const VendorCallRow kCR_ReadTrack =
    Row("CR_ReadTrack",
        {RequestText("RequestTrack"), RequestInt("RequestTimeOut"), LengthWord(-1, "RespondTrackLen"),
         OutBuffer(4098, "RespondTrackData")},
        kText, "读取卡信息成功", OpenOnly("接触式读卡器业务接口-读取卡接口"), CR_ReadTrackTrace);
const VendorCallRow kCR_Eject =
    Row("CR_Eject", {RequestInt("RequestTimeOut")}, kText, "退卡成功",
        OpenAndSuccess("接触式读卡器业务接口-退卡接口", "调用接触式读卡器业务接口-退卡 成功"));
const VendorCallRow kCR_Capture =
    Row("CR_Capture", {}, kText, "吞卡成功",
        OpenAndSuccess("接触式读卡器业务接口-吞卡接口", "调用接触式读卡器业务接口-吞卡 成功"));
// Returns two tracks in separate areas of 256 and no length, where CR_ReadTrack returns one area
// of 4098 with its length.
const VendorCallRow kCR_ReadCard =
    Row("CR_ReadCard",
        {RequestText("RequestTrackMap"), RequestInt("RequestTimeOut"), OutBuffer(256, "RespondTrack2"),
         OutBuffer(256, "RespondTrack3")},
        kText, "调用插入式读磁卡成功", OpenAndSuccess("插入式读磁卡接口", "调用插入式读磁卡成功"));
const VendorCallRow kID_Eject =
    Row("ID_Eject", {RequestInt("RequestTimeOut")}, kText, "退证成功",
        OpenAndSuccess("二代身份证阅读器接口-退证接口", "二代身份证阅读器接口-退证 成功"));
// The track members end in a small "data" here, RespondTrack2data, while PB_AllReadTrack answers
// RespondTrack2Data. Pages have to read each under its own spelling.
const VendorCallRow kCZ_ScanData = Row(
    "CZ_ScanData",
    {RequestInt("RequestTimeOut"), RequestInt("RequestCmdType"), RequestText("RequestFrontFilePath"),
     RequestText("RequestBackFilePath"), RequestText("RequestFileType"), OutBuffer(2048, "RespondScanData"),
     OutBuffer(256, "RespondTrack2data"), OutBuffer(256, "RespondTrack3data")},
    kNumber, "成功调用扫描接口", Enclosed("扫描接口"));
// LP_PrintRawDataStamp also takes a direction and a file path, but has no time-out and answers the
// text "0", so the two rows cannot stand in for each other.
const VendorCallRow kCZ_PrintRawDataStamp =
    Row("CZ_PrintRawDataStamp",
        {RequestInt("RequestTimeOut"), RequestInt("RequestDirection"), RequestText("RequestFilePath")},
        kNumber, "成功调用存折打印接口", Enclosed("存折打印接口"));
const VendorCallRow kCZ_ControlMedia =
    Row("CZ_ControlMedia", {RequestInt("RequestTimeOut"), RequestText("RequestControlMedia")}, kNumber,
        "成功调用介质控制接口", Enclosed("介质控制接口"));
const VendorCallRow kCZ_SendPassbook = Row("CZ_SendPassbook", {RequestInt("RequestNumber")}, kNumber,
                                           "成功调用发放存折接口", Enclosed("发放存折接口"));
const VendorCallRow kCZ_Capture = Row("CZ_Capture", {RequestInt("RequestNumber")}, kNumber,
                                      "成功调用介质回收接口", Enclosed("介质回收接口"));
const VendorCallRow kLP_PrintRawDataStamp =
    Row("LP_PrintRawDataStamp", {RequestInt("RequestDirection"), RequestText("RequestFilePath")}, kText,
        "打印文档成功", OpenAndSuccess("打印文档成功接口", "打印文档 成功"));
const VendorCallRow kFC_DisplayEx = Row("FC_DisplayEx", PreviewArgs(), kText, "双目摄像头预览成功",
                                        OpenAndSuccess("双目摄像头接口-预览接口", "双目摄像头预览成功"));
// The picture text comes before the file path. Both are texts, so swapping them would compile and
// pass the caption as the path.
const VendorCallRow kFC_TakePictureEx = Row(
    "FC_TakePictureEx",
    {RequestText("RequestCameraNum"), RequestText("RequestPicTxtInfo"), RequestText("RequestPicFilePath")},
    kText, "双目摄像头拍照成功", OpenAndSuccess("双目摄像头拍照接口", "双目摄像头拍照成功"));
const VendorCallRow kES_DisplayEx = Row("ES_DisplayEx", PreviewArgs(), kText, "电子签名窗口预览成功",
                                        OpenAndSuccess("电子签名接口-预览窗口 接口", "电子签名窗口预览成功"));
const VendorCallRow kSI_SetLight =
    Row("SI_SetLight",
        {RequestInt("RequestTimeOut"), RequestText("RequestLight"), RequestText("RequestFlashRate")}, kText,
        "调用SIU灯控制成功", OpenAndSuccess("SIU灯控制接口", "调用SIU灯控制成功"));
// Follows the pattern of CR_ReadTrack without the track choice: time-out at 0, length word at 1
// starting from -1, data at 2.
const VendorCallRow kBR_ReadBarcodeData =
    Row("BR_ReadBarcodeData",
        {RequestInt("RequestTimeOut"), LengthWord(-1, "RespondBarcodeDataLen"),
         OutBuffer(4098, "RespondBarcodeData")},
        kText, "读取二维码/条码信息成功",
        OpenAndSuccess("读取二维码/条码信息接口", "调用读取二维码/条码信息接口成功"));

// Both IC functions start with the element's Port, ExtPort, BaudRate and
// TimeOut; the card type and the length word go by address and are the
// library's to change.
const VendorCallRow kIC_iGetInfo{
    .function = "IC_iGetInfo",
    .args =
        PortHeadTimed({RequestIntByAddress("RequestIcType"), RequestText("RequestAIDlist"),
                       RequestText("RequestTaglist"), LengthWord(2048), OutBuffer(2048, "RespondUserInfo")}),
    .successText = "读IC卡信息成功",
};
// The length word starts at 2048, the size of the RespondARQC area behind it, so change the two
// together. RespondIcc_appdata, with 40980, has no length word. No trace or success-code form is
// set in either IC row, so the defaults of VendorCallRow apply.
const VendorCallRow kIC_iGenARQC{
    .function = "IC_iGenARQC",
    .args = PortHeadTimed({RequestIntByAddress("RequestIcType"), RequestText("RequestAIDlist"),
                           RequestText("RequestTxData"), LengthWord(2048), OutBuffer(2048, "RespondARQC"),
                           OutBuffer(40980, "RespondIcc_appdata")}),
    .successText = "生成ARQC成功",
};

// Heap areas of one call, handed back to their allocator on every path.
class HeapAreas {
 public:
  // Only a reference is kept, so the allocator must outlive this object.
  explicit HeapAreas(DeviceAreaAllocator& allocator) : allocator_(allocator) {}
  // Runs on every return of the function that owns the object, also the one after a failed
  // allocation, so no path has to release areas by hand.
  ~HeapAreas() {
    for (char* area : areas_) allocator_.Release(area);
  }
  // A copy would hold the same pointers, and each area would be released twice.
  HeapAreas(const HeapAreas&) = delete;
  HeapAreas& operator=(const HeapAreas&) = delete;
  // Null is passed on but not recorded, so the destructor releases only areas that were obtained.
  // The caller must test the result before using it.
  char* Take(size_t size) {
    char* area = allocator_.Allocate(size);
    if (area != nullptr) areas_.push_back(area);
    return area;
  }

 private:
  DeviceAreaAllocator& allocator_;
  std::vector<char*> areas_;
};

// Answers with the service's own code, not a vendor result. The text tells which area could not be
// obtained.
void SetAllocationFailure(JsonValue& request, const char* text) {
  SetReturnNumber(request, kAllocationFailedCode, text);
}

}  // namespace

// Returns null when memory is short instead of throwing. One zeroed byte is added: a request for
// 102400 yields 102401 bytes, so text that fills the whole size still ends in a NUL.
char* DeviceAreaAllocator::Allocate(size_t size) { return new (std::nothrow) char[size + 1](); }

// The array form must stay, to match new[] in Allocate.
void DeviceAreaAllocator::Release(char* area) { delete[] area; }

// Reads track text and four images in one library call. After a failed binding, allocation or call
// it returns before the Respond members are written.
void ReadIdTrackWith(ModuleHandle module, JsonValue& request, DeviceAreaAllocator& allocator) {
  HandlerScope scope(request, "开始调用二代身份证阅读器接口-读身份证接口");
  // A symbol looked up by name carries no types, so this signature must match the library exactly.
  // The last four pointers are head, front, back and both, in the order of kImages.
  VendorFunction<int(const char*, int, int*, char*, char*, char*, char*, char*)> fn(module, "ID_ReadTrack");
  if (!scope.Bound(fn)) return;
  const int timeOut = Int(request, "RequestTimeOut");
  const std::string track = Text(request, "RequestTrack");
  int length = -1;
  Area trackData(4098);

  HeapAreas areas(allocator);
  // Indexed like image[], so order, size and failure text belong together. The four areas add up
  // to 102400 + 3 * 409600 = 1331200 bytes, plus a spare byte each.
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
    // If the third area fails, i is 2: the answer names pszBack, and areas releases the first two
    // on return.
    if (image[i] == nullptr) return SetAllocationFailure(request, kImages[i].failure);
    // Clears the spare byte too, so an allocator passed in has to deliver size + 1 bytes. That
    // last zero ends the text when the library fills an area up to its size, and strlen below
    // depends on it.
    std::memset(image[i], 0, kImages[i].size + 1);
  }

  const int r = fn(track.c_str(), timeOut, &length, trackData.get(), image[0], image[1], image[2], image[3]);
  // Logged before the result is tested, so the outputs of a failed call are on record as well. The
  // images are logged by length only; the cast is needed because %u expects an unsigned int and
  // strlen returns size_t.
  WriteLog('T', "ID_ReadTrack out puts TrackData[%s]", trackData.data());
  WriteLog('T', "ID_ReadTrack out puts Head len[%u]", static_cast<unsigned>(std::strlen(image[0])));
  WriteLog('T', "ID_ReadTrack out puts Front len[%u]", static_cast<unsigned>(std::strlen(image[1])));
  WriteLog('T', "ID_ReadTrack out puts Back len[%u]", static_cast<unsigned>(std::strlen(image[2])));
  WriteLog('T', "ID_ReadTrack out puts Both len[%u]", static_cast<unsigned>(std::strlen(image[3])));
  if (r != 0) return SetVendorFailure(request, r, Failure::kRetCode);

  TraceText("二代身份证阅读器接口-读身份证 成功");
  // Passed on as the library left it, so the page gets -1 when no length was set.
  request.member("RespondTrackLen").setInt(length);
  SetText(request, "RespondTrackData", trackData.text());
  SetText(request, "RespondHeadData", image[0]);
  SetText(request, "RespondFrontData", image[1]);
  SetText(request, "RespondBackData", image[2]);
  SetText(request, "RespondBothData", image[3]);
  Succeed(request, "读取证件信息成功");
  TraceText("读取证件信息成功");
}

// Follows the steps of ReadIdTrackWith with a single area, but tests the result first, so the
// output is logged only after a successful call.
void GetSignatureWith(ModuleHandle module, JsonValue& request, DeviceAreaAllocator& allocator) {
  HandlerScope scope(request, "开始调用电子签名接口-获取签名信息接口");
  VendorFunction<int(const char*, const char*, const char*, char*)> fn(module, "ES_GetSignature");
  if (!scope.Bound(fn)) return;
  const std::string camera = Text(request, "RequestCameraNum");
  const std::string picFile = Text(request, "RequestPicFile");
  const std::string trackFile = Text(request, "RequestTrackFile");

  constexpr size_t kSignatureArea = 204800;
  HeapAreas areas(allocator);
  char* signature = areas.Take(kSignatureArea);
  if (signature == nullptr) return SetAllocationFailure(request, "申请szSignData失败");
  // As with the images, the spare byte is cleared too: 204801 bytes in all.
  std::memset(signature, 0, kSignatureArea + 1);

  const int r = fn(camera.c_str(), picFile.c_str(), trackFile.c_str(), signature);
  if (r != 0) return SetVendorFailure(request, r, Failure::kRetCode);
  WriteLog('T', "sign data %s", signature);
  // The signature is answered as RespondTrackData, the same member name that carries the track
  // text in ReadIdTrackWith.
  SetText(request, "RespondTrackData", signature);
  Succeed(request, "获取电子签名成功");
}

// The configuration and the folder are not used; the parameters are there because the table's
// handler pointer has this signature. The allocator lives until the call has returned and its
// areas are released.
void Invoke_ID_ReadTrack(ModuleHandle module, JsonValue& request, CDeviceConfig&, const std::string&) {
  DeviceAreaAllocator heap;
  ReadIdTrackWith(module, request, heap);
}

void Invoke_ES_GetSignature(ModuleHandle module, JsonValue& request, CDeviceConfig&, const std::string&) {
  DeviceAreaAllocator heap;
  GetSignatureWith(module, request, heap);
}

// An entry carries either a row or a handler: 130280 and 130340 name their Invoke_ function and
// leave out the row, the others have a null handler and a row.
const std::vector<MethodSpec>& SmartCounterDeviceMethods() {
  // These numbers fill the gaps that SmartCounterMethods leaves between 130010 and 130550.
  // Together the two tables use every step of ten in that range once, so a new number must lie
  // outside it.
  static const std::vector<MethodSpec> specs = {
      {130080, nullptr, &kDS_InqSertificate},
      {130090, nullptr, &kDS_EjectSertificate},
      {130100, nullptr, &kDS_CaptureSertificate},
      {130110, nullptr, &kDS_PrintSertificate},
      {130120, nullptr, &kDS_WaitInsertSertificate},
      {130170, nullptr, &kDS_SendCardToIDC},
      {130180, nullptr, &kDS_GetAID},
      {130190, nullptr, &kDS_SelectAPP},
      {130200, nullptr, &kDS_GetValue},
      {130210, nullptr, &kDS_WriteScript},
      {130220, nullptr, &kIC_iGetInfo},
      {130230, nullptr, &kIC_iGenARQC},
      {130240, nullptr, &kBR_ReadBarcodeData},
      {130250, nullptr, &kCR_ReadTrack},
      {130260, nullptr, &kCR_Eject},
      {130270, nullptr, &kCR_Capture},
      {130280, &Invoke_ID_ReadTrack},
      {130290, nullptr, &kID_Eject},
      {130300, nullptr, &kLP_PrintRawDataStamp},
      {130310, nullptr, &kFC_DisplayEx},
      {130320, nullptr, &kFC_TakePictureEx},
      {130330, nullptr, &kES_DisplayEx},
      {130340, &Invoke_ES_GetSignature},
      {130350, nullptr, &kCR_ReadCard},
      {130370, nullptr, &kSI_SetLight},
      {130380, nullptr, &kIC_iGetInfo_Ins},
      {130470, nullptr, &kCZ_ScanData},
      {130480, nullptr, &kCZ_PrintRawDataStamp},
      {130490, nullptr, &kCZ_ControlMedia},
      {130500, nullptr, &kCZ_SendPassbook},
      {130510, nullptr, &kCZ_Capture},
  };
  return specs;
}
