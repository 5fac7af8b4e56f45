// The `Kc` exports of captures, watermarks, upload, picture tools, scan sizes and camera
// controls: each checks its camera index and calls one operation.
#include <cstdlib>
#include <cstring>
#include <thread>

#include "camera/core/capture.h"
#include "camera/core/capturekit.h"
#include "camera/core/device_list.h"
#include "camera/core/kc_codes.h"
#include "camera/core/kc_export.h"
#include "camera/core/message_box.h"
#include "camera/core/picture_tools.h"
#include "camera/core/property_frame.h"
#include "camera/core/sample_grabber.h"
#include "camera/core/upload.h"
#include "camera/core/watermark.h"
#include "platform/clock.h"
#include "platform/temp_folder.h"

using namespace capturekit;

namespace {

std::string Text(const char* s) { return s ? s : ""; }

// The texts the library hands back, each valid until the call that refills it.
std::string& Base64Reply() {
  static std::string text;
  return text;
}
std::string& ReplyText() {  // the HTTP exports and the barcode share it
  static std::string text;
  return text;
}
std::string& ScanSizeName() {
  static std::string text;
  return text;
}

// A capture file in the temporary folder named by the local time.
std::string UploadCaptureName() {
  platform::LocalTime t = platform::NowLocal();
  char name[64];
  std::snprintf(name, sizeof name, kUploadNameFormat, t.year, t.month, t.day, t.hour, t.minute, t.second);
  return platform::ProcessTempDirectory() + name;
}

KcByte FtpUpload(const std::string& path, const std::string& file_name, const char* url, const char* user,
                 const char* password, int port) {
  std::string host, folder;
  SplitFtpUrl(Text(url), host, folder);
  FtpClient client;
  if (!client.Connect(host, Text(user), Text(password), port)) return 0;
  bool ok = client.PutFile(path, folder + "/" + file_name);
  client.Disconnect();
  return ok ? 1 : 0;
}

void ReadControl(int index, platform::CameraControl control, KcByte* autoMode, int32_t* max, int32_t* min,
                 int32_t* value) {
  CCamera* c = CameraAt(index);
  platform::CameraControlState s;
  if (!c || !c->GetControl(control, s)) return;
  if (max) *max = s.maximum;
  if (min) *min = s.minimum;
  if (value) *value = s.value;
  if (autoMode) *autoMode = s.automatic ? 1 : 0;
}

}  // namespace

