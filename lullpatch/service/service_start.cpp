/*
 * Prepares the state the service's threads share, starts them and then blocks until the scheduler
 * ends. The program folder is stored and made the working folder before the first thread starts,
 * because the threads use both.
 */
#include "lullpatch/service/service_start.h"

#include <unistd.h>

#include <thread>

#include "lullpatch/core/terminal_identity.h"
#include "lullpatch/core/update_log.h"
#include "lullpatch/core/update_service.h"
#include "lullpatch/localhttp/crash_report.h"
#include "lullpatch/localhttp/local_http_server.h"
#include "lullpatch/update/command_server.h"
#include "lullpatch/update/rollback_server.h"
#include "lullpatch/update/scheduler.h"
#include "platform/program_dir.h"

int RunService(UpdateService& service) {
  ComputeBrowserId(service);
  UpdateMutex();
  WaitingSocketsMutex();
  service.exeDir = platform::ProgramDirectory();
  CrashReportUploader::Instance().SetBaseDir(service.exeDir);
  // Every relative path of the service is taken from the program's folder.
  if (::chdir(service.exeDir.c_str()) != 0)
    WriteLogLine("ERROR", "chdir [%s] failed", service.exeDir.c_str());
  // Detached threads keep a pointer to the caller's service object, so it must live as long as
  // they run.
  std::thread(RouteTableThread, &service).detach();
  std::thread(CommandServerThread, &service).detach();
  std::thread work(WorkThreadProc, &service);
  std::thread(RollbackServerThread, &service).detach();
  work.join();
  return 0;
}
