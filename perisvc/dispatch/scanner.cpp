/*
 * Scans pages through the vendor's wt_ functions, saves them as JPEG files and answers with their
 * paths, or lists the available scanners. RunScan completes the settings, opens the device,
 * publishes it in the shared ScannerState, starts the input and polls for the end of the batch.
 * Meanwhile the library reports to OnScanEvent, which fetches the bitmap of a finished page and
 * hands it to SavePage for conversion. The state must be filled before the callback is registered,
 * and the device must be freed before the library that holds its code.
 */
#include "perisvc/dispatch/scanner.h"

#include <jpeglib.h>
#include <tinyxml.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "perisvc/core/json_value.h"
#include "perisvc/core/locks.h"
#include "perisvc/core/request_members.h"
#include "perisvc/core/service_log.h"
#include "perisvc/core/text_codec.h"
#include "perisvc/handlers/device_results.h"
#include "perisvc/handlers/vendor_call.h"

namespace {

// The record that wt_GetImageInfo fills. The image handle is pointer-sized on
// this platform and lies at its usual offset; the bytes after it are not read.
constexpr size_t kImageRecordSize = 1368;
constexpr size_t kImageHandleOffset = 260;
constexpr size_t kDeviceListOffset = 364;
constexpr size_t kRecordFlagOffset = 1364;
constexpr size_t kMaxScanPath = 999;
// Eleven rounds of 3000 ms let a scan wait about 33 seconds for its batch to end.
constexpr int kWaitRounds = 11;
constexpr auto kWaitStep = std::chrono::milliseconds(3000);

using InitAll = VendorFunction<void*(int)>;
using FreeAll = VendorFunction<int(void*)>;
using DeviceText = VendorFunction<int(void*, const char*)>;
using DeviceBuffer = VendorFunction<int(void*, char*)>;
using ConfigAttribute = VendorFunction<int(void*, const char*, const char*)>;
using ScanCallback = void (*)(int, int, const char*);
using SetCallback = VendorFunction<int(void*, ScanCallback)>;
using DeviceOnly = VendorFunction<int(void*)>;
using GetImageInfo = VendorFunction<int(void*, unsigned char*)>;

// One scan at a time: the library reports pages through a process-wide callback.
struct ScannerState {
  // Taken before lock where both are held; the callback takes only lock, so it can store pages
  // while RunScan holds this one.
  std::mutex scanLock;  // held from opening the device to collecting the pages
  std::mutex lock;      // guards the fields below
  // Device and module are null outside a scan, which OnScanEvent uses to drop stray page events.
  void* device = nullptr;
  platform::ModuleHandle module = nullptr;
  // Ends in a slash, so a file name can be appended directly.
  std::string folder;
  std::vector<std::string> images;
  // Atomic because the callback sets it to '1' without taking lock while RunScan polls it.
  std::atomic<char> batchEnd{'0'};
};

// The callback receives no context pointer, so it reaches the running scan through this single
// instance.
ScannerState& State() {
  static ScannerState state;
  return state;
}

std::string DoubleBackslashes(const std::string& path) {
  std::string out;
  for (char c : path) {
    out += c;
    if (c == '\\') out += '\\';
  }
  return out;
}

// Assembles the value byte by byte, so the data needs no alignment: 28 00 00 00 gives 40. The cast
// of the top byte keeps its shift out of the sign bit of an int.
uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void Put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}

// Bytes a packed bitmap occupies according to its header; 0 when the header
// is not one we read.
size_t DibSize(const uint8_t* dib) {
  const uint32_t headerSize = Le32(dib);
  const int32_t width = static_cast<int32_t>(Le32(dib + 4));
  const int32_t height = static_cast<int32_t>(Le32(dib + 8));
  const uint16_t bits = Le16(dib + 14);
  const uint32_t compression = Le32(dib + 16);
  const uint32_t clrUsed = Le32(dib + 32);
  if (headerSize < 40 || headerSize > 4096 || width <= 0 || width > 65535 || height == 0 ||
      std::abs(height) > 65535)
    return 0;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return 0;
  if (compression != 0 && compression != 3) return 0;
  // Up to 8 bits a pixel, a colour count of zero means a full palette: 256 entries, or 1024 bytes,
  // at 8 bits. Compression 3 adds three colour masks of four bytes each.
  size_t colours = bits <= 8 ? (clrUsed ? clrUsed : (1u << bits)) : clrUsed + (compression == 3 ? 3 : 0);
  if (colours > 4096) return 0;
  // Rows are padded to whole 32-bit units: 10 pixels of 8 bits are 80 bits, which round up to 3
  // units or 12 bytes.
  size_t stride = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
  return headerSize + colours * 4 + stride * static_cast<size_t>(std::abs(height));
}

