/*
 * Turns page requests for card operations into calls of a vendor library's exports. Most methods
 * are plain data: a VendorCallRow names the export, its arguments in call order, the reply members
 * its output areas fill and the texts for success and failure. The three M1 calls that must
 * translate between hex text and raw bytes are written out as handlers, which bind the export,
 * convert, call and answer in that order. IcCardMethods joins both kinds to their method numbers
 * and adds log texts and how long the library stays loaded.
 */
#include "perisvc/handlers/ic_card.h"

#include "perisvc/config/device_config.h"
#include "perisvc/core/json_value.h"
#include "perisvc/core/request_members.h"
#include "perisvc/core/service_log.h"
#include "perisvc/core/text_codec.h"
#include "perisvc/handlers/handler_scope.h"

namespace {

using namespace handlers;

using Failure = VendorCallRow::Failure;

// Every IC function starts with Port, ExtPort, BaudRate and TimeOut.
#define IC_HEAD int, const char*, int, int
// The order must match IC_HEAD. The argument is expanded four times, so pass a plain variable, and
// the ExtPort pointer is borrowed from the config's own string, which must stay unchanged until
// the call returns.
#define IC_HEAD_ARGS(c) (c).Port, (c).ExtPort.c_str(), (c).BaudRate, (c).TimeOut

// Either letter case works: 'b' and 'B' both give 11. The result stays within 0 to 15, which lets
// the caller pack two of them into one byte.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;  // readers treat stray characters as zero nibbles
}

// Hex text into `area` (zeroed, `size` bytes) followed by a NUL; false when the
// bytes and their NUL do not fit.
bool HexIntoArea(const std::string& hex, Area& area, size_t size) {
  // Rounds up so that an odd last digit still gets a byte, as its high half: "60A" has 3 digits,
  // (3 + 1) / 2 = 2 bytes, 0x60 and 0xA0.
  const size_t count = (hex.size() + 1) / 2;
  // Tested before anything is written, so a refused text leaves the area untouched. With size 5,
  // eight digits make 4 bytes and pass; nine digits make 5 bytes, which leave no room for the NUL.
  if (count + 1 > size) return false;
  for (size_t i = 0; i < count; ++i) {
    int high = HexValue(hex[2 * i]);
    int low = 2 * i + 1 < hex.size() ? HexValue(hex[2 * i + 1]) : 0;
    area.get()[i] = static_cast<char>(high << 4 | low);
  }
  // The NUL is never written here; it is the zero byte left behind the last converted one. An area
  // that was used before would not end where the data ends.
  return true;
}

// Every IC function starts with Port, ExtPort, BaudRate and TimeOut; the card
// type (IcType) goes by address and is the library's to change, followed by
// a length word preset to the area's size where the function has one.
const VendorArg kIcType = RequestIntByAddress("RequestIcType");

// A page that leaves the card type out means the contact card (1).
const VendorArg kCardType = RequestIntOr("RequestCardType", 1);

// This method's answer skips the reply conversion: every text must already be UTF-8.
void GetInfoTrace(CallStage stage, const VendorCallArgs& a, int) {
  if (stage != CallStage::kBeforeAnswer) return;
  // Arguments count from 0: the four port values are 0 to 3, then card type, AID list, tag list
  // and length word, so the user information is argument 8. A new argument in kIC_GetInfo ahead of
  // it would shift this index.
  WriteLog('T', "before convertutf8 %s", a.text(8));
  WriteLog('T', "after convertutf8 %s", AnsiToUtf8(a.text(8)).c_str());
}

// The utf8Outputs flag, the UTF-8 failure style and the ReplyExempt mark in IcCardMethods belong
// together. Since the finished reply is not converted again, changing one of the three alone would
// leave texts of this answer in the wrong encoding.
const VendorCallRow kIC_GetInfo{
    .function = "IC_GetInfo",
    .args = PortHeadTimed({kIcType, RequestText("RequestAIDlist"), RequestText("RequestTaglist"),
                           LengthWord(2048), OutBuffer(2048, "RespondUserInfo")}),
    .successText = "读IC卡信息成功",
    .failure = Failure::kRetCodeUtf8,
    .utf8Outputs = true,
    .traceHook = GetInfoTrace,
};

