// The `Kc` exports: each checks its camera index, finds the record and calls one operation of the
// record's engine or preview grabber.
#include <cmath>

#include "camera/core/capturekit.h"
#include "camera/core/device_list.h"
#include "camera/core/kc_codes.h"
#include "camera/core/kc_export.h"
#include "camera/core/kc_log.h"
#include "camera/core/property_frame.h"
#include "camera/core/sounds.h"
#include "platform/capture/capture_devices.h"
#include "platform/window/window_surface.h"

using namespace capturekit;

namespace {

// The first camera in device-list order whose visible preview is in window.
CCamera* CameraShownIn(KcWindow window) {
  // Walks the list itself rather than going through DeviceAt, so mouse input works whatever camera
  // count was last taken. When two visible previews share a window, the earlier record gets the
  // input.
  for (auto& record : Devices().devices) {
    CCamera& c = record->m_camera;
    if (c.window() == window && c.preview().visible()) return &c;
  }
  return nullptr;
}

// Handed out for an index without a record, so the host gets a readable string instead of null.
const char* const kEmpty = "";
// Bound on either side of zero for the overlay fractions KcSetSubCameraPos accepts.
constexpr float kLargestFraction = 10.0f;

}  // namespace

extern "C" {

// --- Devices ---

int KcInit(void) {
  // Enumerate appends to the device list, so this belongs once at the start, with KcReload for
  // later changes. It leaves the camera count alone: DeviceAt refuses every index until
  // KcGetCameraCount has stored a count.
  return KcGuarded(__func__, 0, [&]() -> int {
    platform::EnsureGStreamer();
    return Enumerate();
  });
}

int KcUninit(void) {
  return KcGuarded(__func__, 0, [&]() -> int {
    // Nothing of the library runs on after this: a host may unload it at once.
    ShutDown();
    StopSounds();
    return 0;
  });
}

int KcReload(void) {
  // Open cameras keep their records and move to the front; the rest are made anew, so indexes can
  // change. With A closed at 0 and B open at 1, both still plugged in, B ends at 0 and a new
  // record for A, with a new device id, at 1. KcGetDeviceIndex finds a kept record again by its
  // id.
  return KcGuarded(__func__, 0, [&]() -> int { return Reload(); });
}

int KcGetCameraCount(void) {
  // Scans the hardware afresh and stores the result, which is also the upper bound DeviceAt puts
  // on indexes. A failed scan returns -1 and leaves the stored count as it was. The records
  // themselves are not touched.
  return KcGuarded(__func__, -1, [&]() -> int { return CountCameras(); });
}

KcBool KcIsDevChange(void) {
  return KcGuarded(__func__, 0, [&]() -> KcBool {
    // Compares the records held with the last count taken and does no scan of its own, so call
    // KcGetCameraCount first. With 2 records and a third camera plugged in, that count becomes 3
    // and this answers 1 until KcReload brings the list to 3. One camera swapped for another
    // leaves the numbers equal and answers 0.
    return static_cast<int>(Devices().devices.size()) != Devices().device_count ? 1 : 0;
  });
}

const char* KcGetDevName(int index) {
  return KcGuarded(__func__, kEmptyText, [&]() -> const char* {
    CDeviceInfo* d = DeviceAt(index);
    // The pointer is into the record's own string. It outlives a KcReload, since dropped records
    // are kept alive, but not KcUninit, which destroys them.
    return d ? d->m_strName.c_str() : kEmpty;
  });
}

int KcGetCameraIndex(const char* vid, const char* pid) {
  return KcGuarded(__func__, -1, [&]() -> int {
    // Lets a host ask by id before the list has been filled. This runs even when an id is null.
    if (Devices().devices.empty()) Enumerate();
    if (!vid || !pid) return -1;
    auto& list = Devices().devices;
    // The ids must match exactly, letter case included, unlike the table lookup and the matching
    // in KcReload. Of two identical cameras the lower index is returned. The index is usable in
    // other calls only once KcGetCameraCount has stored a count above it.
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i]->m_strVid == vid && list[i]->m_strPid == pid) return static_cast<int>(i);
    return -1;
  });
}

const char* KcGetCameraPID(int index) {
  return KcGuarded(__func__, kEmptyText, [&]() -> const char* {
    CDeviceInfo* d = DeviceAt(index);
    return d ? d->m_strVid.c_str() : kEmpty;
  });
}

