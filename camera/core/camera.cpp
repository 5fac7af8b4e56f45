/*
 * Takes one camera from device choice to a running stream, and tears that stream down and builds
 * it again when the resolution or a recording changes. A build keeps one order: ChooseDevice finds
 * the devices, InitFilters creates the pipeline from them, BuildGraph or BuildRecordGraph attaches
 * the grabbers' callbacks, and Run starts the flow. The engines share one list of opened cameras
 * under its own lock, which the redraw timer uses to get from a window to its engine. open_ turns
 * true only after Run has succeeded, and still requests, camera controls and video recording are
 * refused until then.
 */
#include "camera/core/camera.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "camera/core/device_table.h"
#include "camera/core/frame_detect.h"
#include "camera/core/kc_codes.h"
#include "camera/core/kc_log.h"
#include "camera/core/property_frame.h"
#include "camera/core/recording.h"
#include "platform/code_page.h"
#include "platform/window/window_surface.h"

namespace capturekit {
namespace {

// The redraw timer ticks at this period from Open until the first-frame notice or Close kills it.
constexpr int kRedrawPeriodMs = 500;
constexpr int kStopSettleMs = 300;
constexpr int kSmallestAskedWidth = 1600;  // narrower sizes ask the camera for 1600 x 1200

const char* const kListedSubtypes[] = {"YV12", "RGB565", "RGB24", "UYVY", "YUY2", "MJPG", "NV12"};

// Engines opened into a window, in opening order. Guarded: the redraw timer's thread and the
// streaming threads look engines up here while the host opens and closes.
std::mutex& OpenListLock() {
  // A local static is built on first use, so the lock exists however early the first camera is
  // opened.
  static std::mutex lock;
  return lock;
}
std::vector<CCamera*>& OpenList() {
  static std::vector<CCamera*> list;
  return list;
}

}  // namespace

FrameDetection* CCamera::frame_detection() const {
  return frame_detection_ ? frame_detection_ : &FrameDetection::Library();
}

// resolution_index_ counts within the sizes of a single subtype, so it is checked against the
// matching entry. An index past that entry's end, or a list emptied by Close, gives 0 x 0.
FrameSize CCamera::SelectedResolution() const {
  for (const auto& e : resolutions_)
    if (e.subtype == subtype_ && resolution_index_ >= 0 && resolution_index_ < static_cast<int>(e.sizes.size()))
      return e.sizes[resolution_index_];
  return {};
}

bool CCamera::RequestStill() {
  if (!open_) return false;
  pipeline_.RequestStill();
  return true;
}

bool CCamera::SetControl(platform::CameraControl control, bool automatic, int32_t value) {
  return open_ && pipeline_.SetControl(control, automatic, value);
}

bool CCamera::GetControl(platform::CameraControl control, platform::CameraControlState& state) {
  // On a closed camera the pipeline is not asked and state stays as the caller passed it.
  return open_ && pipeline_.GetControl(control, state);
}

void RedrawWindow(KcWindow window) {
  // This mutex is not recursive, so nothing that Draw reaches may look up the list again.
  std::lock_guard<std::mutex> g(OpenListLock());
  for (CCamera* c : OpenList()) {
    if (c->window() != window) continue;
    c->preview().Draw();  // under the list lock, so the engine cannot leave meanwhile
    return;
  }
}

CCamera::CCamera() {
  // The grabbers that draw show this camera's document outline, whichever detection it uses then.
  auto outline = [this](CSampleGrabberCB& grabber, cv::Mat& picture, void* cairo, const KcRect& display) {
    frame_detection()->PaintOverlay(grabber, picture, cairo, display);
  };
  // The painter keeps a pointer to this engine. That holds because the class cannot be copied and
  // both grabbers are its own members.
  preview_.SetOutlinePainter(outline);
  recorder_.SetOutlinePainter(outline);
}

// Close also handles an engine that never opened: it leaves the list and releases the pipeline.
CCamera::~CCamera() { Close(); }

int CCamera::Open(KcWindow window) {
  frame_detection()->Prepare();
  KcLogText(kLogOpening);
  {
    std::lock_guard<std::mutex> g(OpenListLock());
    auto& list = OpenList();
    // A window is listed once. A second engine opened into the same window stays out of the list,
    // and redraws keep going to the first.
    bool shown = std::any_of(list.begin(), list.end(), [&](CCamera* c) { return c->window() == window; });
    window_ = window;
    if (!shown) list.push_back(this);
    // The number can recur after a camera has closed, so a timer is always set and killed by
    // window and id together.
    timer_id_ = static_cast<int>(list.size());
  }
  preview_.SetWindow(window);
  // Close hides the preview but leaves visible_ alone, so a reopen brings back the setting made
  // through SetVisible.
  preview_.SetVisible(visible_);
  preview_.Draw();
  // The notice captures no engine and finds it by window under the list lock, so one that has
  // already left is not touched. Only the id leaves the locked block, and the timer is killed
  // after the lock is free.
  preview_.SetFirstFrameNotice([](KcWindow w) {
    int id = -1;
    {
      std::lock_guard<std::mutex> g(OpenListLock());
      for (CCamera* c : OpenList())
        if (c->window() == w) {
          id = c->timer_id_;
          break;
        }
    }
    if (id >= 0) platform::KillWindowTimer(w, id);
  });
  if (window) platform::SetWindowTimer(window, timer_id_, kRedrawPeriodMs, [](KcWindow w, int) { RedrawWindow(w); });

  // Each stage has its own failure code and runs only if the one before succeeded, so the code
  // tells how far the opening came.
  int result = kOpenOk;
  if (!ChooseDevice()) {
    result = kOpenNoDevice;
  } else {
    KcLogText(kLogChooseDevices);
    if (!InitFilters()) {
      result = kOpenNoFilter;
    } else {
      KcLogText(kLogInitFilters);
      if (!BuildGraph()) {
        result = kOpenNoGraph;
      } else {
        KcLogText(kLogBuildGraph);
        if (!Run()) {
          result = kOpenNotRunning;
        } else {
          KcLogText(kLogRunning);
          open_ = true;
        }
      }
    }
  }
  // Without a window the stream still runs (its frames reach KcGetBuffer) and is closed by its
  // index like any other; only the answer says that nothing is shown.
  if (!window) result = kOpenNoWindow;
  if (result < 0 && window) platform::KillWindowTimer(window, timer_id_);
  // Without a window the result is kOpenNoWindow even though the stream may be running; the test
  // of open_ keeps that stream from being released.
  if (result < 0 && !open_) ReleaseFilters();
  return result;
}

// True means that the cameras could be listed, not that position_ matched one of them; InitFilters
// is the step that refuses a missing video device.
bool CCamera::ChooseDevice() {
  std::vector<RecognisedDevice> found;
  if (!ListRecognisedCameras(found)) return false;
  for (size_t i = 0; i < found.size(); ++i) {
    if (static_cast<int>(i) != position_) continue;
    display_name_ = found[i].device.display_name;
    video_device_ = std::make_unique<platform::CaptureDevice>(std::move(found[i].device));
  }
  // The earlier microphone is dropped first, so if no name matches the camera is built without
  // sound.
  audio_device_.reset();
  const auto& audio = Microphones();
  // audio_index_ refers to the Microphones() list while the devices are listed afresh below, so
  // the two are matched by name. The fresh name is converted to GBK before the comparison, and the
  // first of several equal names wins.
  std::string wanted = audio_index_ >= 0 && audio_index_ < static_cast<int>(audio.size()) ? audio[audio_index_].m_strName : "";
  std::vector<platform::CaptureDevice> microphones;
  platform::ListCaptureDevices(platform::CaptureKind::Audio, microphones);
  for (auto& m : microphones) {
    std::string name = platform::Utf8ToGbk(m.friendly_name);
    if (name != wanted) continue;
    audio_device_ = std::make_unique<platform::CaptureDevice>(std::move(m));
    KcLog(kLogMicrophone, name.c_str());
    break;
  }
  return true;
}

bool CCamera::InitFilters() {
  if (!video_device_) return false;
  device_name_ = video_device_->friendly_name;
  // The audio pointer is null when no microphone was chosen; has_audio is asked afterwards for
  // what the pipeline really got.
  if (!pipeline_.Create(*video_device_, audio_device_.get())) {
    ReleaseFilters();
    return false;
  }
  if (!pipeline_.has_audio()) audio_capture_ = false;
  return true;
}

bool CCamera::BuildGraph() {
  if (!pipeline_.created() || !video_device_) return false;
  RefillResolutions(video_device_->formats);
  // The lookup has to follow RefillResolutions, which clears the vector and would leave an earlier
  // iterator dangling.
  auto entry = std::find_if(resolutions_.begin(), resolutions_.end(),
                            [&](const SubtypeSizes& s) { return s.subtype == subtype_; });
  int ask_w = 0, ask_h = 0;
  if (entry != resolutions_.end() && !entry->sizes.empty()) {
    int count = static_cast<int>(entry->sizes.size());
    if (resolution_index_ >= count) resolution_index_ = 0;
    // A listed preferred size overrides the index. With 2592 x 1944, 1600 x 1200 and 1280 x 720
    // listed and 1600 x 1200 preferred, the index becomes 1; the default 0 x 0 preference leaves
    // it alone unless such a size is listed.
    for (int i = 0; i < count; ++i)
      if (entry->sizes[i].width == preferred_width_ && entry->sizes[i].height == preferred_height_) resolution_index_ = i;
    if (resolution_index_ >= 0) {
      FrameSize chosen = entry->sizes[resolution_index_];
      // Width alone decides. A choice of 1280 x 720 asks the camera for 1600 x 1200 while the
      // preview size stays 1280 x 720; a choice of 1920 x 1080 is asked for as it is.
      // CaptureToFile later scales the larger frame back to the chosen size.
      ask_w = chosen.width >= kSmallestAskedWidth ? chosen.width : 1600;
      ask_h = chosen.width >= kSmallestAskedWidth ? chosen.height : 1200;
      preview_.SetPreviewSize(chosen.width, chosen.height);
    }
  }
  int fw = 0, fh = 0;
  return BuildStream(ask_w, ask_h, fw, fh);
}

bool CCamera::BuildStream(int ask_w, int ask_h, int& fw, int& fh) {
  auto deliver = [this](std::vector<uint8_t>& frame) { preview_.BufferCB(frame); };
  // fw and fh are used only after Build has succeeded; on failure the grabbers keep their former
  // sizes.
  if (!pipeline_.Build(subtype_, ask_w, ask_h, deliver, fw, fh)) return false;
  preview_.SetFrameSize(fw, fh);
  // BuildGraph has already set the preview size if it found a listed one. This covers the case
  // where none was set, by taking the size the camera delivers.
  if (preview_.preview_width() == 0) preview_.SetPreviewSize(fw, fh);
  still_.SetFrameSize(fw, fh);
  still_.SetStillMode(1);
  pipeline_.SetStillSink([this](uint8_t* pixels, size_t length) { still_.BufferCB(pixels, length); });
  return true;
}

bool CCamera::Run() { return pipeline_.Run(); }

bool CCamera::Stop() {
  if (!pipeline_.Stop()) return false;
  // Callers go on to release the pipeline, so they get it only after this pause. A refused stop
  // returns without waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(kStopSettleMs));
  return true;
}

void CCamera::ReleaseFilters() { pipeline_.Release(); }

void CCamera::RefillResolutions(const std::vector<platform::CaptureFormat>& formats) {
  resolutions_.clear();
  for (const auto& f : formats) {
    if (std::find(std::begin(kListedSubtypes), std::end(kListedSubtypes), f.subtype) == std::end(kListedSubtypes))
      continue;
    auto entry = std::find_if(resolutions_.begin(), resolutions_.end(),
                              [&](const SubtypeSizes& s) { return s.subtype == f.subtype; });
    // Subtypes are listed in the order in which the camera first reports them, each with its own
    // list of sizes.
    if (entry == resolutions_.end()) entry = resolutions_.insert(resolutions_.end(), SubtypeSizes{f.subtype, {}});
    bool known = std::any_of(entry->sizes.begin(), entry->sizes.end(),
                             [&](const FrameSize& s) { return s.width == f.width && s.height == f.height; });
    if (!known) entry->sizes.push_back({f.width, f.height});
  }
  // Only the width is compared, and the stable sort keeps equal widths in the camera's order: 1600
  // x 1200 reported before 1600 x 900 stays before it. Resolution indices refer to this order, so
  // changing it changes what a stored index selects.
  for (auto& e : resolutions_)
    std::stable_sort(e.sizes.begin(), e.sizes.end(), [](const FrameSize& a, const FrameSize& b) { return a.width > b.width; });
}

int CCamera::ResolutionCount() const {
  for (const auto& e : resolutions_)
    if (e.subtype == subtype_) return static_cast<int>(e.sizes.size());
  return 0;
}

// An index outside the requested subtype's list gives 0, the same answer as for a subtype that is
// not listed.
int CCamera::ResolutionWidth(int i) const {
  for (const auto& e : resolutions_)
    if (e.subtype == subtype_ && i >= 0 && i < static_cast<int>(e.sizes.size())) return e.sizes[i].width;
  return 0;
}

int CCamera::ResolutionHeight(int i) const {
  for (const auto& e : resolutions_)
    if (e.subtype == subtype_ && i >= 0 && i < static_cast<int>(e.sizes.size())) return e.sizes[i].height;
  return 0;
}

int CCamera::ResolutionCountEx() {
  // An open camera only has its list refilled from the device it already holds; the running
  // pipeline is left alone.
  if (open_) {
    if (video_device_) RefillResolutions(video_device_->formats);
    return ResolutionCount();
  }
  if (!ChooseDevice()) return 0;
  ReleaseFilters();
  if (!InitFilters()) return 0;
  RefillResolutions(video_device_->formats);
  int count = ResolutionCount();
  // Only the pipeline goes. The list stays filled, so widths and heights can still be asked for on
  // the closed camera.
  ReleaseFilters();
  return count;
}

void CCamera::SetResolution(int i) {
  if (!open_ || i < 0 || i >= ResolutionCount()) return;
  // Close sets window_ to null, so the window is kept here for the reopening.
  KcWindow window = window_;
  Close();
  resolution_index_ = i;
  preview_.ResetPreviewState();
  Open(window);
}

void CCamera::DropPipLinks() {
  // OverlayLock is recursive, so a caller that already holds it can come through here.
  std::lock_guard<std::recursive_mutex> g(OverlayLock());
  preview_.overlays().clear();
  recorder_.overlays().clear();
}

int CCamera::OpenAsSub(CCamera* main) {
  preview_.SetVisible(false);
  // These are addresses of main's own members, so main has to stay alive while this camera feeds
  // it.
  preview_.SetPipTargets(&main->preview(), &main->recorder());
  preview_.SetPipFeed(true);
  // This engine gets no window, redraw timer or place in the open list. After a failure the
  // pipeline is released by Close, which does so for a camera that is not open.
  if (!ChooseDevice() || !InitFilters() || !BuildGraph() || !Run()) return -1;
  open_ = true;
  return 0;
}

// --- Recording ---

void CCamera::Dismantle() {
  // open_ is left as it is, so the camera counts as open while its graph is replaced. Unlike Stop,
  // this does not wait for the stream to settle.
  pipeline_.Stop();
  pipeline_.Release();
  capturing_ = false;
}

bool CCamera::RebuildPreview() {
  return ChooseDevice() && InitFilters() && BuildGraph() && Run();
}

bool CCamera::BuildRecordGraph() {
  if (!pipeline_.created() || !video_device_ || record_path_.empty()) return false;
  // Sound that was asked for but cannot be had refuses the recording instead of writing a silent
  // file.
  if (record_with_sound_ && !pipeline_.has_audio()) return false;
  RefillResolutions(video_device_->formats);
  // The selected resolution itself (not the preview's larger request).
  int ask_w = 0, ask_h = 0;
  auto entry = std::find_if(resolutions_.begin(), resolutions_.end(),
                            [&](const SubtypeSizes& s) { return s.subtype == subtype_; });
  if (entry != resolutions_.end() && !entry->sizes.empty()) {
    // An index out of range on either side falls back to the first, widest size.
    if (resolution_index_ < 0 || resolution_index_ >= static_cast<int>(entry->sizes.size())) resolution_index_ = 0;
    ask_w = entry->sizes[resolution_index_].width;
    ask_h = entry->sizes[resolution_index_].height;
  }
  int fw = 0, fh = 0;
  if (!BuildStream(ask_w, ask_h, fw, fh)) return false;
  recorder_.SetFrameSize(fw, fh);
  if (fw == ask_w && fh == ask_h) {
    record_width_ = fw;
    record_height_ = fh;
  }
  platform::RecordingTarget target;
  target.path = record_path_;
  target.video = true;
  target.sound = record_with_sound_;
  target.width = record_width_;
  target.height = record_height_;
  target.quality = kRecordQuality;
  return pipeline_.AddRecording(target, [this](uint8_t* pixels, size_t length) { recorder_.BufferCB(pixels, length); });
}

int CCamera::StartRecord(const std::string& path, bool with_sound) {
  record_path_ = path;
  record_with_sound_ = with_sound;
  if (!open_) return kRecordFailed;
  // The recording branch is added while a graph is being built, so the running preview is taken
  // down and built again with it.
  Dismantle();
  {
    // The recording shows the same picture-in-picture items as the preview.
    std::lock_guard<std::recursive_mutex> g(OverlayLock());
    recorder_.overlays() = preview_.overlays();
  }
  recorder_.ClearFirstFrameMark();
  // The chain stops at the first step that fails and can leave a half-built graph, which is why
  // the failure path dismantles again before it rebuilds the preview.
  if (ChooseDevice() && InitFilters() && BuildRecordGraph() && Run()) {
    capturing_ = true;
    KcLog(kLogRecordStarted, platform::Utf8ToGbk(path).c_str());
    return kRecordStarted;
  }
  KcLog(kLogRecordFailed, platform::Utf8ToGbk(path).c_str());
  // Nothing is recorded; the preview comes back instead of staying dark.
  Dismantle();
  RebuildPreview();
  return kRecordFailed;
}

bool CCamera::PauseGraph() {
  // The test is open_ and not capturing_, because sound recording pauses through here too and
  // never sets capturing_.
  if (!open_ || !pipeline_.Pause()) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(kRecordSettleMs));
  return true;
}

