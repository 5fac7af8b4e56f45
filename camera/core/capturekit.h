#pragma once
// capturekit: the document-camera core library. Hosts load it (libcapturekit.so) and drive
// cameras through these plain C functions; a camera is addressed by its index in the library's
// device list. A "window" is a window handle of the host: here a window surface made with
// platform/window/window_surface.h. Texts handed back stay owned by the library (valid until the
// call that refills them); texts are in the ANSI code page (GBK).
//
// The interface is one table of `Kc` functions, grouped below by feature; every group keeps the
// same frame (index first, a neutral result for a bad index).
#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define KC_API __declspec(dllexport)
#else
#define KC_API __attribute__((visibility("default")))
#endif

extern "C" {

typedef int KcBool;              // 0 or 1, four bytes
typedef unsigned char KcByte;
typedef void* KcWindow;          // a window handle of the host

// A rectangle in window client coordinates, four 32-bit edges.
typedef struct KcRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} KcRect;

// Callbacks of the host. ArrivalCB, AutoCapCB and StillCapFinishCB run on a streaming thread of
// the library and must return quickly without closing that camera.
typedef void (*ArrivalCB)(void);
typedef void (*AutoCapCB)(const char* path);
typedef void (*StillCapFinishCB)(char* path);
typedef void (*ZoomCB)(float ratio);

// --- Devices --------------------------------------------------------------------------------
KC_API int KcInit(void);
KC_API int KcUninit(void);
KC_API int KcReload(void);
KC_API int KcGetCameraCount(void);
KC_API KcBool KcIsDevChange(void);
KC_API const char* KcGetDevName(int index);
KC_API int KcGetCameraIndex(const char* vid, const char* pid);
// The vendor-id text (named PID for the hosts that already call it so).
KC_API const char* KcGetCameraPID(int index);
// The product-id text.
KC_API const char* KcGetCameraVID(int index);
KC_API int KcGetDeviceID(int index);
KC_API int KcGetDeviceIndex(int id);

// --- Opening and the capture graph ------------------------------------------------------------
// 0 opened; -1 null window; -2 no video device; -3 the camera cannot be made; -4 its stream
// cannot be built; -5 it does not run; -6 bad index.
KC_API int KcOpenCamera(int index, KcWindow window);
KC_API int KcCloseCamera(int index);
KC_API int KcGetResCount(int index);
KC_API int KcGetResCountEx(int index);
KC_API int KcGetResWidth(int index, int i);
KC_API int KcGetResHeight(int index, int i);
KC_API int KcSetResolution(int index, int i);
KC_API int KcSetDefaultResolution(int index, int i);
KC_API int KcSetDefaultResWH(int index, int width, int height);
KC_API void KcSetColorSpace(int index, int space);
KC_API void KcSetDefaultColorSpace(int index, int space);
KC_API int KcSetDevColor(int index, int mode);
KC_API void KcSetJpgQuality(int index, int quality);
KC_API void KcSetCaptureMode(int index, int mode);
KC_API int KcSetRotateEx(int index, int code);
KC_API int KcEnableAutoRotate(int index, KcBool on);

// --- Frames -------------------------------------------------------------------------------------
KC_API void KcSetArrivalCB(int index, ArrivalCB cb);
KC_API void KcSetAutoCap(int index, KcBool on);
KC_API void KcSetAutoCapCB(int index, AutoCapCB cb);
KC_API void KcSetFaceDetect(int index, KcBool on);
// The last frame: bottom-up rows of 24-bit blue-green-red pixels, width x 3 bytes a row; null
// before the first frame. Valid until the next KcGetBuffer of that camera or its close.
KC_API const KcByte* KcGetBuffer(int index, int* width, int* height);
// Copies the painted preview picture (preview width x height x 3 bytes, bottom-up) and 40
// further bytes into dst.
KC_API void KcGetPreviewBuffer(int index, void* dst);