// mgr must stay the first member, because OnJpegError casts libjpeg's pointer to it back to the
// whole struct.
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

// libjpeg's default error_exit ends the process. Jumping back into ConvertBmpToJpeg turns the
// error into a false return instead, and error_exit must not return to libjpeg.
void OnJpegError(j_common_ptr cinfo) { longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }

// Saves one finished page: BMP beside the JPEG, converted, then removed.
void SavePage(const uint8_t* dib) {
  // The state's lock is taken in two short spans, for the name and for the list, so it is not held
  // during the slow conversion and file writing.
  ScannerState& s = State();
  const size_t size = DibSize(dib);
  ScanBitmap bitmap;
  if (size == 0 || !DibToBitmap(dib, size, bitmap)) return;
  std::string base;
  {
    std::lock_guard<std::mutex> lock(s.lock);
    // The number of pages so far keeps names apart within one second: at time 1700000000 the third
    // page becomes 17000000002.
    base = s.folder + std::to_string(static_cast<long long>(std::time(nullptr))) +
           std::to_string(s.images.size());
  }
  const std::string bmp = base + ".bmp";
  const std::string jpeg = base + ".jpg";
  if (SaveBitmapToBmpFile(bitmap, bmp, bitmap.xPelsPerMeter, bitmap.yPelsPerMeter))
    ConvertBmpToJpeg(bmp, jpeg);
  std::remove(bmp.c_str());
  std::lock_guard<std::mutex> lock(s.lock);
  s.images.push_back(DoubleBackslashes(jpeg));
}

// Values of the browser's deviceconfig.xml for members the page left out.
bool FillScanDefaults(std::string* values[6], std::string& delBlank, JsonValue& request) {
  // The order must match the values array that RunScan passes, since the two are paired by index.
  static const char* kElements[6] = {"TWAScanName", "TWAScanDuplex", "TWAScanColorMode",
                                     "TWAScanMode", "TWAScanDPI",    "TWAScanPath"};
  const std::string path = GetModuleDir() + "/" + kBrowserDeviceConfigPath;
  TiXmlDocument doc;
  if (!doc.LoadFile(path.c_str())) {
    SetReturn(request, kScanSettingsCode, kScanSettingsUnreadableText);
    return false;
  }
  TiXmlElement* root = doc.RootElement();
  if (!root || std::strcmp(root->Value(), "Root") != 0) {
    SetReturn(request, kScanSettingsCode, kScanSettingsNoRootText);
    return false;
  }
  auto text = [&](const char* name) -> const char* {
    TiXmlElement* e = root->FirstChildElement(name);
    return e ? e->GetText() : nullptr;
  };
  for (int i = 0; i < 6; ++i) {
    std::string& v = *values[i];
    // A value the page sent takes precedence, and its element may then be missing from the file.
    // The text "null" counts as absent.
    if (!v.empty() && v != "null") continue;
    const char* t = text(kElements[i]);
    // GetText returns null for an element without text, so an empty element is refused like a
    // missing one.
    if (!t || !*t) {
      SetReturn(request, kScanSettingsCode,
                std::string("获取定制浏览器外设配置文件") + kElements[i] + "节点失败!");
      return false;
    }
    v = t;
  }
  if (delBlank.empty() || delBlank == "null") {
    // Unlike the six settings above, this one has a built-in default, so a missing element does
    // not fail the request.
    delBlank = "-2";
    if (const char* t = text("TWAScaBlankPages"); t && *t) delBlank = t;
  }
  return true;
}

void ScanFailure(JsonValue& request, const char* message) {
  SetReturnNumber(request, kScanFailedCode, message);
}

}  // namespace