const char* KcGetCameraVID(int index) {
  return KcGuarded(__func__, kEmptyText, [&]() -> const char* {
    CDeviceInfo* d = DeviceAt(index);
    return d ? d->m_strPid.c_str() : kEmpty;
  });
}

int KcGetDeviceID(int index) {
  return KcGuarded(__func__, 0, [&]() -> int {
    CDeviceInfo* d = DeviceAt(index);
    // Ids count up from 0 as records are made, so the very first record has id 0 too, the same
    // value a bad index gives.
    return d ? d->m_nDeviceId : 0;
  });
}

int KcGetDeviceIndex(int id) {
  return KcGuarded(__func__, -1, [&]() -> int {
    // Searches current records only: the id of a camera dropped by KcReload gives -1. An id is not
    // used again while the process runs, because the counter only goes up.
    auto& list = Devices().devices;
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i]->m_nDeviceId == id) return static_cast<int>(i);
    return -1;
  });
}

// --- Opening ---

int KcOpenCamera(int index, KcWindow window) {
  return KcGuarded(__func__, kOpenNotRunning, [&]() -> int {
    // The angle is shared by all cameras, so opening one starts the rotation calls again from 0.
    // This happens before the index is checked, so a refused open resets it as well.
    Devices().rotate_angle = 0;
    CDeviceInfo* d = DeviceAt(index);
    if (!d) return kOpenBadIndex;
    d->m_hWndOwner = window;
    // Ends whatever the camera was running before, so opening an open camera restarts it in the
    // new window.
    d->m_camera.Close();
    return d->m_camera.Open(window);
  });
}

int KcCloseCamera(int index) {
  return KcGuarded(__func__, 0, [&]() -> int {
    if (CCamera* c = CameraAt(index)) {
      // The camera is closed before the grabber releases what it handed out. Treat buffers
      // obtained from this camera as gone after this call.
      c->Close();
      c->preview().ReleaseHandedOut();
    }
    KcLogText(kLogClose);
    return 0;
  });
}

int KcGetResCount(int index) {
  return KcGuarded(__func__, 0, [&]() -> int {
    CCamera* c = CameraAt(index);
    // The resolution queries answer 0 for a camera index without a record; the resolution index i
    // goes to the engine as given.
    return c ? c->ResolutionCount() : 0;
  });
}

int KcGetResCountEx(int index) {
  return KcGuarded(__func__, 0, [&]() -> int {
    CCamera* c = CameraAt(index);
    return c ? c->ResolutionCountEx() : 0;
  });
}

int KcGetResWidth(int index, int i) {
  return KcGuarded(__func__, 0, [&]() -> int {
    CCamera* c = CameraAt(index);
    return c ? c->ResolutionWidth(i) : 0;
  });
}

int KcGetResHeight(int index, int i) {
  return KcGuarded(__func__, 0, [&]() -> int {
    CCamera* c = CameraAt(index);
    return c ? c->ResolutionHeight(i) : 0;
  });
}

int KcSetResolution(int index, int i) {
  return KcGuarded(__func__, 0, [&]() -> int {
    if (CCamera* c = CameraAt(index)) c->SetResolution(i);
    return 0;
  });
}

int KcSetDefaultResolution(int index, int i) {
  return KcGuarded(__func__, 0, [&]() -> int {
    if (CCamera* c = CameraAt(index)) c->SetResolutionIndex(i);
    return 0;
  });
}

int KcSetDefaultResWH(int index, int width, int height) {
  return KcGuarded(__func__, 0, [&]() -> int {
    if (CCamera* c = CameraAt(index)) c->SetPreferredSize(width, height);
    return 0;
  });
}

void KcSetColorSpace(int index, int space) {
  KcGuarded(__func__, [&] {
    if (CCamera* c = CameraAt(index)) c->SetColorSpace(space);
  });
}

void KcSetDefaultColorSpace(int index, int space) {
  // Has the same effect as KcSetColorSpace; no separate default is kept.
  KcGuarded(__func__, [&] { KcSetColorSpace(index, space); });
}

int KcSetDevColor(int index, int mode) {
  return KcGuarded(__func__, 0, [&]() -> int {
    CCamera* c = CameraAt(index);
    // Modes outside 0 to 2 are ignored and the present mode stays. The engine and its preview each
    // hold the mode, so both must be told or they would disagree.
    if (c && mode >= 0 && mode <= 2) {
      c->SetColorMode(mode);
      c->preview().SetColorMode(mode);
    }
    return 0;
  });
}

