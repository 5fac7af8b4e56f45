#include "camera/core/message_box.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <mutex>

#include "camera/core/kc_codes.h"
#include "camera/core/kc_log.h"
#include "platform/code_page.h"
#include "platform/process_runner.h"

namespace capturekit {
namespace {

// Boxes shown through the first form, so KcUninit can take them down.
struct OpenBoxes {
  std::mutex lock;
  std::condition_variable changed;
  std::list<std::atomic<bool>> stops;
  MessageBoxHandler handler;
  std::string program;  // empty: the library's own
};

OpenBoxes& Boxes() {
  static OpenBoxes boxes;
  return boxes;
}

// The box program's output only matters for the log; a little is enough.
constexpr size_t kBoxOutput = 4096;

void TellWithoutBox(const std::string& text, const std::string& caption) {
  KcLog(kLogMessageBox, platform::Utf8ToGbk(caption).c_str(), platform::Utf8ToGbk(text).c_str());
  std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
}

}  // namespace

bool ScreenMayBePresent() {
  return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM");
}

bool RunMessageBoxProgram(const std::string& program, const std::string& text, const std::string& caption,
                          MessageBoxIcon icon, const std::atomic<bool>& stop) {
  if (!ScreenMayBePresent() || !platform::IsRunnableProgram(program)) return false;
  platform::ProcessOptions options;
  options.timeout = std::chrono::milliseconds::max();  // a person takes the time they need
  options.cancel = &stop;
  options.maxOutput = kBoxOutput;
  std::vector<std::string> argv = {program, caption, text};
  if (icon == MessageBoxIcon::kInformation) argv.push_back(kBoxIconInformation);
  platform::ProcessRun run = platform::RunProcess(argv, options);
  if (run.cancelled) return true;
  if (run.outcome != platform::ProcessRun::Outcome::kExited) return false;
  if (run.exitCode != kBoxClosed) KcLog(kLogBoxProgramFailed, run.exitCode);
  return run.exitCode == kBoxClosed;
}

void SetMessageBoxHandler(MessageBoxHandler handler) {
  OpenBoxes& b = Boxes();
  std::lock_guard<std::mutex> g(b.lock);
  b.handler = std::move(handler);
}

void SetMessageBoxProgram(const std::string& path) {
  OpenBoxes& b = Boxes();
  std::lock_guard<std::mutex> g(b.lock);
  b.program = path;
}

void ShowMessageBox(KcWindow owner, const std::string& text, const std::string& caption, MessageBoxIcon icon,
                    const std::atomic<bool>& stop) {
  MessageBoxHandler handler;
  std::string program;
  {
    OpenBoxes& b = Boxes();
    std::lock_guard<std::mutex> g(b.lock);
    handler = b.handler;
    program = b.program.empty() ? LibraryFolder() + kBoxProgram : b.program;
  }
  if (handler) {
    handler(owner, text, caption);
    return;
  }
  if (stop) return;
  // The box cannot stand in front of the host's window here; it keeps itself on top instead.
  if (!RunMessageBoxProgram(program, text, caption, icon, stop)) TellWithoutBox(text, caption);
}

void ShowMessageBox(KcWindow owner, const std::string& text, const std::string& caption,
                    MessageBoxIcon icon) {
  OpenBoxes& b = Boxes();
  // Leaves the list however the box ends (a handler may throw).
  struct Registration {
    OpenBoxes& b;
    std::list<std::atomic<bool>>::iterator stop;
    explicit Registration(OpenBoxes& boxes) : b(boxes) {
      std::lock_guard<std::mutex> g(b.lock);
      stop = b.stops.emplace(b.stops.end(), false);
    }
    ~Registration() {
      std::lock_guard<std::mutex> g(b.lock);
      b.stops.erase(stop);
      b.changed.notify_all();
    }
  } mine(b);
  ShowMessageBox(owner, text, caption, icon, *mine.stop);
}

void EndMessageBoxes() {
  OpenBoxes& b = Boxes();
  std::unique_lock<std::mutex> g(b.lock);
  for (auto& stop : b.stops) stop = true;
  b.changed.wait(g, [&] { return b.stops.empty(); });
}

}  // namespace capturekit