// 100020 and 100060 differ in the application-data area and in the failure text.
const VendorCallRow kIC_GenARQC{
    .function = "IC_GenARQC",
    .args =
        PortHeadTimed({kIcType, RequestText("RequestAIDlist"), RequestText("RequestTxData"), LengthWord(2048),
                       OutBuffer(2048, "RespondARQC"), OutBuffer(40980, "RespondIcc_appdata")}),
    .successText = "生成ARQC成功",
};
const VendorCallRow kIC_GenARQC_Ex{
    .function = "IC_GenARQC",
    .args =
        PortHeadTimed({kIcType, RequestText("RequestAIDlist"), RequestText("RequestTxData"), LengthWord(2048),
                       OutBuffer(2048, "RespondARQC"), OutBuffer(4098, "RespondIcc_appdata")}),
    .successText = "生成ARQC成功",
    .failure = Failure::kFixed,
    .failureText = "生成ARQC失败",
};

// The single length word is preset to 2048, the size of the RespondTC area that follows it, so the
// two numbers have to change together. RespondScriptResult has no length word of its own.
const VendorCallRow kIC_CtlScriptData{
    .function = "IC_CtlScriptData",
    .args =
        PortHeadTimed({kIcType, RequestText("RequestTxData"), RequestText("RequestARPC"), LengthWord(2048),
                       OutBuffer(2048, "RespondTC"), OutBuffer(2048, "RespondScriptResult")}),
    .successText = "执行写卡脚本成功",
};
// The same export as 100030, declared by newer libraries with the application
// data as an eleventh argument.
const VendorCallRow kIC_CtlScriptData_Ex{
    .function = "IC_CtlScriptData",
    .args = PortHeadTimed({kIcType, RequestText("RequestTxData"), RequestText("RequestARPC"),
                           LengthWord(2048), OutBuffer(2048, "RespondTC"),
                           OutBuffer(20480, "RespondScriptResult"), RequestText("RequestIcc_appdata")}),
    .successText = "执行写卡脚本成功",
    .failure = Failure::kFixed,
    .failureText = "执行写卡脚本失败",
};

// The detail list gets 10240 bytes instead of the 2048 used for single records, and the number
// stands twice: once for the library to read, once for the area itself.
const VendorCallRow kIC_GetTranDeta{
    .function = "IC_GetTranDeta",
    .args = PortHeadTimed(
        {kIcType, RequestText("RequestAIDlist"), LengthWord(10240), OutBuffer(10240, "RespondTxDetail")}),
    .successText = "读取交易明细成功",
};
// The two steps are separate requests: this one returns a text to the page, and the page comes
// back with RequestKey for step 2. The kKeep lifetime in the method table is what leaves the
// library loaded between them.
const VendorCallRow kIC_GetBasicInfoStep1{
    .function = "IC_GetBasicInfoStep1",
    .args = PortHeadTimed({kIcType, OutBuffer(2048, "RespondOutInfo")}),
    .successText = "读社保IC卡基本信息步骤1成功",
};
const VendorCallRow kIC_GetBasicInfoStep2{
    .function = "IC_GetBasicInfoStep2",
    .args = PortHeadTimed({RequestText("RequestKey"), OutBuffer(2048, "RespondOutInfo")}),
    .successText = "读社保IC卡基本信息步骤2成功",
};
// An empty list still passes the four port values, so the export is called with exactly Port,
// ExtPort, BaudRate and TimeOut.
const VendorCallRow kIC_OpenPort{
    .function = "IC_OpenPort", .args = PortHeadTimed({}), .successText = "打开串口成功"};