void KcSetJpgQuality(int index, int quality) {
  KcGuarded(__func__, [&] {
    CCamera* c = CameraAt(index);
    // Values outside 1 to 100 are dropped, not clamped: 0 or 101 leaves the earlier quality in
    // force.
    if (c && quality >= 1 && quality <= 100) c->SetJpegQuality(quality);
  });
}

void KcSetCaptureMode(int index, int mode) {
  KcGuarded(__func__, [&] {
    if (CCamera* c = CameraAt(index)) c->SetCaptureMode(mode);
  });
}

int KcSetRotateEx(int index, int code) {
  return KcGuarded(__func__, 0, [&]() -> int {
    if (CCamera* c = CameraAt(index)) c->SetRotateCode(code);
    return 0;
  });
}

int KcEnableAutoRotate(int index, KcBool on) {
  return KcGuarded(__func__, 0, [&]() -> int {
    // Only the low byte of the switch counts, here and below, so 0x100 reads as off.
    KcLog(kLogAutoRotate, on & 0xFF);
    if (CCamera* c = CameraAt(index)) {
      // Preview and still grabbers have switches of their own; setting one alone would make the
      // live picture and the captured one differ in cropping.
      c->preview().SetAutoCrop((on & 0xFF) != 0);
      c->still().SetAutoCrop((on & 0xFF) != 0);
    }
    return 0;
  });
}

// --- Frames ---

void KcSetArrivalCB(int index, ArrivalCB cb) {
  KcGuarded(__func__, [&] {
    if (auto* g = GrabberAt(index)) g->SetArrivalCB(cb);
  });
}

void KcSetAutoCap(int index, KcBool on) {
  KcGuarded(__func__, [&] {
    if (auto* g = GrabberAt(index)) g->SetAutoCap(on != 0);
  });
}

void KcSetAutoCapCB(int index, AutoCapCB cb) {
  KcGuarded(__func__, [&] {
    if (auto* g = GrabberAt(index)) g->SetAutoCapCB(cb);
  });
}

void KcSetFaceDetect(int index, KcBool on) {
  KcGuarded(__func__, [&] {
    if (auto* g = GrabberAt(index)) g->SetFaceDetect(on != 0);
  });
}

const KcByte* KcGetBuffer(int index, int* width, int* height) {
  return KcGuarded(__func__, nullptr, [&]() -> const KcByte* {
    auto* g = GrabberAt(index);
    // Without a grabber the result is null and width and height are left unwritten, so test the
    // pointer before reading them.
    return g ? g->GetBuffer(width, height) : nullptr;
  });
}

void KcGetPreviewBuffer(int index, void* dst) {
  KcGuarded(__func__, [&] {
    // No length is passed, so dst must already have room for what the grabber writes.
    if (auto* g = GrabberAt(index)) g->GetPreviewBuffer(dst);
  });
}

// --- Preview window ---

int KcOnLMousePress(KcWindow window, int x, int y) {
  return KcGuarded(__func__, 0, [&]() -> int {
    if (!window) return 0;
    // Focus moves to the window even when no visible preview is found in it.
    platform::SetWindowFocus(window);
    if (CCamera* c = CameraShownIn(window)) c->preview().OnLeftPress(x, y);
    return 0;
  });
}

int KcOnLMouseRelease(KcWindow window) {
  return KcGuarded(__func__, 0, [&]() -> int {
    if (!window) return 0;
    if (CCamera* c = CameraShownIn(window)) c->preview().OnLeftRelease();
    return 0;
  });
}

int KcOnRMousePress(KcWindow window) {
  return KcGuarded(__func__, 0, [&]() -> int {
    if (!window) return 0;
    platform::SetWindowFocus(window);
    if (CCamera* c = CameraShownIn(window)) c->preview().OnRightPress();
    return 0;
  });
}

int KcOnMouseMoving(KcWindow window, int x, int y) {
  return KcGuarded(__func__, 0, [&]() -> int {
    if (!window) return 0;
    if (CCamera* c = CameraShownIn(window)) c->preview().OnMouseMove(x, y);
    return 0;
  });
}

int KcOnWheel(KcWindow window, int delta) {
  return KcGuarded(__func__, 0, [&]() -> int {
    if (!window) return 0;
    if (CCamera* c = CameraShownIn(window)) c->preview().OnWheel(delta);
    return 0;
  });
}

void KcRotateLeft(int index) {
  KcGuarded(__func__, [&] {
    // Steps add up in the shared angle without being wrapped to one turn: from 0, one step left
    // stores -90 and five steps right store 450. The grabber receives that total, not the single
    // step.
    Devices().rotate_angle -= 90;
    if (auto* g = GrabberAt(index)) g->SetRotation(Devices().rotate_angle);
  });
}

