#pragma once
// Methods that hand a JSON text to the device library and its JSON answer
// back: the general ones 230010 to 290010 (PDA, BSD, BPT, TOK, CNA, MBR and
// DEV elements) and the smart counter's 130560 to 130630. The input member
// leaves the answer; the vendor result goes back as a JSON integer.
#include <string>
#include <vector>

#include "perisvc/handlers/handler_engine.h"
#include "perisvc/handlers/method_spec.h"

void Invoke_PDA_CommonCall(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                           const std::string& programDir);
void Invoke_BSD_CommonCall(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                           const std::string& programDir);
void Invoke_BPT_CommonCall(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                           const std::string& programDir);
void Invoke_TOK_CommCall(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                         const std::string& programDir);
void Invoke_ChangeSocket(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                         const std::string& programDir);
void Invoke_MBR_CommCall(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                         const std::string& programDir);
void Invoke_DEV_CommCall(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                         const std::string& programDir);

// The family's methods.
const std::vector<MethodSpec>& JsonPassThroughMethods();