// Called by the vendor library while RunScan waits. "PageEnd" saves a page, "BatchEnd" ends the
// wait, and other events are ignored. If the image cannot be fetched, the batch is marked as over
// too, so that RunScan does not wait out its full time.
void OnScanEvent(int, int, const char* event) {
  ScannerState& s = State();
  if (!event) return;
  if (std::strcmp(event, "PageEnd") != 0) {
    if (std::strcmp(event, "BatchEnd") == 0) s.batchEnd = '1';
    return;
  }
  void* device;
  platform::ModuleHandle module;
  {
    // Copies the two values and releases the lock before the vendor call and SavePage; SavePage
    // locks the same non-recursive mutex and would deadlock otherwise.
    std::lock_guard<std::mutex> lock(s.lock);
    device = s.device;
    module = s.module;
  }
  // Events outside a scan have no device to ask.
  if (!device || !module) return;
  GetImageInfo getImageInfo(module, "wt_GetImageInfo");
  if (!getImageInfo) {
    s.batchEnd = '1';
    return;
  }
  std::vector<unsigned char> record(kImageRecordSize, 0);
  std::string list = AnsiText("<设备列表></设备列表>");
  // At most 999 bytes from offset 364 reach up to 1362, so byte 1363 stays zero and ends the text
  // before the flag at 1364.
  std::memcpy(record.data() + kDeviceListOffset, list.data(), std::min<size_t>(list.size(), 999));
  record[kRecordFlagOffset] = 1;
  getImageInfo(device, record.data());
  const uint8_t* dib = nullptr;
  // Copied with memcpy because offset 260 is not a multiple of eight, so the pointer may lie
  // unaligned.
  std::memcpy(&dib, record.data() + kImageHandleOffset, sizeof dib);
  if (!dib) {
    s.batchEnd = '1';
    return;
  }
  SavePage(dib);
}