// --- Preview window -----------------------------------------------------------------------------
KC_API int KcOnLMousePress(KcWindow window, int x, int y);
KC_API int KcOnLMouseRelease(KcWindow window);
KC_API int KcOnRMousePress(KcWindow window);
KC_API int KcOnMouseMoving(KcWindow window, int x, int y);
KC_API int KcOnWheel(KcWindow window, int delta);
KC_API void KcRotateLeft(int index);
KC_API void KcRotateRight(int index);
KC_API int KcSetRotate(int index, int r);
KC_API int KcGetRotateAngle(void);
KC_API int KcSetVisible(int index, KcBool visible);
KC_API int KcSetWelcome(int index, const char* text);
KC_API void KcSetWelcomeBK(int index, KcByte r, KcByte g, KcByte b);
KC_API int KcSetMouseMode(int index, int mode);
KC_API void KcSetShowMode(int index, int mode);
KC_API void KcSetHFlip(int index, KcBool on);
KC_API void KcSetVFlip(int index, KcBool on);
KC_API void KcResetVideo(int index);
KC_API void KcUpdateVideo(int index);
KC_API void KcZoomIn(int index);
KC_API void KcZoomOut(int index);
KC_API void KcZoom(int index, float ratio);
KC_API float KcGetMinZoomRatio(int index);
KC_API float KcGetMaxZoomRatio(int index);
KC_API float KcGetZoomRate(int index);
KC_API void KcSetZoomCB(int index, ZoomCB cb);
KC_API void KcSetShowZoomRate(int index, KcBool on);
KC_API KcRect KcGetRect(int index);
KC_API void KcSetupMask(int index, int left, int top, int right, int bottom);
KC_API void KcDisableMask(int index);
KC_API KcBool KcDisplaySubImage(int index, int x, int y, int width, int height);
KC_API int KcOpenSubCamera(int subIndex, int mainIndex);
KC_API void KcCloseSubCamera(int subIndex);
KC_API void KcSetSubCameraPos(int subIndex, float left, float top, float right, float bottom);

// --- Capture to file ---------------------------------------------------------------------------
// The format follows the path's extension: bmp, png, tif/tiff, jp2, JPC, pgx, pnm, tga, ras, pdf
// (a page kept in the temporary folder), anything else JPEG.
KC_API int KcCapture(int index, const char* path);
// As KcCapture, then saved again as PNG at the same path with pure white made transparent.
KC_API int KcExtrCapture(int index, const char* path);
KC_API int KcClipCapture(int index, int left, int top, int width, int height, const char* path);
// As KcCapture, then cut to the bottom 200 rows (the machine-readable zone of a passport).
KC_API void KcCaptureMRZ(int index, const char* path);
// The processed picture as JPEG (the camera's quality) in Base64; empty without a frame.
KC_API const char* KcCaptureBase64(int index);
KC_API void KcStillCapture(int index, const char* path);
KC_API void KcSetStillCapFinishCB(int index, StillCapFinishCB cb);
KC_API int KcSetDPI(int index, int dpi);
KC_API int KcSetThresMode(int index, int mode);
KC_API int KcSetThresVal(int index, int value);
KC_API int KcSetPDFMode(int index, int mode);
KC_API void KcDelBackColor(int index, KcBool on);
KC_API void KcEnableIDCardCorrect(int index, KcBool on);
KC_API void KcSetA4CorrectMode(int index, int mode);
KC_API int KcGrabImage(int index);

// --- Watermarks ---------------------------------------------------------------------------------
// Kinds: 0 date and time, 1 picture counter, 2 fixed text, 3 picture file, 4 QR picture.
#pragma pack(push, 1)
typedef struct WatermarkInfo {
  char text[300];          // ANSI code page, zero-terminated
  char fontFace[100];
  int32_t size;            // font height in pixels
  uint8_t red, green, blue;
  uint8_t opacity;         // 255 opaque, 0 invisible (PNG pictures use their own alpha)
  int32_t angle;           // degrees
  char picturePath[260];
  int32_t positionMode;    // 0 absolute (x, y), 1 anchored
  int32_t anchor;          // 0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left, 4 centre
  int32_t x;
  int32_t y;
  uint8_t reserved[8];
} WatermarkInfo;
#pragma pack(pop)