bool CCamera::ResumeGraph() {
  if (!open_ || !pipeline_.Resume()) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(kRecordSettleMs));
  return true;
}

int CCamera::PauseRecord() { return PauseGraph() ? kRecordStateChanged : kRecordStateRefused; }

int CCamera::ReStartRecord() { return ResumeGraph() ? kRecordStateChanged : kRecordStateRefused; }

void CCamera::StopRecord() {
  {
    std::lock_guard<std::recursive_mutex> g(OverlayLock());
    recorder_.overlays().clear();
  }
  recorder_.ResetPreviewState();
  recorder_.ClearFirstFrameMark();
  if (!open_) return;
  // Dismantle clears capturing_, so the log line has to come before it.
  if (capturing_) KcLogText(kLogRecordStopped);
  Dismantle();
  RebuildPreview();
}

void CCamera::StartSoundRecord(int audio_index, const std::string& path) {
  Stop();
  Dismantle();
  // ChooseDevice reads audio_index_, so the new microphone must be set before it runs.
  audio_index_ = audio_index;
  sound_path_ = path;
  if (!ChooseDevice() || !InitFilters() || !BuildGraph()) return;
  std::string file = WriterFileName(path);
  platform::RecordingTarget target;
  target.path = file;
  target.sound = true;
  // The steps run in this order and the first refusal ends them: a usable file name, a microphone
  // in the pipeline, the recording accepted, the graph running. The null callback means that no
  // frames are handed out for this recording.
  bool writer = !file.empty() && pipeline_.has_audio() && pipeline_.AddRecording(target, nullptr) && Run();
  if (writer) return;
  KcLog(kLogSoundFailed, platform::Utf8ToGbk(path).c_str());
  // Nothing is recorded; the camera goes on with its plain preview.
  Dismantle();
  RebuildPreview();
}

