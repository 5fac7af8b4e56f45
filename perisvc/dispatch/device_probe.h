#pragma once
#include <string>

#include "perisvc/handlers/handler_engine.h"

// Asks the device element's library to probe a port (method 900010).
void Invoke_IT_ProbeDeviceId(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                             const std::string& programDir);
