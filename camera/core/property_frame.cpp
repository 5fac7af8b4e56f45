#include "camera/core/property_frame.h"

#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "camera/core/kc_codes.h"
#include "camera/core/kc_log.h"
#include "camera/core/message_box.h"
#include "platform/capture/camera_control_set.h"
#include "platform/process_runner.h"

namespace capturekit {
namespace {

// One frame thread: its camera, the flag that ends its frame and the thread itself, joined by
// the next start or by EndPropertyFrames, so no thread runs on in the library after KcUninit.
struct FrameEntry {
  const CCamera* camera = nullptr;
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  std::thread thread;
};

struct Frames {
  // Normally KcUninit or the unload has ended them already.
  ~Frames() {
    for (auto& e : running) e->stop = true;
    for (auto& e : running)
      if (e->thread.joinable()) e->thread.join();
  }
  std::mutex lock;
  std::list<std::shared_ptr<FrameEntry>> running;
  PropertyFrameHost host;  // as set; empty functions mean the default's
};

Frames& State() {
  static Frames frames;
  return frames;
}

// Joins the threads that have ended (all of them for null, else those of camera, after asking
// them to end); the lock is not held while joining.
void JoinFrames(const CCamera* camera, bool everyone) {
  Frames& s = State();
  std::list<std::shared_ptr<FrameEntry>> leaving;
  {
    std::lock_guard<std::mutex> g(s.lock);
    for (auto it = s.running.begin(); it != s.running.end();) {
      FrameEntry& e = **it;
      bool mine = everyone && (!camera || e.camera == camera);
      if (mine) e.stop = true;
      if (mine || e.done) {
        leaving.push_back(*it);
        it = s.running.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& e : leaving)
    if (e->thread.joinable()) e->thread.join();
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

void StartPropertyThread(const CCamera* camera, bool open, const std::string& node, KcWindow owner) {
  JoinFrames(nullptr, false);
  Frames& s = State();
  auto entry = std::make_shared<FrameEntry>();
  entry->camera = camera;
  PropertyFrameHost host = DefaultPropertyFrameHost();
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (s.host.offers_pages) host.offers_pages = s.host.offers_pages;
    if (s.host.run_frame) host.run_frame = s.host.run_frame;
  }
  // Started and registered under the lock, so a close that follows at once ends this frame too.
  std::lock_guard<std::mutex> g(s.lock);
  entry->thread = std::thread([entry, host, open, node, owner] {
    if (!open || node.empty()) {
      // No capture source, or one that reads no device node: no controls to show.
      ShowMessageBox(nullptr, open ? kNoPropertyPagesText : kNoCaptureFilterText, "", MessageBoxIcon::kNone,
                     entry->stop);
    } else if (!entry->stop && !host.offers_pages(node)) {
      ShowMessageBox(nullptr, kNoPropertyPagesText, "", MessageBoxIcon::kNone, entry->stop);
    } else if (!entry->stop) {
      PropertyFrameRequest request;
      request.node = node;
      request.owner = owner;
      int result = host.run_frame(request, entry->stop);
      KcLog("KcShowVideoProperty %s %d", node.c_str(), result);
    }
    entry->done = true;
  });
  s.running.push_back(entry);
}

void EndPropertyFrames(const CCamera* camera) { JoinFrames(camera, true); }

int PropertyThreadCount() {
  Frames& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  int n = 0;
  for (auto& e : s.running) n += e->done ? 0 : 1;
  return n;
}

}  // namespace capturekit
