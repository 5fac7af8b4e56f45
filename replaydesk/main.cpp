#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/program_dir.h"
#include "replaydesk/replay_texts.h"
#include "replaydesk/replay_window.h"
#include "replaydesk/single_instance.h"
#include "replaydesk/start_up.h"

int main(int argc, char** argv) {
  // The arguments as the caller gave them, before Qt takes its own options out of argv.
  const std::vector<std::string> arguments(argv, argv + argc);
  QApplication app(argc, argv);
  const QString folder = replaydesk::InstanceFolder();
  if (folder.isEmpty()) {
    std::fprintf(stderr, "replaydesk: no private runtime folder; another replay window may open\n");
  }
  replaydesk::SingleInstance instance(folder, replaydesk::kInstanceName);
  if (!instance.Claim()) return 0;

  replaydesk::StartParameters start = replaydesk::ParseStartOptions(arguments);

  replaydesk::DialogEnvironment environment;
  environment.programDir = platform::ProgramDirectory();
  environment.geometryDir = QDir::currentPath().toStdString();
  environment.programName =
      QFileInfo(QString::fromLocal8Bit(arguments.empty() ? "replaydesk" : arguments[0].c_str()))
          .fileName()
          .toStdString();

  replaydesk::ReplayWindow window(std::move(start), std::move(environment));
  instance.OnShowRequest([&window] { window.BringForward(); });
  return window.exec();
}
