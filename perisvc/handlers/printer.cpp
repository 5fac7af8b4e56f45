/*
 * Prints image and text files or streams through vendor functions bound from the module, and
 * ejects the paper. RunPrint carries the common course: it binds the function, gathers the leading
 * arguments with ReadHead, lets the method's lambda make the call, answers, then ejects. The file
 * methods first turn the requested path into a vendor buffer through FillPrintPath and
 * ResolvePrintPath. A lambda that refuses its input sets the answer itself and returns no value,
 * which stops RunPrint from overwriting that answer or ejecting.
 */
#include "perisvc/handlers/printer.h"

#include <cstring>
#include <optional>

#include "perisvc/config/device_config.h"
#include "perisvc/core/json_value.h"
#include "perisvc/core/path_parts.h"
#include "perisvc/core/request_members.h"
#include "perisvc/core/service_log.h"
#include "perisvc/core/text_codec.h"
#include "perisvc/handlers/handler_scope.h"

namespace {

using namespace handlers;

using Failure = VendorCallRow::Failure;

// Every print function starts with port, print type, time-out, X and Y offset.
#define PT_HEAD const char*, int, int, int, int
// The argument is evaluated five times, and the port is passed as a pointer into the PrintHead,
// which must outlive the call.
#define PT_HEAD_ARGS(h) (h).port.c_str(), (h).printType, (h).timeOut, (h).x, (h).y

// Holds its own copy of the port text, so one head serves both the print and the eject that
// follows it.
struct PrintHead {
  std::string port;
  int printType = 0;
  int timeOut = 0;
  int x = 0;
  int y = 0;
};

// A short offset member replaces the configured offset for this call; an
// absent, empty or longer one leaves it.
int Offset(const JsonValue& request, const char* member, int configured) {
  const std::string text = RequestText(request, member);
  // An offset of "0" is not empty, so it does replace a configured value; only leaving the member
  // out or empty keeps the configuration.
  if (text.empty() || text.size() > kMaxOffsetBytes) return configured;
  return DecimalPrefix(text);
}

// Port and time-out come from the configuration alone and the print type from the request alone.
// Only the two offsets can come from either.
PrintHead ReadHead(const JsonValue& request, const CDeviceConfig& config) {
  PrintHead h;
  h.port = config.PortText;
  h.printType = Int(request, "RequestPrintType");
  h.timeOut = config.TimeOut;
  h.x = Offset(request, "RequestXoffset", config.XOffset);
  h.y = Offset(request, "RequestYoffset", config.YOffset);
  return h;
}

// The print-file path of the request in its vendor area; false (with the
// answer set) when it is refused or does not fit.
bool FillPrintPath(JsonValue& request, const std::string& programDir, Area& area, std::string& shown) {
  const PrintPath path = ResolvePrintPath(programDir, Text(request, "RequestFilePath"));
  if (path.refused) {
    WriteLog('E', "打印文件路径不合法: [%s]", Text(request, "RequestFilePath").c_str());
    SetReturn(request, kPrintPathRefusedCode, kPrintPathRefusedText);
    return false;
  }
  // The extra byte is for the NUL, so the longest path that fits is kPrintPathArea - 1 bytes. The
  // ANSI form is measured, since that is what the vendor function gets.
  if (path.vendor.size() + 1 > kPrintPathArea) {
    SetReturn(request, kPrintInputTooLongCode, kPrintInputTooLongText);
    return false;
  }
  // The NUL is not copied; the terminator is the byte of the area behind the path, which the check
  // above has made sure exists.
  std::memcpy(area.get(), path.vendor.data(), path.vendor.size());
  // The unconverted form is handed back for the log lines.
  shown = path.shown;
  return true;
}

// The steps every print method shares: bind the print function, let `print`
// read what it needs and call it (nothing when it refused the request), answer
// and eject the paper whatever the print's result.
template <typename Signature, typename Print>
void RunPrint(ModuleHandle module, JsonValue& request, const CDeviceConfig& config, const char* function,
              const char* open, const char* close, const char* successText, Print print) {
  HandlerScope scope(request, open, close, HandlerScope::Lines::kAsWritten);
  VendorFunction<Signature> fn(module, function);
  if (!scope.Bound(fn)) return;
  const PrintHead head = ReadHead(request, config);
  // No value means that the request was refused and already answered. Any number, zero or not, is
  // the vendor's result and leads to an answer and an eject.
  const std::optional<int> r = print(fn, head);
  if (r) {
    if (*r != 0)
      SetVendorFailure(request, *r, Failure::kRetCode);
    else
      Succeed(request, successText);
    // Bound only now and tested directly, so a module without PT_Eject can still print, and
    // neither its absence nor its result changes the answer given above.
    VendorFunction<int(const char*, int)> eject(module, "PT_Eject");
    if (eject) eject(head.port.c_str(), head.printType);
  }
}

}  // namespace