void KcRotateRight(int index) {
  KcGuarded(__func__, [&] {
    Devices().rotate_angle += 90;
    if (auto* g = GrabberAt(index)) g->SetRotation(Devices().rotate_angle);
  });
}

int KcSetRotate(int index, int r) {
  return KcGuarded(__func__, 0, [&]() -> int {
    auto* g = GrabberAt(index);
    if (r == 0) {
      if (g) g->SetRotation(0);
    } else if (r >= 1 && r <= 3) {
      Devices().rotate_angle = 90 * r;
      if (g) g->SetRotation(90 * r);
    }
    return 0;
  });
}

int KcGetRotateAngle(void) {
  return KcGuarded(__func__, 0, [&]() -> int { return Devices().rotate_angle; });
}

int KcSetVisible(int index, KcBool visible) {
  return KcGuarded(__func__, 0, [&]() -> int {
    CCamera* c = CameraAt(index);
    bool v = (visible & 0xFF) != 0;
    // Acts only on a change, so repeating the present state costs nothing. The camera's flag is
    // the one compared, while CameraShownIn reads the preview's, so the two are set together.
    if (c && v != c->visible()) {
      c->SetVisible(v);
      c->preview().SetVisible(v);
    }
    return 0;
  });
}

int KcSetWelcome(int index, const char* text) {
  return KcGuarded(__func__, 0, [&]() -> int {
    // A null text counts as an empty one.
    if (auto* g = GrabberAt(index)) g->SetWelcome(text ? text : "");
    return 0;
  });
}

void KcSetWelcomeBK(int index, KcByte r, KcByte g, KcByte b) {
  KcGuarded(__func__, [&] {
    if (auto* grabber = GrabberAt(index)) grabber->SetWelcomeBackground(r, g, b);
  });
}

int KcSetMouseMode(int index, int mode) {
  return KcGuarded(__func__, 0, [&]() -> int {
    if (auto* g = GrabberAt(index)) g->SetMouseMode(mode);
    return 0;
  });
}

void KcSetShowMode(int index, int mode) {
  KcGuarded(__func__, [&] {
    if (auto* g = GrabberAt(index)) g->SetShowMode(mode);
  });
}

void KcSetHFlip(int index, KcBool on) {
  KcGuarded(__func__, [&] {
    if (auto* g = GrabberAt(index)) g->SetMirror(on != 0);
  });
}

void KcSetVFlip(int index, KcBool on) {
  KcGuarded(__func__, [&] {
    if (auto* g = GrabberAt(index)) g->SetFlip(on != 0);
  });
}

void KcResetVideo(int index) {
  KcGuarded(__func__, [&] {
    if (auto* g = GrabberAt(index)) g->ResetVideo();
  });
}

void KcUpdateVideo(int index) {
  KcGuarded(__func__, [&] {
    if (auto* g = GrabberAt(index)) g->Draw();
  });
}

void KcZoomIn(int index) {
  KcGuarded(__func__, [&] {
    if (auto* g = GrabberAt(index)) g->ZoomStep(1.2f);
  });
}

void KcZoomOut(int index) {
  KcGuarded(__func__, [&] {
    // The reciprocal of the KcZoomIn factor, so one step in and one step out multiply to 1, apart
    // from rounding and any limit the grabber applies.
    if (auto* g = GrabberAt(index)) g->ZoomStep(1.0f / 1.2f);
  });
}

void KcZoom(int index, float ratio) {
  KcGuarded(__func__, [&] {
    if (auto* g = GrabberAt(index)) g->Zoom(ratio);
  });
}

float KcGetMinZoomRatio(int index) {
  return KcGuarded(__func__, 0.0f, [&]() -> float {
    auto* g = GrabberAt(index);
    // The three ratio queries answer 0 when the index has no record.
    return g ? g->min_ratio() : 0.0f;
  });
}

float KcGetMaxZoomRatio(int index) {
  return KcGuarded(__func__, 0.0f, [&]() -> float {
    auto* g = GrabberAt(index);
    return g ? g->max_ratio() : 0.0f;
  });
}

float KcGetZoomRate(int index) {
  return KcGuarded(__func__, 0.0f, [&]() -> float {
    auto* g = GrabberAt(index);
    return g ? g->zoom_ratio() : 0.0f;
  });
}