const VendorCallRow kIC_ClosePort{
    .function = "IC_ClosePort", .args = PortHeadTimed({}), .successText = "关闭串口成功"};
// The power and APDU rows read RequestCardType, not the RequestIcType of the card-data rows. A
// page that sends only RequestIcType here gets card type 1.
const VendorCallRow kIC_PowerOn{
    .function = "IC_PowerOn",
    .args = PortHeadTimed({kCardType, RequestInt("RequestPSAMCardNo"), OutBuffer(1024, "RespondData")}),
    .successText = "卡片上电成功",
};
const VendorCallRow kIC_PowerOff{
    .function = "IC_PowerOff",
    .args = PortHeadTimed({kCardType, RequestInt("RequestPSAMCardNo")}),
    .successText = "卡片下电成功",
};
// Needs a card that an earlier 100120 request has powered on. Card type and PSAM number are read
// from this request again, since nothing of the earlier one is kept in the row, so the page has to
// repeat the same values.
const VendorCallRow kIC_SendAPDU{
    .function = "IC_SendAPDU",
    .args = PortHeadTimed({kCardType, RequestInt("RequestPSAMCardNo"), RequestText("RequestAPDU"),
                           OutBuffer(2048, "RespondRPDU")}),
    .successText = "发送APDU指令成功",
};
const VendorCallRow kIC_GetCardInfoStep1{
    .function = "IC_GetCardInfoStep1",
    .args = PortHeadTimed({kIcType, RequestText("RequestCardInfo"), RequestText("RequestFileAddr"),
                           OutBuffer(2048, "RespondOutInfo")}),
    .successText = "读社保IC卡卡信息步骤1成功",
};
const VendorCallRow kIC_GetCardInfoStep2{
    .function = "IC_GetCardInfoStep2",
    .args = PortHeadTimed({RequestText("RequestKey"), OutBuffer(2048, "RespondOutInfo")}),
    .successText = "读社保IC卡卡信息步骤2成功",
};
// Neither area comes with a length word, so the order of the two outputs is all that tells type
// from UID. The M1 rows and handlers share kM1MissingFunctionText for a library that does not
// export the function.
const VendorCallRow kIC_M1ActiveCard{
    .function = "IC_M1ActiveCard",
    .args = PortHeadTimed({OutBuffer(1024, "RespondM1Type"), OutBuffer(50, "RespondM1UID")}),
    .successText = "M1卡片激活成功",
    .missingText = kM1MissingFunctionText,
};
const VendorCallRow kIC_M1PowerOff{
    .function = "IC_M1PowerOff",
    .args = PortHeadTimed({}),
    .successText = "M1下电成功",
    .missingText = kM1MissingFunctionText,
};
const VendorCallRow kIC_GetZzhHardWalletInfo{
    .function = "IC_GetZzhHardWalletInfo",
    .args = PortHeadTimed({OutBuffer(2048, "RespondContextId"), OutBuffer(2048, "RespondTransModeInfo"),
                           OutBuffer(2048, "RespondAID")}),
    .successText = "查询准账户硬件钱包信息成功",
};

}  // namespace

// Authenticates one sector of an M1 card. Key type and key arrive as hex text and reach the
// library as raw bytes, so a key type of "41" is passed as the single byte 0x41 and a NUL.
void Invoke_IC_M1CheckCardPin(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                              const std::string&) {
  HandlerScope scope(request);
  VendorFunction<int(IC_HEAD, int, const char*, const char*)> fn(module, "IC_M1CheckCardPin");
  // When the export is missing, Bound has already put the refusal into the request, so there is
  // nothing left to do but return.
  if (!scope.Bound(fn, kM1MissingFunctionText)) return;
  const int sector = Int(request, "RequestM1SectorNo");
  // Each size is repeated in the matching HexIntoArea call below and must be the same there. One
  // byte goes to the NUL, so the limits are 4 bytes (8 digits) for the key type and 511 bytes
  // (1022 digits) for the key.
  Area keyType(5), key(512);
  // Either text being too long ends the request before the library is called, so the card never
  // sees a shortened key.
  if (!HexIntoArea(Text(request, "RequestM1KeyType"), keyType, 5) ||
      !HexIntoArea(Text(request, "RequestM1Key"), key, 512))
    return SetReturn(request, kM1InputTooLongCode, kM1InputTooLongText);
  int r = fn(IC_HEAD_ARGS(config), sector, keyType.data(), key.data());
  if (r != 0) return SetVendorFailure(request, r, Failure::kRetCode);
  Succeed(request, "M1卡扇区认证成功");
}

