#pragma once
#include <string>
#include <vector>

#include "perisvc/handlers/method_spec.h"

// Asks the device element's library to probe a port (method 900010).
void Invoke_IT_ProbeDeviceId(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                             const std::string& programDir);

const std::vector<MethodSpec>& ProbeMethods();