void CCamera::StopSoundRecord() {
  if (!open_) return;
  Stop();
  Dismantle();
  RebuildPreview();
}

void CCamera::Close() {
  EndPropertyFrames(this);  // a settings frame never outlives its camera
  KcWindow window = window_;
  {
    // Leaving the list comes before the teardown. RedrawWindow draws while holding this lock, so
    // once it is held here no tick is drawing this engine, and later ticks no longer find it.
    std::lock_guard<std::mutex> g(OpenListLock());
    auto& list = OpenList();
    // Only this engine leaves the list; other cameras keep their redraw lookups. A failed open
    // leaves too, so the list never points at a destroyed engine.
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  if (window && timer_id_ >= 0) platform::KillWindowTimer(window, timer_id_);
  if (!open_) {
    pipeline_.Release();  // a failed open may have left its source behind
    return;
  }
  // The stream is stopped and given time to settle before its pipeline is released and the
  // grabbers are reset.
  Stop();
  ReleaseFilters();
  preview_.ResetPreviewState();
  // ResolutionCount answers 0 from here on, until a reopen or ResolutionCountEx fills the list
  // again. resolution_index_ and the preferred size stay for the next opening.
  resolutions_.clear();
  DropPipLinks();
  open_ = false;
  window_ = nullptr;
  preview_.SetWindow(nullptr);
  preview_.SetVisible(false);
  preview_.ClearFirstFrameMark();
  preview_.SetPipFeed(false);
  still_.ClearFirstFrameMark();
  frame_detection()->Release();
}

}  // namespace capturekit
