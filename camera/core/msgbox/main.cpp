// kcmsgbox: capturekit's message box, started by the library and waited for:
//   kcmsgbox <caption> <text> [information]
// It shows the text with an OK button, stays in front of the other windows, and ends with exit
// code 0 when a person closes it. Wrong arguments give exit code 2, and no screen to show it on
// exit code 3 (an off-screen box nobody sees would only wait for ever). For tests the box closes
// by itself after KCMSGBOX_CLOSE_AFTER_MS milliseconds, and KCMSGBOX_SCREENSHOT names a PNG file
// for its picture taken just before.
#include <QApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kClosed = 0;
constexpr int kUsage = 2;
constexpr int kNoScreen = 3;
constexpr const char* kOkLabel = "确定";

bool HasScreen() {
  return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM");
}

int CloseAfterMs() {
  const char* text = std::getenv("KCMSGBOX_CLOSE_AFTER_MS");
  return text && *text ? std::atoi(text) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && std::strcmp(argv[3], "information") == 0)) {
    std::fprintf(stderr, "usage: kcmsgbox <caption> <text> [information]\n");
    return kUsage;
  }
  const QString caption = QString::fromUtf8(argv[1]), text = QString::fromUtf8(argv[2]);
  const bool information = argc == 4;
  const int close_after = CloseAfterMs();
  if (!HasScreen()) return kNoScreen;
  // Qt sees the program's name alone: a caption or text such as "-platform" or "-stylesheet"
  // is shown, never read as one of Qt's options.
  int qt_argc = 1;
  char* qt_argv[] = {argv[0], nullptr};
  QApplication app(qt_argc, qt_argv);
  if (QGuiApplication::platformName() == "offscreen" && close_after < 0) return kNoScreen;

  QMessageBox box(information ? QMessageBox::Information : QMessageBox::NoIcon, caption, text);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  QPushButton* ok = box.addButton(QString::fromUtf8(kOkLabel), QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  if (close_after >= 0) {
    QTimer::singleShot(close_after, &box, [&box, ok] {
      if (const char* shot = std::getenv("KCMSGBOX_SCREENSHOT"))
        box.grab().save(QString::fromUtf8(shot), "PNG");
      ok->click();
    });
  }
  box.exec();
  return kClosed;
}