// Reads one block and returns it as 32 lowercase hex digits. Raw block bytes could not travel as
// text, because a zero byte would end the string early. On a vendor failure RespondM1CardInfo is
// not set here.
void Invoke_IC_M1ReadCard(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                          const std::string&) {
  HandlerScope scope(request);
  VendorFunction<int(IC_HEAD, int, char*)> fn(module, "IC_M1ReadCard");
  if (!scope.Bound(fn, kM1MissingFunctionText)) return;
  Area out(10240);
  int r = fn(IC_HEAD_ARGS(config), Int(request, "RequestM1BolckNo"), out.get());
  if (r != 0) return SetVendorFailure(request, r, Failure::kRetCode);
  // One M1 block is 16 bytes, whatever the library left after it.
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (int i = 0; i < 16; ++i) {
    // Plain char may be signed: 0x9C would then be -100, and shifting it by 4 gives -7, an index
    // before the start of kDigits. As unsigned char it yields 9 and 12, that is "9c".
    const auto b = static_cast<unsigned char>(out.data()[i]);
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0x0F];
  }
  SetText(request, "RespondM1CardInfo", hex);
  Succeed(request, "M1读卡成功");
}

// The reverse of the read: RequestM1WriteData is hex text, turned into bytes before the call. The
// handler does not compare its length with the 16 bytes of a block; fewer than 32 digits leave the
// zeros of the area behind the data.
void Invoke_IC_M1WriteCard(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                           const std::string&) {
  HandlerScope scope(request);
  VendorFunction<int(IC_HEAD, int, const char*)> fn(module, "IC_M1WriteCard");
  if (!scope.Bound(fn, kM1MissingFunctionText)) return;
  // The member name is spelled this way in the read handler as well. It is matched as text against
  // the page's request, so correcting the spelling on one side alone would lose the block number.
  const int block = Int(request, "RequestM1BolckNo");
  // Holds up to 255 bytes and a NUL, so more than 510 hex digits are refused.
  Area data(256);
  if (!HexIntoArea(Text(request, "RequestM1WriteData"), data, 256))
    return SetReturn(request, kM1InputTooLongCode, kM1InputTooLongText);
  int r = fn(IC_HEAD_ARGS(config), block, data.data());
  if (r != 0) return SetVendorFailure(request, r, Failure::kRetCode);
  Succeed(request, "M1写卡成功");
}

