#pragma once
// PIN pad methods 200010 to 200120: PIN entry (re-encrypted with SM2 through
// MG/libsoft.dll), device number, pad parameters, factors, public key, digest,
// working keys, PIN blocks (with or without a display text) and the
// encryption of a short plain text.
#include <string>
#include <vector>

#include "perisvc/handlers/handler_engine.h"
#include "perisvc/handlers/method_spec.h"

void Invoke_PN_PromptPin(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                         const std::string& programDir);
void Invoke_PN_ReadDesPin(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                          const std::string& programDir);
void Invoke_PN_ObtainFactor(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                            const std::string& programDir);
void Invoke_PN_GetPinBlock(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                           const std::string& programDir);
void Invoke_PN_GetStringBlock(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                              const std::string& programDir);
void Invoke_PN_GetPinBlockShowString(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                                     const std::string& programDir);

// SM2 encryption through MG/libsoft.dll beside the program: 0 on success with
// the cipher text in `out`, -1 when the library or its export is missing or
// the export fails.
int Sm2EncryptBySoftLib(int province, const std::string& text, std::string& out);

// The scrambling of RespondPasswordFlg: every byte is raised by the addend of
// its position. The addends come from PasswordFlgAddends in pinpad.ini beside
// the program (comma-separated, no blanks); without it the built-in default.
inline constexpr const char* kPinPadSettingsName = "pinpad.ini";
inline constexpr const char* kDefaultPasswordFlgAddends = "7,3,11,5,13,2,17,9,4,15,6,19,8,1,12,10";
std::string ScramblePasswordFlg(const std::string& deviceText);

// The family's methods.
const std::vector<MethodSpec>& PinPadMethods();
