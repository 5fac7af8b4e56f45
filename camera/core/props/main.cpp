// kcprops: the settings frame of a camera's controls, started by capturekit for a camera's
// V4L2 device node: kcprops <device node> [x y]. It shows at (x, y) (30, 30 by default) and
// ends when closed. A node that cannot be opened is reported (a message box where there is a
// screen, standard error always) with exit code 1; wrong arguments give exit code 2, and no
// screen to show the frame on exit code 3.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "camera/core/props/props_texts.h"
#include "camera/core/props/props_window.h"
#include "platform/capture/camera_control_set.h"

namespace {

// Whether Qt can find a screen to open windows on (without one it ends the process).
bool HasScreen() {
  return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "%s\n", kcprops::kUsage);
    return 2;
  }
  const std::string node = argv[1];
  const int x = argc == 4 ? std::atoi(argv[2]) : 30;
  const int y = argc == 4 ? std::atoi(argv[3]) : 30;
  std::string error;
  auto controls = platform::OpenCameraControls(node, error);
  if (!controls) {
    const std::string text = kcprops::Fill(kcprops::kBoxOpenFailed, node, error);
    std::fprintf(stderr, "%s\n", text.c_str());
    if (HasScreen()) {
      QApplication app(argc, argv);
      // Nobody sees an off-screen box; it would only wait for ever.
      if (QGuiApplication::platformName() != "offscreen")
        QMessageBox::warning(nullptr, QString(), QString::fromStdString(text));
    }
    return 1;
  }
  if (!HasScreen()) {
    std::fprintf(stderr, "kcprops: no screen to show the controls of %s\n", node.c_str());
    return 3;
  }
  QApplication app(argc, argv);
  kcprops::PropsWindow window(*controls);
  window.move(x, y);
  window.exec();
  return 0;
}
