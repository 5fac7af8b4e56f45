#pragma once
// IC card reader methods 100010 to 100260: EMV card data, ARQC and issuer
// scripts, the two-step social-security reads, port and card power, raw APDU,
// M1 contactless memory cards and the quasi-account hardware wallet.
#include <string>
#include <vector>

#include "perisvc/handlers/handler_engine.h"
#include "perisvc/handlers/method_spec.h"

void Invoke_IC_M1CheckCardPin(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                              const std::string& programDir);
void Invoke_IC_M1ReadCard(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                          const std::string& programDir);
void Invoke_IC_M1WriteCard(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                           const std::string& programDir);

// The family's methods.
const std::vector<MethodSpec>& IcCardMethods();
