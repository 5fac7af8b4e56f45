#pragma once
// Handheld PDA methods 110010 to 110170: device set-up, scanning and bag
// numbers, stock-taking, handover of bags and certificates, key management and
// the online login of the PDA's users.
#include <string>
#include <vector>

#include "perisvc/handlers/handler_engine.h"
#include "perisvc/handlers/method_spec.h"

void Invoke_PDA_GetScanLabelList(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                                 const std::string& programDir);
void Invoke_PDA_SyncHandoverDotData(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                                    const std::string& programDir);
void Invoke_PDA_GetRandomNumber(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                                const std::string& programDir);
void Invoke_PDA_GetLoginData(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                             const std::string& programDir);

// The family's methods.
const std::vector<MethodSpec>& PdaMethods();