KC_API int KcAddWaterMark(int index, int kind, const WatermarkInfo* info);
KC_API int KcGetWatermarkCount(int index);
// A copy the host releases with free(); null for a bad index or item.
KC_API WatermarkInfo* KcGetWatermarkInfo(int index, int i);
KC_API void KcSetWatermark(int index, int i, const WatermarkInfo* info);
KC_API int KcDeleteWatermarkItem(int index, int i);
KC_API int KcClearWatermark(int index);

// --- Upload and Base64 --------------------------------------------------------------------------
// The server's reply text; empty when nothing was posted.
KC_API const char* KcCapture2HttpServer(int index, const char* url);
KC_API const char* KcUpload2HttpServer(const char* path, const char* url);
KC_API KcByte KcCapture2FTPServer(int index, const char* url, const char* user, const char* password, int port);
KC_API KcByte KcUpload2FTPServer(const char* path, const char* url, const char* user, const char* password, int port);
// 0 uploaded; -1 no connection; 1 upload failed; 2 upload with folder creation failed.
KC_API int KcUploadFtpFile(const char* localPath, KcBool createFolders, const char* remotePath, const char* server,
                           const char* user, const char* password);
KC_API const char* KcConvert2Base64(const char* path);

// --- Barcode, picture mixing, scan sizes, camera controls ---------------------------------------
KC_API const char* KcReadBarcode(int index);
// paths: each followed by ';'. mode 0 rows of perRow pictures, 1 columns of perColumn.
KC_API int KcImagesMix(const char* paths, int mode, int perColumn, int perRow, int gap, const char* outPath);
KC_API int KcCombineMainSub(const char* mainPath, const char* subPath, const char* outPath);
KC_API void KcResample(const char* path);
KC_API int KcGetScanSizeCount(int index);
KC_API KcBool KcAddCustomScanSize(int index, const char* name, float left, float top, float right, float bottom);
KC_API const char* KcGetScanSizeName(int index, int i);
KC_API KcBool KcSetScanSize(int index, int i);
KC_API void KcSetExposure(int index, KcBool autoMode, int32_t value);
KC_API void KcGetExposure(int index, KcByte* autoMode, int32_t* max, int32_t* min, int32_t* value);
KC_API void KcSetBrightness(int index, KcBool autoMode, int32_t value);
KC_API void KcGetBrightness(int index, KcByte* autoMode, int32_t* max, int32_t* min, int32_t* value);
KC_API void KcShowVideoProperty(int index);

// --- Identity cards -----------------------------------------------------------------------------
// Reads the card on the reader (sdtapi.dll and WltRS.dll in the library's folder), waiting at most
// 2000 ms; false when no card was read in time or a previous read still runs. A failed read clears
// the card's texts. Each getter returns a copy of its own, valid until its next call.
KC_API KcBool KcReadIDCard(void);
KC_API const char* KcGetIDName(void);
KC_API const char* KcGetIDEName(void);
KC_API const char* KcGetIDSex(void);
KC_API const char* KcGetIDNation(void);
KC_API const char* KcGetIDBirthYear(void);
KC_API const char* KcGetIDBirthMonth(void);
KC_API const char* KcGetIDBirthDay(void);
KC_API const char* KcGetIDBirthFull(void);
KC_API const char* KcGetIDNum(void);
KC_API const char* KcGetIDAddress(void);
KC_API const char* KcGetIDDepart(void);
KC_API const char* KcGetIDTermDay(void);
// -1 none (or a failed read), 0 resident card, 1 foreign card.
KC_API int KcGetIDType(void);
// The card photo as "zp.jpg" (quality 60) beside the decoded "zp.bmp"; its path, or empty.
KC_API const char* KcGetIDHeadImagePath(void);
KC_API const char* KcGetIDHeadImageBase64(void);
// The composed card picture (front above, back below) in the temporary folder: its path, or the
// Base64 text of the whole, the front half or the back half.
KC_API const char* KcMakeIDCard(void);
KC_API const char* KcMakeIDCardBase64(void);
KC_API const char* KcMakeIDCardFrontBase64(void);
KC_API const char* KcMakeIDCardBackBase64(void);

