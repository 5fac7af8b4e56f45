#pragma once
// IC card reader methods 100010 to 100260: EMV card data, ARQC and issuer
// scripts, the two-step social-security reads, port and card power, raw APDU,
// M1 contactless memory cards and the quasi-account hardware wallet.
#include <string>
#include <vector>

#include "perisvc/handlers/handler_engine.h"

void Invoke_IC_GetInfo(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                       const std::string& programDir);
void Invoke_IC_GenARQC(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                       const std::string& programDir);
void Invoke_IC_GenARQC_Ex(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                          const std::string& programDir);
void Invoke_IC_CtlScriptData(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                             const std::string& programDir);
void Invoke_IC_CtlScriptData_Ex(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                                const std::string& programDir);
void Invoke_IC_GetTranDeta(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                           const std::string& programDir);
void Invoke_IC_GetBasicInfoStep1(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                                 const std::string& programDir);
void Invoke_IC_GetBasicInfoStep2(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                                 const std::string& programDir);
void Invoke_IC_OpenPort(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                        const std::string& programDir);
void Invoke_IC_ClosePort(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                         const std::string& programDir);
void Invoke_IC_PowerOn(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                       const std::string& programDir);
void Invoke_IC_PowerOff(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                        const std::string& programDir);
void Invoke_IC_SendAPDU(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                        const std::string& programDir);
void Invoke_IC_GetCardInfoStep1(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                                const std::string& programDir);
void Invoke_IC_GetCardInfoStep2(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                                const std::string& programDir);
void Invoke_IC_M1ActiveCard(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                            const std::string& programDir);
void Invoke_IC_M1CheckCardPin(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                              const std::string& programDir);
void Invoke_IC_M1ReadCard(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                          const std::string& programDir);
void Invoke_IC_M1WriteCard(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                           const std::string& programDir);
void Invoke_IC_M1PowerOff(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                          const std::string& programDir);
void Invoke_IC_GetZzhHardWalletInfo(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                                    const std::string& programDir);

// Answer of an M1 request whose hexadecimal input does not fit the reader's
// area; the library is not called.
inline constexpr const char* kM1InputTooLongCode = "-95";
inline constexpr const char* kM1InputTooLongText = "M1卡输入数据超长";

// The handler table entries of the family.
const std::vector<HandlerEntry>& IcCardHandlers();
