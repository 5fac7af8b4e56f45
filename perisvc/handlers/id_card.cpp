/*
 * Reads or scans an identity document through a vendor library and brings the result into a form
 * the page can use. Both handlers first resolve the page's photo paths, because the library writes
 * image files there, and stop before the call if one is refused. After a read, the identity text
 * is padded and converted to UTF-8, and one of its fields gives the name of the head-photo file,
 * which is then loaded as Base64. The replies are already UTF-8 and marked exempt from the later
 * conversion.
 */
#include "perisvc/handlers/id_card.h"

#include <cstdio>
#include <memory>
#include <new>

#include "perisvc/config/device_config.h"
#include "perisvc/core/base64.h"
#include "perisvc/core/json_value.h"
#include "perisvc/core/path_parts.h"
#include "perisvc/core/request_members.h"
#include "perisvc/core/service_log.h"
#include "perisvc/core/text_codec.h"
#include "perisvc/handlers/counter_terminal.h"
#include "perisvc/handlers/handler_scope.h"

namespace {

using namespace handlers;

using Failure = VendorCallRow::Failure;

constexpr const char* kReadText = "读取证件信息成功";
constexpr size_t kIdentityArea = 512;

// Every reader function starts with Port, ExtPort, BaudRate and TimeOut.
#define ID_HEAD int, const char*, int, int
#define ID_HEAD_ARGS(c) (c).Port, (c).ExtPort.c_str(), (c).BaudRate, (c).TimeOut

// The separator of a folder text: '\' when it is written with backslashes only.
char SeparatorOf(const std::string& folder) {
  // "C:\app" gives a backslash; "C:\app/bin", "/opt/app" and an empty text give '/'.
  return folder.find('\\') != std::string::npos && folder.find('/') == std::string::npos ? '\\' : '/';
}

// The text between the fifth and the sixth '|', or everything after the fifth
// when there is no sixth.
std::string SixthField(const std::string& identity) {
  // After the loop, start is just behind the fifth bar: "a|b|c|d|e|f|g" gives "f". Fewer than five
  // bars give an empty text, the same result as an empty sixth field.
  size_t start = 0;
  for (int i = 0; i < 5; ++i) {
    const size_t bar = identity.find('|', start);
    if (bar == std::string::npos) return std::string();
    start = bar + 1;
  }
  const size_t end = identity.find('|', start);
  return identity.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool HasSeparator(const std::string& name) { return name.find_first_of("/\\") != std::string::npos; }

// Each byte as "0x%02X ".
std::string HexBytes(const std::string& text) {
  std::string hex;
  // Five characters per byte: 0xB2 becomes "0xB2" and a space.
  hex.reserve(text.size() * 5);
  char b[8];
  // Read as unsigned because a negative char would be widened with its sign: 0xB2 would print as
  // 0xFFFFFFB2 and be cut off by the small buffer.
  for (unsigned char c : text) {
    std::snprintf(b, sizeof b, "0x%02X ", c);
    hex += b;
  }
  return hex;
}

// A page's photo path resolved; false (and the refusal answered) when it
// cannot be used.
bool PhotoPath(JsonValue& request, const std::string& programDir, const std::string& text,
               std::string& resolved) {
  // Length is checked twice because resolving can lengthen a path: 10230 characters pass the first
  // test, but a base folder of 20 characters and a separator make 10251, which the last test
  // refuses. The longest accepted path has 10239 characters, leaving one byte for the NUL.
  if (text.size() + 1 > kPhotoPathArea || !ResolvePhotoPath(programDir, text, resolved) ||
      resolved.size() + 1 > kPhotoPathArea) {
    SetReturn(request, kPhotoPathRefusedCode, kPhotoPathRefusedText);
    return false;
  }
  return true;
}

}  // namespace

bool ResolvePhotoPath(const std::string& programDir, const std::string& path, std::string& resolved) {
  // The emptiness test must come first, since path[0] is read in the same condition. A ':' counts
  // at any position, not only after a drive letter.
  if (path.empty() || path.find(':') != std::string::npos || path[0] == '/') {
    resolved = path;
    return true;
  }
  // "\photos\a.jpg" starts at index 1 and is treated as "photos\a.jpg". A path of backslashes only
  // gives npos, which must be caught before substr, because substr throws for a start beyond the
  // end.
  const size_t from = path.find_first_not_of('\\');
  std::string relative;
  if (from == std::string::npos || !InsideRelativePath(std::string_view(path).substr(from), relative))
    return false;
  const char sep = SeparatorOf(programDir);
  if (sep != '/') {
    for (char& c : relative)
      if (c == '/') c = sep;
  }
  resolved = DocumentBaseFolder(programDir) + sep + relative;
  return true;
}

// With a sixth field of "X1", "C:\p\head.jpg" becomes "C:\p\X1.jpg". An empty field is not an
// error here and gives "C:\p\.jpg". When a text is missing, out is left as it was.
int MakeHeadPhotoPath(const char* identity, const char* headPath, std::string& out) {
  if (identity == nullptr || headPath == nullptr) return kHeadPhotoNameMissingText;
  const std::string head = headPath;
  const size_t lastSep = head.find_last_of("/\\");
  const size_t nameStart = lastSep == std::string::npos ? 0 : lastSep + 1;
  // The search starts at the file name so that a dot in a folder does not count: "C:\v1.2\head"
  // has no extension and gets ".bmp". It finds the first dot, so "head.a.jpg" keeps ".a.jpg".
  const size_t dot = head.find('.', nameStart);
  out = head.substr(0, nameStart);
  out += SixthField(identity);
  out += dot == std::string::npos ? std::string(".bmp") : head.substr(dot);
  return 0;
}

int ReadFileBase64(const std::string& path, std::string& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return kPhotoNotOpened;
  // Closes the file on every return below.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(f, &std::fclose);
  // One byte more than a head photo may have tells a larger file apart.
  std::unique_ptr<char[]> bytes(new (std::nothrow) char[kMaxHeadPhotoBytes + 1]);
  // Running out of memory is reported with the same code as a file that is too large.
  if (!bytes) return kPhotoTooLarge;
  // A short count can mean the end of the file or a failed read; only ferror tells them apart, so
  // it is asked before the count is trusted.
  const size_t got = std::fread(bytes.get(), 1, kMaxHeadPhotoBytes + 1, f);
  // A folder opens but cannot be read.
  if (std::ferror(f)) return kPhotoUnreadable;
  // Exactly 76797 bytes still pass: 25599 groups of three make 102396 Base64 characters, and the
  // NUL fits within 102400.
  if (got > kMaxHeadPhotoBytes) return kPhotoTooLarge;
  out = Base64Encode(std::string_view(bytes.get(), got));
  return kPhotoReadOk;
}

void Invoke_ID_GetInfo(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                       const std::string& programDir) {
  HandlerScope scope(request, "开始调用读取证件信息接口 ", "结束调用读取证件信息接口 ");
  VendorFunction<int(ID_HEAD, const char*, const char*, const char*, const char*, char*)> fn(module,
                                                                                             "ID_GetInfo");
  if (!scope.Bound(fn)) return;
  const char* const members[] = {"RequestPhotoHead", "RequestPhotoFace", "RequestPhotoBack",
                                 "RequestPhotoCard"};
  std::string paths[4];
  for (int i = 0; i < 4; ++i) {
    std::string text = Text(request, members[i]);
    // The word "null" counts as no path. The empty text passes ResolvePhotoPath unchanged, so the
    // library receives an empty string for that picture.
    if (text == "null") text.clear();
    if (!PhotoPath(request, programDir, text, paths[i])) return;
  }
  WriteLog('T', "szPhotoHead: [%s] , szPhotoFace: [%s] , szPhotoBack: [%s] , szPhotoCard: [%s]  ",
           paths[0].c_str(), paths[1].c_str(), paths[2].c_str(), paths[3].c_str());
  Area identity(kIdentityArea);
  const int r = fn(ID_HEAD_ARGS(config), paths[0].c_str(), paths[1].c_str(), paths[2].c_str(),
                   paths[3].c_str(), identity.get());
  if (r != 0) {
    SetVendorFailure(request, r, Failure::kRetCodeUtf8);
    request.member("RespondPhotoHeadBase64").clear();  // present, as null
    return;
  }
  WriteLog('T', "DLL return IdentityInfo Hex : [%s] photoHead file path :[%s]",
           HexBytes(identity.text()).c_str(), paths[0].c_str());
  // Five extra bars guarantee that a sixth field can always be found: "a|b" becomes "a|b|||||",
  // whose sixth field is empty.
  const std::string extended = identity.text() + "|||||";
  // Readers may answer in either encoding. Text that is already UTF-8 must not be converted a
  // second time, which would garble its non-ASCII characters.
  const std::string info = IsUtf8Text(extended.data(), extended.size()) ? extended : AnsiToUtf8(extended);
  SetText(request, "RespondIdentityInfo", info);
  // Success is set before the photo is looked for, so a missing or oversized photo does not fail
  // the read. The photo has its own result in RespondPhotoHeadBase64Returncod.
  Succeed(request, kReadText);

  // The reader names the head photo after a field of the card; paths on disk
  // are UTF-8, so the field is taken from the converted text. A field that
  // holds a separator would lead elsewhere and is not opened.
  std::string photo;
  std::string base64;
  // Stays -12 when the name is refused or cannot be built, so the page sees the same code as for a
  // file that does not open.
  int read = kPhotoNotOpened;
  if (!HasSeparator(SixthField(info)) && MakeHeadPhotoPath(info.c_str(), paths[0].c_str(), photo) == 0)
    read = ReadFileBase64(photo, base64);
  request.member("RespondPhotoHeadBase64Returncod").setInt(read);
  SetText(request, "RespondPhotoHeadBase64", read == kPhotoReadOk ? base64 : std::string());
}

void Invoke_ID_GetScan(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                       const std::string& programDir) {
  HandlerScope scope(request, "开始调用扫描证件接口 ", "结束调用扫描证件接口 ");
  VendorFunction<int(ID_HEAD, int, int, const char*, const char*)> fn(module, "ID_GetScan");
  if (!scope.Bound(fn)) return;
  const int format = Int(request, "RequestScanFormat");
  int dpi = Int(request, "RequestScanDpi");
  // Raises low values only: 0 or 72 becomes 96, while 300 is passed on as it is.
  if (dpi < 96) dpi = 96;
  // No "null" rule here: a missing member is resolved like any relative path.
  std::string face, back;
  if (!PhotoPath(request, programDir, Text(request, "RequestPhotoFace"), face) ||
      !PhotoPath(request, programDir, Text(request, "RequestPhotoBack"), back))
    return;
  WriteLog('T', "szPhotoFace: [%s] , szPhotoBack: [%s] ", face.c_str(), back.c_str());
  const int r = fn(ID_HEAD_ARGS(config), format, dpi, face.c_str(), back.c_str());
  if (r != 0)
    SetVendorFailure(request, r, Failure::kRetCodeUtf8);
  else
    Succeed(request, kReadText);
}

const std::vector<MethodSpec>& IdCardMethods() {
  static const std::vector<MethodSpec> specs = {
      MethodSpec{500010, &Invoke_ID_GetInfo}.ReplyExempt("IDD"),
      MethodSpec{500020, &Invoke_ID_GetScan}.ReplyExempt("IDD"),
  };
  return specs;
}
