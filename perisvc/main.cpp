// perisvc: reads the configuration, wires the service together, listens and
// runs until a stop signal.
#include <cstdio>
#include <memory>
#include <string>

#include "perisvc/config/device_config.h"
#include "perisvc/config/vendor_config.h"
#include "perisvc/core/memory_manager.h"
#include "perisvc/core/peripheral_service.h"
#include "perisvc/core/service_log.h"
#include "perisvc/service_assembly.h"
#include "platform/stop_signals.h"

int main() {
  // Console lines reach a pipe or file as they are written, not when the buffer fills.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Stop signals are taken from the first moment, so that one arriving during
  // start-up never cuts a file write short.
  platform::CatchStopSignals(OnStopSignal);

  ServiceAssembly assembly;
  assembly.terminal().CheckAtStartup();
  LoadVendorConfigFiles();
  WriteLog('T', "**************启动外设服务**************");
  ReadHubSettings("HUB");
  HubSettings& hub = ServiceHubSettings();

  platform::net::WsServerOptions options;
  options.maxMessageBytes = CMemoryManager::kBufferSize;
  options.allowedOrigins = SplitOrigins(hub.allowOrigin);
  options.maxConnections = static_cast<size_t>(hub.maxConnections);
  if (options.allowedOrigins.empty() && !IsLoopbackListenAddress(hub.listenPort)) {
    WriteLog('W', "Listening on [%s] beyond loopback without AllowOrigin: pages of every origin may connect",
             hub.listenPort.c_str());
  }
  auto service =
      std::make_unique<PeripheralService>(CMemoryManager::GetInstance(), options, assembly.router());
  std::string reason;
  if (!service->Listen(hub.listenPort, &reason)) {
    std::printf("Failed to create listener: %s: %s\n", hub.listenPort.c_str(), reason.c_str());
    std::fflush(stdout);
    WriteLog('E', "Failed to create listener: %s: %s", hub.listenPort.c_str(), reason.c_str());
    return 1;
  }
  service->StartWorkers();
  std::printf("Started on port %s ThreadNum %d\n", hub.listenPort.c_str(), PeripheralService::kWorkerCount);
  std::fflush(stdout);
  WriteLog('T', "Start local listener success! port:[%s], threadNum:[%d]", hub.listenPort.c_str(),
           PeripheralService::kWorkerCount);
  service->server().Run(g_StopFlag);
  service->StopWorkers();
  service.reset();
  return 0;
}