// Settles the path in three cases: a drive or a leading slash is used as given, an empty path
// means the program directory, and the rest is taken relative to that directory. "C:/a.bmp" stays
// as it is; "img/a.bmp" becomes programDir + "/img/a.bmp".
PrintPath ResolvePrintPath(const std::string& programDir, const std::string& utf8Path) {
  const std::string& p = utf8Path;
  // Setting bit 0x20 folds capitals to small letters, so one range test covers both: 'C' is 0x43
  // and becomes 0x63, 'c'.
  const bool drive = p.size() >= 2 && p[1] == ':' && (p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z';
  if (drive || (!p.empty() && p[0] == '/')) return {false, p, Utf8ToAnsi(p)};
  if (p.empty()) return {false, programDir + "/", programDir + "/"};
  std::string relative;
  // A relative path that InsideRelativePath does not accept is refused, and both path forms stay
  // empty.
  if (!InsideRelativePath(p, relative)) return {true, "", ""};
  // Only the relative part is converted to ANSI; programDir goes into both forms unchanged.
  return {false, programDir + "/" + relative, programDir + "/" + Utf8ToAnsi(relative)};
}

void Invoke_PT_PrintImageFile(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                              const std::string& programDir) {
  RunPrint<int(PT_HEAD, int, char*)>(
      module, request, config, "PT_PrintImageFile", "开始调用打印图片文件接口 ", "结束调用打印图片文件接口",
      "打印图片文件成功", [&](const auto& fn, const PrintHead& h) -> std::optional<int> {
        const int format = Int(request, "RequestFileFormat");
        // The vendor function takes a non-const char*, so the path goes into a writable area and
        // not straight from a string.
        Area path(kPrintPathArea);
        std::string shown;
        if (!FillPrintPath(request, programDir, path, shown)) return std::nullopt;
        WriteLog('D', "图片路径: [%s]", shown.c_str());
        WriteLog('D', "pszPort: [%s]", h.port.c_str());
        return fn(PT_HEAD_ARGS(h), format, path.get());
      });
}

void Invoke_PT_PrintTxtFile(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                            const std::string& programDir) {
  RunPrint<int(PT_HEAD, char*)>(module, request, config, "PT_PrintTxtFile", "开始调用打印文本文件接口",
                                "结束调用打印文本文件接口 ", "打印文本文件成功",
                                [&](const auto& fn, const PrintHead& h) -> std::optional<int> {
                                  Area path(kPrintPathArea);
                                  std::string shown;
                                  if (!FillPrintPath(request, programDir, path, shown)) return std::nullopt;
                                  WriteLog('D', "文件路径: [%s]", shown.c_str());
                                  return fn(PT_HEAD_ARGS(h), path.get());
                                });
}

void Invoke_PT_PrintImageStream(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                                const std::string&) {
  RunPrint<int(PT_HEAD, int, const char*, int)>(
      module, request, config, "PT_PrintImageStream", "开始调用打印图片字节流接口 ",
      "结束调用打印图片字节流接口", "打印图片字节流成功",
      [&](const auto& fn, const PrintHead& h) -> std::optional<int> {
        const int format = Int(request, "RequestFileFormat");
        const std::string image = Text(request, "RequestImageStream");
        // The result is kept in `r` so that the request's image can be emptied before returning.
        // The vendor reads from the local copy, along with its length in bytes.
        const int r = fn(PT_HEAD_ARGS(h), format, image.c_str(), static_cast<int>(image.size()));
        // The page does not get its image back.
        SetText(request, "RequestImageStream", "");
        return r;
      });
}

void Invoke_PT_PrintTxtStream(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                              const std::string&) {
  RunPrint<int(PT_HEAD, char*, int)>(module, request, config, "PT_PrintTxtStream",
                                     "开始调用打印文本字节流接口 ", "结束调用打印文本字节流接口 ",
                                     "打印文本字节流成功",
                                     [&](const auto& fn, const PrintHead& h) -> std::optional<int> {
                                       // The text is copied and converted before the member is
                                       // emptied on the next step; the other order would print
                                       // nothing.
                                       const std::string text = Utf8ToAnsi(Text(request, "RequestTxtStream"));
                                       // The page does not get its text back, printed or refused.
                                       SetText(request, "RequestTxtStream", "");
                                       // The limit applies to the converted text plus its NUL, not
                                       // to the UTF-8 length that the page sent.
                                       if (text.size() + 1 > kPrintTextArea) {
                                         SetReturn(request, kPrintInputTooLongCode, kPrintInputTooLongText);
                                         return std::nullopt;
                                       }
                                       Area area(kPrintTextArea);
                                       std::memcpy(area.get(), text.data(), text.size());
                                       // The length passed on leaves out the NUL.
                                       return fn(PT_HEAD_ARGS(h), area.get(), static_cast<int>(text.size()));
                                     });
}

void Invoke_PT_PrintImageFileRevolve(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                                     const std::string& programDir) {
  RunPrint<int(PT_HEAD, int, char*, int)>(module, request, config, "PT_PrintImageFileRevolve",
                                          "开始调用打印图片文件接口（可旋转）",
                                          "结束调用打印图片文件接口（可旋转）", "打印图片文件成功",
                                          [&](const auto& fn, const PrintHead& h) -> std::optional<int> {
                                            const int format = Int(request, "RequestFileFormat");
                                            // Goes to the vendor function unchecked against a
                                            // range, as its last argument after the path.
                                            const int revolve = Int(request, "RequestnRevolveFlg");
                                            Area path(kPrintPathArea);
                                            std::string shown;
                                            if (!FillPrintPath(request, programDir, path, shown))
                                              return std::nullopt;
                                            return fn(PT_HEAD_ARGS(h), format, path.get(), revolve);
                                          });
}

// Answers nothing: the page gets the router's preset code and message.
void Invoke_PT_Eject(ModuleHandle module, JsonValue& request, CDeviceConfig& config, const std::string&) {
  HandlerScope scope(request, "开始调用退纸接口 ", "结束调用退纸接口 ", HandlerScope::Lines::kAsWritten);
  VendorFunction<int(const char*, int)> eject(module, "PT_Eject");
  const int printType = Int(request, "RequestPrintType");
  // Without the vendor function nothing is ejected and the method simply ends, as no answer is set
  // on either route.
  if (eject) {
    eject(config.PortText.c_str(), printType);
    // The second eject uses print type 0 whatever the request asked for; a request for type 0
    // makes the same call twice.
    eject(config.PortText.c_str(), 0);
  }
}

const std::vector<MethodSpec>& PrinterMethods() {
  // Built on the first call and reused. The five print methods carry the kFreeIfCinc lifetime,
  // while the plain eject keeps the default settings. Only 700010 has a reroute.
  static const std::vector<MethodSpec> specs = {
      MethodSpec{700010, &Invoke_PT_PrintImageFile}
          .Lifetime(LibraryLifetime::kFreeIfCinc)
          .Reroute(DevModeReroute::kSmartCounterPrint),
      MethodSpec{700020, &Invoke_PT_PrintTxtFile}.Lifetime(LibraryLifetime::kFreeIfCinc),
      MethodSpec{700030, &Invoke_PT_PrintImageStream}.Lifetime(LibraryLifetime::kFreeIfCinc),
      MethodSpec{700040, &Invoke_PT_PrintTxtStream}.Lifetime(LibraryLifetime::kFreeIfCinc),
      {700050, &Invoke_PT_Eject},
      MethodSpec{700090, &Invoke_PT_PrintImageFileRevolve}.Lifetime(LibraryLifetime::kFreeIfCinc),
  };
  return specs;
}
