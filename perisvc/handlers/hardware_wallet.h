#pragma once
// Hardware-wallet methods 170010 to 170130 (HWA element): open, top up, draw
// from, cancel and synchronize a card-based digital-currency wallet, read its
// secure-element id and information, sign, and pass raw APDU commands.
#include <string>
#include <vector>

#include "perisvc/handlers/handler_engine.h"

void Invoke_HWA_OpenInit(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                         const std::string& programDir);
void Invoke_HWA_RechargeInit(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                             const std::string& programDir);
void Invoke_HWA_RechargeStart(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                              const std::string& programDir);
void Invoke_HWA_RechargeOver(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                             const std::string& programDir);
void Invoke_HWA_GetSEID(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                        const std::string& programDir);
void Invoke_HWA_GetWalletInfo(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                              const std::string& programDir);
void Invoke_HWA_GetSign(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                        const std::string& programDir);
void Invoke_HWA_ExecAPDU(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                         const std::string& programDir);
void Invoke_HWA_CancelInit(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                           const std::string& programDir);
void Invoke_HWA_DrawInit(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                         const std::string& programDir);
void Invoke_HWA_SyncInit(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                         const std::string& programDir);

// A Respond member whose text is one JSON object goes to the page as that
// object; any other text stays a string.
void EmbedJsonObjectMember(JsonValue& request, const char* member);

// The handler table entries of the family.
const std::vector<HandlerEntry>& HardwareWalletHandlers();