extern "C" {

// --- Capture to file ---

int KcCapture(int index, const char* path) {
  return KcGuarded(__func__, 0, [&]() -> int {
    if (CCamera* c = CameraAt(index)) CaptureToFile(*c, Text(path));
    return 0;
  });
}

int KcExtrCapture(int index, const char* path) {
  return KcGuarded(__func__, 0, [&]() -> int {
    CCamera* c = CameraAt(index);
    if (c && CaptureToFile(*c, Text(path)) == 1) MakeWhiteTransparent(Text(path));
    return 0;
  });
}

int KcClipCapture(int index, int left, int top, int width, int height, const char* path) {
  return KcGuarded(__func__, 0, [&]() -> int {
    if (CCamera* c = CameraAt(index)) ClipCapture(*c, left, top, width, height, Text(path));
    return 0;
  });
}

void KcCaptureMRZ(int index, const char* path) {
  KcGuarded(__func__, [&] {
    // Only a file this capture wrote is cut: never a file that happened to lie at the path.
    CCamera* c = CameraAt(index);
    if (c && CaptureToFile(*c, Text(path)) == 1) KeepBottomRows(Text(path), kMrzRows);
  });
}

const char* KcCaptureBase64(int index) {
  return KcGuarded(__func__, kEmptyText, [&]() -> const char* {
    CCamera* c = CameraAt(index);
    Base64Reply() = c ? CaptureBase64(*c) : std::string();
    return Base64Reply().c_str();
  });
}

void KcStillCapture(int index, const char* path) {
  KcGuarded(__func__, [&] {
    CCamera* c = CameraAt(index);
    if (!c) return;
    c->still().SetStillPath(Text(path));
    c->RequestStill();
  });
}

void KcSetStillCapFinishCB(int index, StillCapFinishCB cb) {
  KcGuarded(__func__, [&] {
    if (CCamera* c = CameraAt(index)) c->still().SetStillCapFinishCB(cb);
  });
}

int KcSetDPI(int index, int dpi) {
  return KcGuarded(__func__, 0, [&]() -> int {
    if (CCamera* c = CameraAt(index)) c->SetDpi(dpi);
    return 0;
  });
}

int KcSetThresMode(int index, int mode) {
  return KcGuarded(__func__, 0, [&]() -> int {
    if (auto* g = GrabberAt(index); g && (mode == 0 || mode == 1)) g->SetThresholdMode(mode);
    return 0;
  });
}

int KcSetThresVal(int index, int value) {
  return KcGuarded(__func__, 0, [&]() -> int {
    if (auto* g = GrabberAt(index)) g->SetThresholdValue(value);
    return 0;
  });
}

int KcSetPDFMode(int index, int mode) {
  return KcGuarded(__func__, 0, [&]() -> int {
    if (CCamera* c = CameraAt(index)) c->SetPdfMode(mode);
    return 0;
  });
}

void KcDelBackColor(int index, KcBool on) {
  KcGuarded(__func__, [&] {
    if (CCamera* c = CameraAt(index)) c->SetBackgroundRemoval(on != 0);
  });
}

void KcEnableIDCardCorrect(int index, KcBool on) {
  KcGuarded(__func__, [&] {
    if (CCamera* c = CameraAt(index)) c->SetIdCardCorrection(on != 0);
  });
}

void KcSetA4CorrectMode(int index, int mode) {
  KcGuarded(__func__, [&] {
    if (CCamera* c = CameraAt(index)) c->SetA4CorrectMode(mode);
  });
}

int KcGrabImage(int index) {
  return KcGuarded(__func__, 0, [&]() -> int { return CameraAt(index) ? 1 : 0; });
}

// --- Watermarks ---

int KcAddWaterMark(int index, int kind, const WatermarkInfo* info) {
  return KcGuarded(__func__, 0, [&]() -> int {
    auto* g = GrabberAt(index);
    if (!g || !info) return 0;
    WatermarkItem item{kind, *info};
    if (kind == 4) {
      std::string name = QrTemporaryName();
      std::memset(item.info.picturePath, 0, sizeof item.info.picturePath);
      std::strncpy(item.info.picturePath, name.c_str(), sizeof item.info.picturePath - 1);
    }
    std::lock_guard<std::recursive_mutex> lock(OverlayLock());
    g->watermarks().push_back(item);
    return 0;
  });
}

int KcGetWatermarkCount(int index) {
  return KcGuarded(__func__, 0, [&]() -> int {
    auto* g = GrabberAt(index);
    if (!g) return 0;
    std::lock_guard<std::recursive_mutex> lock(OverlayLock());
    return static_cast<int>(g->watermarks().size());
  });
}

WatermarkInfo* KcGetWatermarkInfo(int index, int i) {
  return KcGuarded(__func__, nullptr, [&]() -> WatermarkInfo* {
    auto* g = GrabberAt(index);
    if (!g) return nullptr;
    std::lock_guard<std::recursive_mutex> lock(OverlayLock());
    if (i < 0 || i >= static_cast<int>(g->watermarks().size())) return nullptr;
    // malloc, so the host releases it with free().
    auto* copy = static_cast<WatermarkInfo*>(std::malloc(sizeof(WatermarkInfo)));
    if (copy) std::memcpy(copy, &g->watermarks()[i].info, sizeof(WatermarkInfo));
    return copy;
  });
}

void KcSetWatermark(int index, int i, const WatermarkInfo* info) {
  KcGuarded(__func__, [&] {
    auto* g = GrabberAt(index);
    if (!g || !info) return;
    std::lock_guard<std::recursive_mutex> lock(OverlayLock());
    if (i >= 0 && i < static_cast<int>(g->watermarks().size())) g->watermarks()[i].info = *info;
  });
}

int KcDeleteWatermarkItem(int index, int i) {
  return KcGuarded(__func__, 0, [&]() -> int {
    auto* g = GrabberAt(index);
    if (!g) return 0;
    std::lock_guard<std::recursive_mutex> lock(OverlayLock());
    auto& list = g->watermarks();
    if (i >= 0 && i < static_cast<int>(list.size())) list.erase(list.begin() + i);
    return 0;
  });
}

int KcClearWatermark(int index) {
  return KcGuarded(__func__, 0, [&]() -> int {
    auto* g = GrabberAt(index);
    if (!g) return 0;
    std::lock_guard<std::recursive_mutex> lock(OverlayLock());
    g->watermarks().clear();
    return 0;
  });
}

// --- Upload and Base64 ---

const char* KcCapture2HttpServer(int index, const char* url) {
  return KcGuarded(__func__, kEmptyText, [&]() -> const char* {
    std::string target = Text(url);
    auto scheme = target.find("http://", 1);
    if (scheme != std::string::npos) target = target.substr(scheme);
    std::string path = UploadCaptureName();
    CCamera* c = CameraAt(index);
    if (c) CaptureToFile(*c, path);
    ReplyText() = HttpUploadPicture(path, target, true);  // the library's own capture file
    return ReplyText().c_str();
  });
}

const char* KcUpload2HttpServer(const char* path, const char* url) {
  return KcGuarded(__func__, kEmptyText, [&]() -> const char* {
    // The caller's file stays where it is.
    ReplyText() = HttpUploadPicture(Text(path), Text(url), false);
    return ReplyText().c_str();
  });
}

KcByte KcCapture2FTPServer(int index, const char* url, const char* user, const char* password, int port) {
  return KcGuarded(__func__, 0, [&]() -> KcByte {
    CCamera* c = CameraAt(index);
    if (!c) return 0;
    std::string path = UploadCaptureName();
    CaptureToFile(*c, path);
    return FtpUpload(path, FileNameOf(path), url, user, password, port);
  });
}

KcByte KcUpload2FTPServer(const char* path, const char* url, const char* user, const char* password, int port) {
  return KcGuarded(__func__, 0, [&]() -> KcByte {
    if (!DeviceAt(0)) return 0;
    std::string local = Text(path);
    auto cut = local.find_last_of("\\/");
    std::string name = cut != std::string::npos && cut >= 4 ? local.substr(cut + 1) : "";
    return FtpUpload(local, name, url, user, password, port);
  });
}

int KcUploadFtpFile(const char* localPath, KcBool createFolders, const char* remotePath, const char* server,
                    const char* user, const char* password) {
  return KcGuarded(__func__, kFtpUploadFailed, [&]() -> int {
    if (!DeviceAt(0)) return kFtpUploaded;
    std::string host = Text(server);
    int port = 21;
    auto colon = host.find(':', 1);
    if (colon != std::string::npos) {
      port = std::atoi(host.c_str() + colon + 1);
      host = host.substr(0, colon);
    }
    FtpClient client;
    if (!client.Connect(host, Text(user), Text(password), port)) return kFtpNoConnection;
    int result = createFolders
                     ? client.PutFileWithFolders(Text(localPath), Text(remotePath))
                     : (client.PutFile(Text(localPath), Text(remotePath)) ? kFtpUploaded : kFtpUploadFailed);
    client.Disconnect();
    return result;
  });
}

const char* KcConvert2Base64(const char* path) {
  return KcGuarded(__func__, kEmptyText, [&]() -> const char* {
    Base64Reply() = path ? FileToBase64(path) : std::string();
    return Base64Reply().c_str();
  });
}

// --- Barcode, mixing, scan sizes, camera controls ---

const char* KcReadBarcode(int index) {
  return KcGuarded(__func__, kEmptyText, [&]() -> const char* {
    // The region is prepared for a decoder; none is built in, so the answer is empty.
    if (auto* g = GrabberAt(index)) {
      cv::Mat picture = g->CopyFrame();
      if (!picture.empty()) {
        KcRect s = g->SelectionInPicture(picture.cols, picture.rows);
        if (s.right > s.left && s.bottom > s.top) BarcodeRegion(picture, s.left, s.top, s.right, s.bottom);
      }
    }
    ReplyText().clear();
    return ReplyText().c_str();
  });
}

int KcImagesMix(const char* paths, int mode, int perColumn, int perRow, int gap, const char* outPath) {
  return KcGuarded(__func__, 0, [&]() -> int {
    ImagesMix(Text(paths), mode, perColumn, perRow, gap, Text(outPath));
    return 0;
  });
}

int KcCombineMainSub(const char* mainPath, const char* subPath, const char* outPath) {
  return KcGuarded(__func__, 0, [&]() -> int {
    CombineMainSub(Text(mainPath), Text(subPath), Text(outPath));
    return 0;
  });
}

void KcResample(const char* path) {
  KcGuarded(__func__, [&] { Resample(Text(path)); });
}

int KcGetScanSizeCount(int index) {
  return KcGuarded(__func__, 0, [&]() -> int {
    auto* g = GrabberAt(index);
    return g ? static_cast<int>(g->scan_sizes().size()) : 0;
  });
}

KcBool KcAddCustomScanSize(int index, const char* name, float left, float top, float right, float bottom) {
  return KcGuarded(__func__, 1, [&]() -> KcBool {
    auto* g = GrabberAt(index);
    if (!g) return 1;
    std::string n = Text(name);
    auto& list = g->scan_sizes();
    for (const auto& s : list)
      if (s.name == n) return 1;
    list.push_back(ScanSize{n, left, top, right, bottom});
    return 1;
  });
}

const char* KcGetScanSizeName(int index, int i) {
  return KcGuarded(__func__, kEmptyText, [&]() -> const char* {
    auto* g = GrabberAt(index);
    ScanSizeName().clear();
    if (g && i >= 0 && i < static_cast<int>(g->scan_sizes().size())) ScanSizeName() = g->scan_sizes()[i].name;
    return ScanSizeName().c_str();
  });
}

KcBool KcSetScanSize(int index, int i) {
  return KcGuarded(__func__, 1, [&]() -> KcBool {
    if (auto* g = GrabberAt(index)) g->SelectScanSize(i);
    return 1;
  });
}

void KcSetExposure(int index, KcBool autoMode, int32_t value) {
  KcGuarded(__func__, [&] {
    if (CCamera* c = CameraAt(index)) c->SetControl(platform::CameraControl::Exposure, autoMode != 0, value);
  });
}

void KcGetExposure(int index, KcByte* autoMode, int32_t* max, int32_t* min, int32_t* value) {
  KcGuarded(__func__,
            [&] { ReadControl(index, platform::CameraControl::Exposure, autoMode, max, min, value); });
}

void KcSetBrightness(int index, KcBool autoMode, int32_t value) {
  KcGuarded(__func__, [&] {
    if (CCamera* c = CameraAt(index))
      c->SetControl(platform::CameraControl::Brightness, autoMode != 0, value);
  });
}

void KcGetBrightness(int index, KcByte* autoMode, int32_t* max, int32_t* min, int32_t* value) {
  KcGuarded(__func__,
            [&] { ReadControl(index, platform::CameraControl::Brightness, autoMode, max, min, value); });
}

void KcShowVideoProperty(int index) {
  KcGuarded(__func__, [&] {
    if (CCamera* c = CameraAt(index)) StartPropertyThread(c, c->is_open(), c->DeviceNode(), c->window());
  });
}

}  // extern "C"