// Runs one scan from start to finish on the calling thread and writes the result into the request.
// Early exits go through finish, or through fail once the device is open, so the device and the
// library are released on each of these paths.
void RunScan(platform::ModuleHandle module, JsonValue& request) {
  WriteLog('T', "开始调用扫描仪初始化接口 ");
  std::string name = request.get("ScanName").toString();
  std::string duplex = request.get("ScanDuplex").toString();
  std::string colorMode = request.get("ScanColorMode").toString();
  std::string mode = request.get("ScanMode").toString();
  std::string dpi = request.get("ScanDPI").toString();
  std::string path = request.get("ScanPath").toString();
  std::string delBlank = request.get("ScanDelBlankPages").toString();
  (void)request.get("ScanShowUI");
  // Pointers, so that FillScanDefaults can write the defaults straight into the locals above.
  std::string* values[6] = {&name, &duplex, &colorMode, &mode, &dpi, &path};

  // The dispatcher handed its reference over: it goes when the scan is over.
  platform::SharedLibrary library = platform::SharedLibrary::Adopt(module);
  // Unloads the library, so no vendor function may be called after it; freeAll has to come first.
  auto finish = [&] {
    library.Free();
    WriteLog('T', "结束调用扫描仪扫描接口 ");
  };
  bool missing = delBlank.empty() || delBlank == "null";
  // One absent setting is enough to read the configuration file; a complete request works without
  // that file.
  for (auto* v : values) missing = missing || v->empty() || *v == "null";
  if (missing && !FillScanDefaults(values, delBlank, request)) return finish();

  // Folder names on this system are UTF-8 already; both separators are accepted.
  std::string folder = path;
  // "\data\scan" becomes "/data/scan/" after this loop and the next line.
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  if (folder.empty() || folder.back() != '/') folder += '/';
  std::error_code ec;
  // The error_code overload reports a failed check as false instead of throwing, so an unreadable
  // path is answered like a missing folder.
  if (folder.size() > kMaxScanPath || !std::filesystem::is_directory(folder, ec)) {
    SetReturn(request, kScanSettingsCode, kScanFolderMissingText);
    return finish();
  }

  InitAll initAll(module, "wt_initAll");
  FreeAll freeAll(module, "wt_freeAll");
  DeviceText configDevice(module, "wt_ConfigDevice");
  DeviceBuffer queryName(module, "wt_QueryDeviceName");
  ConfigAttribute configAttribute(module, "wt_ConfigAttribute");
  SetCallback setCallback(module, "wt_SetCallBackFunc");
  DeviceOnly startInput(module, "wt_StartInput");
  DeviceOnly startInputUI(module, "wt_StartInputUI");
  // Checked before the device is opened, so a library that lacks a function leaves nothing to free
  // but itself.
  if (!initAll || !freeAll || !configDevice || !queryName || !configAttribute || !setCallback ||
      !startInput || !startInputUI) {
    SetReturn(request, kMissingFunctionCode, kMissingFunctionText);
    return finish();
  }

  ScannerState& s = State();
  // A second scan waits here until the first has returned, which is after its device and library
  // are freed.
  std::lock_guard<std::mutex> oneScan(s.scanLock);
  void* device = initAll(0);
  if (!device) {
    ScanFailure(request, "扫描仪设备初始化失败");
    return finish();
  }
  // For failures after initAll succeeded: the device is freed while its library is still loaded,
  // then finish unloads it.
  auto fail = [&](const char* message) {
    ScanFailure(request, message);
    freeAll(device);
    finish();
  };
  if (configDevice(device, name.c_str()) == 0) return fail("加载扫描仪设备失败，请确认扫描仪名称是否正确");
  char deviceName[51] = {};
  // The name read back must be a non-empty prefix of the requested one. With "ABC" read back, "ABC
  // 01" passes, while "AB" and "XABC" fail.
  if (queryName(device, deviceName) == 0 || deviceName[0] == '\0' ||
      name.compare(0, std::strlen(deviceName), deviceName) != 0)
    return fail("加载扫描仪设备失败");
  const std::pair<const char*, const std::string*> attributes[] = {
      {"ScanDuplex", &duplex}, {"ScanColorMode", &colorMode}, {"ScanMode", &mode}, {"ScanDPI", &dpi}};
  for (const auto& [attr, value] : attributes) {
    if (configAttribute(device, attr, value->c_str()) == 0) return fail("设置扫描参数失败");
  }

  {
    // Filled before the callback is registered, since a page event needs the device, module and
    // folder at once. Resetting batchEnd matters as well: a '1' left from the previous scan would
    // end the wait immediately.
    std::lock_guard<std::mutex> lock(s.lock);
    s.device = device;
    s.module = module;
    s.folder = folder;
    s.images.clear();
    s.batchEnd = '0';
  }
  setCallback(device, &OnScanEvent);
  if (!delBlank.empty() && delBlank != "null") configAttribute(device, "ScanDelBlankPages", delBlank.c_str());
  startInput(device);
  // Each round is split into 60 sleeps of 50 ms, and both loops test the flag, so the end of a
  // batch is noticed within about 50 ms.
  for (int i = 0; i < kWaitRounds && s.batchEnd == '0'; ++i) {
    // Checked often, answered as soon as the batch is over.
    for (auto waited = std::chrono::milliseconds(0); waited < kWaitStep && s.batchEnd == '0';
         waited += std::chrono::milliseconds(50))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  std::string list;
  {
    // Clearing device and module under the lock makes later page events return early in
    // OnScanEvent, and this happens before the device is freed.
    std::lock_guard<std::mutex> lock(s.lock);
    // Each path is followed by a semicolon, as in "a.jpg;b.jpg;"; a batch without pages gives an
    // empty list.
    for (const auto& image : s.images) list += image + ";";
    s.images.clear();
    s.device = nullptr;
    s.module = nullptr;
    s.folder.clear();
  }
  SetText(request, "ImageList", list);
  SetReturn(request, "0", "扫描成功");
  freeAll(device);
  finish();
}

// Opens the library's device handle just for the query. It uses neither ScannerState nor scanLock,
// so it does not wait for a running scan.
void ListScanners(platform::ModuleHandle module, JsonValue& request) {
  platform::SharedLibrary library = platform::SharedLibrary::Adopt(module);
  WriteLog('T', "开始调用获取扫描仪设备列表接口 ");
  InitAll initAll(module, "wt_initAll");
  FreeAll freeAll(module, "wt_freeAll");
  DeviceBuffer queryList(module, "wt_QueryDeviceList");
  if (!initAll || !freeAll || !queryList) {
    SetReturn(request, kMissingFunctionCode, kMissingFunctionText);
  } else if (void* device = initAll(0); !device) {
    ScanFailure(request, "扫描仪设备初始化失败");
  } else {
    char list[1026] = {};
    if (queryList(device, list) != 0) {
      SetText(request, "DeviceList", list);
      SetReturn(request, "0", "扫描成功");
    } else {
      ScanFailure(request, "获取扫描仪设备列表失败");
    }
    // device, declared in the condition above, is still in scope here and non-null; it is freed
    // before the library is unloaded.
    freeAll(device);
  }
  library.Free();
  WriteLog('T', "结束调用获取扫描仪设备列表接口 ");
}

// Unpacks a packed bitmap into rows of blue, green and red bytes, top row first and without
// padding, whatever the depth and row order of the source. Returns false when the header is not
// accepted or the data is shorter than the header demands.
bool DibToBitmap(const uint8_t* dib, size_t size, ScanBitmap& out) {
  // The length test must come first, because DibSize reads header fields up to byte 35.
  if (!dib || size < 40 || DibSize(dib) == 0 || DibSize(dib) > size) return false;
  const uint32_t headerSize = Le32(dib);
  const int32_t width = static_cast<int32_t>(Le32(dib + 4));
  const int32_t rawHeight = static_cast<int32_t>(Le32(dib + 8));
  const uint16_t bits = Le16(dib + 14);
  const uint32_t compression = Le32(dib + 16);
  const uint32_t clrUsed = Le32(dib + 32);
  // A negative height means that the top row is stored first.
  const bool topDown = rawHeight < 0;
  const int height = std::abs(rawHeight);
  out.width = width;
  out.height = height;
  out.xPelsPerMeter = static_cast<int32_t>(Le32(dib + 24));
  out.yPelsPerMeter = static_cast<int32_t>(Le32(dib + 28));

  const uint8_t* table = dib + headerSize;
  size_t colours = bits <= 8 ? (clrUsed ? clrUsed : (1u << bits)) : clrUsed + (compression == 3 ? 3 : 0);
  // Default layout of 16-bit pixels, five bits a channel; 32-bit pixels get eight bits a channel
  // on the next line.
  uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
  if (bits == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  if (compression == 3) {
    for (int i = 0; i < 3; ++i) masks[i] = Le32(table + 4 * (clrUsed + i));
  }
  const uint8_t* pixels = table + colours * 4;
  const size_t stride = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;

  // Moves the masked bits down and scales them to 0..255. With mask 0x7C00 the shift is 10 and the
  // maximum 31, so a channel value of 16 becomes 16 * 255 / 31 = 131. An empty mask would make the
  // bit count undefined and gives 0 instead.
  auto channel = [](uint32_t v, uint32_t mask) -> uint8_t {
    if (!mask) return 0;
    int shift = __builtin_ctz(mask);
    uint32_t max = mask >> shift;
    return static_cast<uint8_t>(((v & mask) >> shift) * 255 / max);
  };
  out.bgr.assign(static_cast<size_t>(width) * height * 3, 0);
  for (int y = 0; y < height; ++y) {
    // In a bottom-up bitmap of 100 rows, output row 0 comes from stored row 99.
    const uint8_t* row = pixels + stride * static_cast<size_t>(topDown ? y : height - 1 - y);
    uint8_t* dst = out.bgr.data() + static_cast<size_t>(y) * width * 3;
    for (int x = 0; x < width; ++x) {
      uint8_t b = 0, g = 0, r = 0;
      if (bits <= 8) {
        size_t bitPos = static_cast<size_t>(x) * bits;
        // The leftmost pixel sits in the highest bits. At 4 bits, pixel 3 starts at bit 12, so it
        // is the low half of byte 1.
        unsigned index = (row[bitPos / 8] >> (8 - bits - bitPos % 8)) & ((1u << bits) - 1);
        // An index beyond the palette leaves the pixel black instead of reading past the table.
        if (index < colours) {
          b = table[4 * index];
          g = table[4 * index + 1];
          r = table[4 * index + 2];
        }
      } else if (bits == 24) {
        b = row[3 * x];
        g = row[3 * x + 1];
        r = row[3 * x + 2];
      } else {
        uint32_t v = bits == 16 ? Le16(row + 2 * x) : Le32(row + 4 * x);
        r = channel(v, masks[0]);
        g = channel(v, masks[1]);
        b = channel(v, masks[2]);
      }
      dst[3 * x] = b;
      dst[3 * x + 1] = g;
      dst[3 * x + 2] = r;
    }
  }
  return true;
}

// Builds the file in memory and writes it at once as an uncompressed 24-bit BMP. Resolutions are
// in pixels per metre, the unit of the header fields. False means that the file could not be
// opened or written.
bool SaveBitmapToBmpFile(const ScanBitmap& bitmap, const std::string& path, int xRes, int yRes) {
  const int depth = 24;
  // Five pixels take 15 bytes and are padded to a row of 16.
  const size_t rowSize = ((static_cast<size_t>(bitmap.width) * depth + 31) / 32) * 4;
  const size_t bitsSize = rowSize * static_cast<size_t>(bitmap.height);
  std::vector<uint8_t> file;
  file.reserve(54 + bitsSize);
  file.push_back('B');
  file.push_back('M');
  // 54 is the 14-byte file header plus the 40-byte info header, and is also the offset of the
  // pixels.
  Put32(file, static_cast<uint32_t>(bitsSize + 54));
  Put16(file, 0);
  Put16(file, 0);
  Put32(file, 54);
  Put32(file, 40);
  Put32(file, static_cast<uint32_t>(bitmap.width));
  // The positive height declares bottom-up rows, which the loop below has to match.
  Put32(file, static_cast<uint32_t>(bitmap.height));
  Put16(file, 1);
  Put16(file, depth);
  Put32(file, 0);
  Put32(file, 0);
  Put32(file, static_cast<uint32_t>(xRes));
  Put32(file, static_cast<uint32_t>(yRes));
  Put32(file, 0);
  Put32(file, 0);
  for (int y = bitmap.height - 1; y >= 0; --y) {  // bottom-up
    const uint8_t* src = bitmap.bgr.data() + static_cast<size_t>(y) * bitmap.width * 3;
    file.insert(file.end(), src, src + static_cast<size_t>(bitmap.width) * 3);
    file.insert(file.end(), rowSize - static_cast<size_t>(bitmap.width) * 3, 0);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return static_cast<bool>(out);
}

// Accepts just the kind of file that SaveBitmapToBmpFile writes: 24 bits a pixel with a positive
// height. A libjpeg error removes the partial JPEG and returns false.
bool ConvertBmpToJpeg(const std::string& bmpPath, const std::string& jpegPath) {
  std::ifstream in(bmpPath, std::ios::binary);
  std::vector<uint8_t> bmp((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bmp.size() < 54 || bmp[0] != 'B' || bmp[1] != 'M' || Le16(bmp.data() + 28) != 24) return false;
  const uint32_t offset = Le32(bmp.data() + 10);
  const int width = static_cast<int32_t>(Le32(bmp.data() + 18));
  const int height = static_cast<int32_t>(Le32(bmp.data() + 22));
  const int xppm = static_cast<int32_t>(Le32(bmp.data() + 38));
  const int yppm = static_cast<int32_t>(Le32(bmp.data() + 42));
  const size_t rowSize = ((static_cast<size_t>(width) * 24 + 31) / 32) * 4;
  // Ensures that the last row lies inside the data read, so the row pointers below stay in the
  // buffer even if the file was cut short.
  if (width <= 0 || height <= 0 || offset + rowSize * height > bmp.size()) return false;

  FILE* f = std::fopen(jpegPath.c_str(), "wb");
  if (!f) return false;
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnJpegError;
  // Constructed before setjmp, so a jump back does not skip its destructor.
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * 3);
  // Must be set before the first libjpeg call that can fail; an error in one of them continues
  // here with a non-zero result.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::fclose(f);
    std::remove(jpegPath.c_str());
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  cinfo.density_unit = 1;  // dots per inch
  // An inch is 0.0254 m, so 11811 pixels per metre round to 300 dots per inch.
  cinfo.X_density = static_cast<UINT16>(std::lround(xppm * 0.0254));
  cinfo.Y_density = static_cast<UINT16>(std::lround(yppm * 0.0254));
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // The BMP stores its bottom row first while JPEG wants the top row first, so rows are taken
    // from the end.
    const uint8_t* src = bmp.data() + offset + rowSize * (height - 1 - cinfo.next_scanline);
    for (int x = 0; x < width; ++x) {
      // Swaps blue and red, because the BMP holds BGR and the compressor was told RGB.
      rgb[3 * x] = src[3 * x + 2];
      rgb[3 * x + 1] = src[3 * x + 1];
      rgb[3 * x + 2] = src[3 * x];
    }
    JSAMPROW row = rgb.data();
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  // Must precede fclose, as it writes the remaining data to the file.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(f);
  return true;
}

namespace {

void Invoke_Scan(ModuleHandle module, JsonValue& request, CDeviceConfig&, const std::string&) {
  RunScan(module, request);
}
void Invoke_ListScanners(ModuleHandle module, JsonValue& request, CDeviceConfig&, const std::string&) {
  ListScanners(module, request);
}

}  // namespace

const std::vector<MethodSpec>& ScannerMethods() {
  // Both handlers adopt the module and free it themselves, and the lifetime given here has to
  // agree with that.
  static const std::vector<MethodSpec> specs = {
      DeviceMethod(180010, &Invoke_Scan).Lifetime(LibraryLifetime::kFreedByHandler),
      DeviceMethod(180030, &Invoke_ListScanners).Lifetime(LibraryLifetime::kFreedByHandler),
  };
  return specs;
}