// --- Printing ---------------------------------------------------------------------------------
// Prints the processed picture (in two-sided mode the assembled page) on the default printer,
// centred at 82 pixels per centimetre across and 85 down; always 0.
KC_API int KcPrint(int index);

// --- Video and sound recording ---------------------------------------------------------------
// Records an open camera into a Windows Media (ASF) file at path whatever its extension (Windows
// Media Video 8 at the selected resolution, with withSound also Windows Media Audio 2 from the
// microphone of the audio device list chosen by KcSetAudioDev) while the preview goes on.
// 0 started; -1 bad index, camera not open, or the recording cannot start (no microphone for
// sound, a file that cannot be written): the preview then runs again and nothing is recorded.
KC_API int KcStartRecord(int index, const char* path, KcBool withSound);
// 1 when the camera's stream (preview and file) stopped or goes on again, 0 when it refuses or
// the camera is not open, -1 for a bad index. Each waits 300 ms after a change.
KC_API int KcPauseRecord(int index);
KC_API int KcReStartRecord(int index);
// Finishes the file and returns the camera to its plain preview (also when it was not recording).
KC_API void KcStopRecord(int index);
// The audio device list: its size, a name (empty outside the list; valid until the next call),
// the index among the machine's microphones whose name inside the last "(...)" contains name (-1
// when none), and the list entry every camera binds when its graph is next built.
KC_API int KcGetAudioCount(void);
KC_API const char* KcGetAudioName(int i);
KC_API int KcGetAudioIndex(const char* name);
KC_API void KcSetAudioDev(int i);
// Sound alone into a Windows Media (ASF) file at path (at most 259 characters): through the first
// open camera's graph, whose microphone becomes entry audioIndex of the audio device list;
// without an open camera from the machine's microphone at audioIndex, where a second start ends
// the first recording. Stop also ends a recording begun before a camera opened. All answer 0.
KC_API int KcStartSoundRecord(int audioIndex, const char* path);
KC_API int KcPauseSoundRecord(void);
KC_API int KcReStartSoundRecord(void);
KC_API int KcStopSoundRecord(void);

}  // extern "C"

static_assert(sizeof(KcBool) == 4, "BOOL is four bytes");
static_assert(sizeof(KcRect) == 16 && offsetof(KcRect, top) == 4 && offsetof(KcRect, right) == 8 &&
                  offsetof(KcRect, bottom) == 12,
              "RECT is four 32-bit edges");
static_assert(sizeof(WatermarkInfo) == 696 && offsetof(WatermarkInfo, fontFace) == 300 &&
                  offsetof(WatermarkInfo, size) == 400 && offsetof(WatermarkInfo, red) == 404 &&
                  offsetof(WatermarkInfo, opacity) == 407 && offsetof(WatermarkInfo, angle) == 408 &&
                  offsetof(WatermarkInfo, picturePath) == 412 && offsetof(WatermarkInfo, positionMode) == 672 &&
                  offsetof(WatermarkInfo, anchor) == 676 && offsetof(WatermarkInfo, x) == 680 &&
                  offsetof(WatermarkInfo, y) == 684 && offsetof(WatermarkInfo, reserved) == 688,
              "the watermark record is 696 bytes");
