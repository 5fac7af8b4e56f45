#include "camera/core/property_frame.h"

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "camera/core/camera.h"
#include "camera/core/kc_codes.h"
#include "camera/core/kc_log.h"
#include "camera/core/message_box.h"
#include "platform/capture/camera_control_set.h"
#include "platform/process_runner.h"

namespace capturekit {
namespace {

// One frame thread: its camera and the flag that ends its frame.
struct FrameEntry {
  const CCamera* camera = nullptr;
  std::atomic<bool> stop{false};
};

struct Frames {
  std::mutex lock;
  std::condition_variable changed;
  std::list<std::shared_ptr<FrameEntry>> running;
  PropertyFrameHost host;  // as set; empty functions mean the default's
};

Frames& State() {
  static Frames* frames = new Frames;  // threads may still read it while the process ends
  return *frames;
}

void Leave(const std::shared_ptr<FrameEntry>& entry) {
  Frames& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  s.running.remove(entry);
  s.changed.notify_all();
}

// The frame program's output is only kept for the log; a little is enough.
constexpr size_t kFrameOutput = 4096;

int RunFrameProgram(const std::string& program, const PropertyFrameRequest& request,
                    const std::atomic<bool>& stop) {
  if (!platform::IsRunnableProgram(program)) {
    KcLog("KcShowVideoProperty: %s missing", program.c_str());
    return -1;
  }
  platform::ProcessOptions options;
  options.timeout = std::chrono::milliseconds::max();  // a person may keep it open as long as they like
  options.cancel = &stop;
  options.maxOutput = kFrameOutput;
  platform::ProcessRun run = platform::RunProcess(
      {program, request.node, std::to_string(request.x), std::to_string(request.y)}, options);
  if (run.outcome != platform::ProcessRun::Outcome::kExited) return -1;
  return run.exitCode;
}

}  // namespace

PropertyFrameHost DefaultPropertyFrameHost(const std::string& program_dir) {
  PropertyFrameHost host;
  host.offers_pages = [](const std::string& node) { return platform::NodeHasControls(node); };
  std::string program = (program_dir.empty() ? LibraryFolder() : program_dir + "/") + "kcprops";
  host.run_frame = [program](const PropertyFrameRequest& request, const std::atomic<bool>& stop) {
    return RunFrameProgram(program, request, stop);
  };
  return host;
}

void SetPropertyFrameHost(PropertyFrameHost host) {
  Frames& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  s.host = std::move(host);
}

void ShowPropertyFrame(CCamera& camera) {
  StartPropertyThread(&camera, camera.is_open(), camera.DeviceNode(), camera.window());
}

void StartPropertyThread(const CCamera* camera, bool open, const std::string& node, KcWindow owner) {
  if (!open || node.empty()) {
    // No capture source, or one that reads no device node: no controls to show.
    std::thread([open] { ShowMessageBox(nullptr, open ? kNoPropertyPagesText : kNoCaptureFilterText, ""); })
        .detach();
    return;
  }
  Frames& s = State();
  auto entry = std::make_shared<FrameEntry>();
  entry->camera = camera;
  PropertyFrameHost host = DefaultPropertyFrameHost();
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (s.host.offers_pages) host.offers_pages = s.host.offers_pages;
    if (s.host.run_frame) host.run_frame = s.host.run_frame;
    // Registered before the call returns, so a close that follows at once ends this frame too.
    s.running.push_back(entry);
  }
  std::thread([entry, host, node, owner] {
    if (entry->stop || !host.offers_pages(node)) {
      bool ended = entry->stop;
      Leave(entry);
      if (!ended) ShowMessageBox(nullptr, kNoPropertyPagesText, "");
      return;
    }
    PropertyFrameRequest request;
    request.node = node;
    request.owner = owner;
    int result = host.run_frame(request, entry->stop);
    KcLog("KcShowVideoProperty %s %d", node.c_str(), result);
    Leave(entry);
  }).detach();
}

void EndPropertyFrames(const CCamera* camera) {
  Frames& s = State();
  auto mine = [camera](const std::shared_ptr<FrameEntry>& e) { return !camera || e->camera == camera; };
  std::unique_lock<std::mutex> g(s.lock);
  for (auto& e : s.running)
    if (mine(e)) e->stop = true;
  s.changed.wait(g, [&] {
    for (auto& e : s.running)
      if (mine(e)) return false;
    return true;
  });
}

int PropertyThreadCount() {
  Frames& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  return static_cast<int>(s.running.size());
}

}  // namespace capturekit