void KcSetZoomCB(int index, ZoomCB cb) {
  KcGuarded(__func__, [&] {
    if (auto* g = GrabberAt(index)) g->SetZoomCB(cb);
  });
}

void KcSetShowZoomRate(int index, KcBool on) {
  KcGuarded(__func__, [&] {
    if (auto* g = GrabberAt(index)) g->SetShowZoomRate(on != 0);
  });
}

KcRect KcGetRect(int index) {
  return KcGuarded(__func__, KcRect{0, 0, 0, 0}, [&]() -> KcRect {
    auto* g = GrabberAt(index);
    // A bad index gives the zero rectangle, which FrameDetection::PaintOverlay would read as no
    // selection.
    return g ? g->selection() : KcRect{0, 0, 0, 0};
  });
}

void KcSetupMask(int index, int left, int top, int right, int bottom) {
  KcGuarded(__func__, [&] {
    // Takes the four edges, where KcDisplaySubImage takes a corner and a size.
    if (auto* g = GrabberAt(index)) g->SetMask({left, top, right, bottom});
  });
}

void KcDisableMask(int index) {
  KcGuarded(__func__, [&] {
    if (auto* g = GrabberAt(index)) g->DisableMask();
  });
}

KcBool KcDisplaySubImage(int index, int x, int y, int width, int height) {
  return KcGuarded(__func__, 1, [&]() -> KcBool {
    if (auto* g = GrabberAt(index)) g->SetSubImage(x, y, width, height);
    return 1;
  });
}

int KcOpenSubCamera(int subIndex, int mainIndex) {
  // Shows one camera's picture inside another's preview. The sub camera is closed first so that it
  // can start again in its new role, then listed as an overlay of the main preview, then opened. A
  // missing record or a camera paired with itself returns subIndex and changes neither.
  return KcGuarded(__func__, -1, [&]() -> int {
    CCamera* sub = CameraAt(subIndex);
    CCamera* main = CameraAt(mainIndex);
    if (!sub || !main || sub == main) return subIndex;
    sub->Close();
    {
      // The lock covers only the change to the list and is let go before the sub camera opens. The
      // overlay starts at the fractions 0, 0, 0.2, 0.2 until KcSetSubCameraPos places it
      // elsewhere.
      std::lock_guard<std::recursive_mutex> g(OverlayLock());
      main->preview().overlays().push_back(OverlayItem{&sub->preview(), {}, 0, 0, 0.2f, 0.2f});
    }
    return sub->OpenAsSub(main);
  });
}

void KcCloseSubCamera(int subIndex) {
  KcGuarded(__func__, [&] {
    CCamera* sub = CameraAt(subIndex);
    if (!sub) return;
    // Taken first, because the targets are cleared at the end and the main preview could not be
    // found afterwards. It is null for a camera that is not feeding another, which is then simply
    // closed.
    CSampleGrabberCB* main = sub->preview().pip_preview();
    // The order matters: the feed stops, the overlay leaves the main preview's list under the
    // lock, and only then is the camera closed. Closing earlier would leave the main preview
    // listing a picture whose source has ended.
    sub->preview().SetPipFeed(false);
    if (main) {
      std::lock_guard<std::recursive_mutex> g(OverlayLock());
      auto& items = main->overlays();
      items.erase(std::remove_if(items.begin(), items.end(),
                                 [&](const OverlayItem& i) { return i.sub == &sub->preview(); }),
                  items.end());
    }
    sub->Close();
    sub->preview().SetPipTargets(nullptr, nullptr);
  });
}

void KcSetSubCameraPos(int subIndex, float left, float top, float right, float bottom) {
  KcGuarded(__func__, [&] {
    CCamera* sub = CameraAt(subIndex);
    if (!sub || !sub->preview().pip_feed() || !sub->preview().pip_preview()) return;
    // Fractions that are no numbers at all cannot place a picture.
    for (float f : {left, top, right, bottom})
      if (!std::isfinite(f) || std::fabs(f) > kLargestFraction) return;
    // The overlay belongs to the main preview, so the search runs through that list for entries
    // pointing back at this sub camera. One bad fraction has already rejected the whole call, so a
    // position is never half updated: -0.5 passes, 10.5 does not.
    std::lock_guard<std::recursive_mutex> g(OverlayLock());
    for (auto& item : sub->preview().pip_preview()->overlays())
      if (item.sub == &sub->preview())
        item.left = left, item.top = top, item.right = right, item.bottom = bottom;
  });
}

}  // extern "C"