// An entry has either a handler or a row, never both: nullptr in the handler place means the call
// is described entirely by the row. The entries store addresses of the rows, which is why those
// are constants at namespace scope.
const std::vector<MethodSpec>& IcCardMethods() {
  // Built once, on the first call. The kKeep entries are the port calls, power on, APDU and the
  // social-security steps except 100160. A raw card session runs 100120, then 100140 as often as
  // needed, then 100130, which lacks kKeep and so does not ask for the library to stay.
  static const std::vector<MethodSpec> specs = {
      MethodSpec{100010, nullptr, &kIC_GetInfo}.Logs("开始读取IC信息 ", "结束调用IC卡 ").ReplyExempt("ICC"),
      MethodSpec{100020, nullptr, &kIC_GenARQC}.Logs("开始调用生成ARQC原接口 ", "结束调用生成ARQC原接口 "),
      MethodSpec{100030, nullptr, &kIC_CtlScriptData}
          .Logs("开始调用执行写卡脚本原接口 ", "结束调用执行写卡脚本原接口 "),
      MethodSpec{100040, nullptr, &kIC_GetTranDeta}
          .Logs("开始调用读取交易明细接口 ", "结束调用读取交易明细接口 "),
      MethodSpec{100060, nullptr, &kIC_GenARQC_Ex}.Logs("开始调用生成ARQC原接口 ", "结束调用生成ARQC原接口 "),
      MethodSpec{100070, nullptr, &kIC_CtlScriptData_Ex}
          .Logs("开始调用执行写卡脚本原接口 ", "结束调用执行写卡脚本原接口 "),
      MethodSpec{100080, nullptr, &kIC_GetBasicInfoStep1}
          .Logs("开始调用读取社保IC卡基本信息步骤1 ", "结束调用读取社保IC卡基本信息步骤1 ")
          .Lifetime(LibraryLifetime::kKeep)
          .SocialSecurityLibrary(),
      MethodSpec{100090, nullptr, &kIC_GetBasicInfoStep2}
          .Logs("开始调用读取社保IC卡基本信息步骤2 ", "结束调用读取社保IC卡基本信息步骤2 ")
          .Lifetime(LibraryLifetime::kKeep)
          .SocialSecurityLibrary(),
      MethodSpec{100100, nullptr, &kIC_OpenPort}
          .Logs("开始调用打开串口接口 ", "结束调用打开串口接口 ")
          .Lifetime(LibraryLifetime::kKeep),
      MethodSpec{100110, nullptr, &kIC_ClosePort}
          .Logs("开始调用关闭串口接口 ", "结束调用关闭串口接口 ")
          .Lifetime(LibraryLifetime::kKeep),
      MethodSpec{100120, nullptr, &kIC_PowerOn}
          .Logs("开始调用上电接口 ", "结束调用上电接口 ")
          .Lifetime(LibraryLifetime::kKeep),
      MethodSpec{100130, nullptr, &kIC_PowerOff}.Logs("开始调用下电接口 ", "结束调用下电接口 "),
      MethodSpec{100140, nullptr, &kIC_SendAPDU}
          .Logs("开始调用发送APDU指令接口 ", "结束调用发送APDU指令接口 ")
          .Lifetime(LibraryLifetime::kKeep),
      MethodSpec{100150, nullptr, &kIC_GetCardInfoStep1}
          .Logs("开始调用读取社保IC卡卡信息步骤1 ", "结束调用读取社保IC卡卡信息步骤1 ")
          .Lifetime(LibraryLifetime::kKeep)
          .SocialSecurityLibrary(),
      MethodSpec{100160, nullptr, &kIC_GetCardInfoStep2}
          .Logs("开始调用读取社保IC卡卡信息步骤2 ", "结束调用读取社保IC卡卡信息步骤2 ")
          .SocialSecurityLibrary(),
      MethodSpec{100170, nullptr, &kIC_M1ActiveCard}.Logs("开始调用M1卡激活 ", "结束调用M1卡激活 "),
      MethodSpec{100180, &Invoke_IC_M1CheckCardPin}.Logs("开始调用M1卡认证扇区 ", "结束调用M1卡认证扇区 "),
      MethodSpec{100190, &Invoke_IC_M1ReadCard}.Logs("开始调用M1读卡 ", "结束调用M1读卡 "),
      MethodSpec{100200, &Invoke_IC_M1WriteCard}.Logs("开始调用M1写卡 ", "结束调用M1写卡 "),
      MethodSpec{100210, nullptr, &kIC_M1PowerOff}.Logs("开始调用M1卡下电 ", "结束调用M1卡下电 "),
      MethodSpec{100260, nullptr, &kIC_GetZzhHardWalletInfo}
          .Logs("开始调用准账户硬件钱包信息查询接口", "结束调用准账户硬件钱包信息查询接口"),
  };
  return specs;
}
