#include "lullpatch/core/update_service.h"

#include <unistd.h>

#include <thread>

#include "lullpatch/core/terminal_identity.h"
#include "lullpatch/core/update_log.h"
#include "lullpatch/localhttp/crash_report.h"
#include "platform/program_dir.h"

platform::OwnedMutex& UpdateMutex() {
  static platform::OwnedMutex mutex;
  return mutex;
}

platform::OwnedMutex& WaitingSocketsMutex() {
  static platform::OwnedMutex mutex;
  return mutex;
}

int UpdateService::RunService() {
  ComputeBrowserId(*this);
  UpdateMutex();
  WaitingSocketsMutex();
  exeDir = platform::ProgramDirectory();
  CrashReportUploader::Instance().SetBaseDir(exeDir);
  // Every relative path of the service is taken from the program's folder.
  if (::chdir(exeDir.c_str()) != 0) WriteLogLine("ERROR", "chdir [%s] failed", exeDir.c_str());
  std::thread(RouteTableThread, this).detach();
  std::thread(CommandServerThread, this).detach();
  std::thread work(WorkThreadProc, this);
  std::thread(RollbackServerThread, this).detach();
  work.join();
  return 0;
}
