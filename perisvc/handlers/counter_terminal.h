#pragma once
// Counter terminal methods (MPN element): HTML pages and their screenshots,
// the teller's electronic badge and evaluation, number entry, questionnaires,
// the firmware version, the enhanced interaction and cancelling the current
// operation. Calls that talk to the screen are serialised by the MPN lock,
// shared with the PIN pad.
#include <string>
#include <vector>

#include "perisvc/handlers/handler_engine.h"
#include "perisvc/handlers/method_spec.h"

void Invoke_MP_StartInfoHtml(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                             const std::string& programDir);
void Invoke_PN_GetInNo(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                       const std::string& programDir);
void Invoke_MP_StartInfoHtmlScreenshot(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                                       const std::string& programDir);
void Invoke_MP_GetFirmwareVersion(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                                  const std::string& programDir);
void Invoke_MP_StartInfoHtmlEx(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                               const std::string& programDir);
void Invoke_MP_CancelCurrentOperation(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                                      const std::string& programDir);
// Electronic vouchers (PDF files): show, confirm, sign.
void Invoke_MP_ShowPDF(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                       const std::string& programDir);
void Invoke_MP_ConfirmPDF(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                          const std::string& programDir);
void Invoke_MP_SignPDF(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                       const std::string& programDir);
void Invoke_MP_SignPDF_Voice(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                             const std::string& programDir);
void Invoke_MP_Sign_With_TZG(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                             const std::string& programDir);
// Files between the terminal and the device.
void Invoke_MP_FindHeadPhoto(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                             const std::string& programDir);
void Invoke_MP_DownloadFile(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                            const std::string& programDir);

// The folder that relative document paths are resolved against, taken from
// the program's folder: the part before the first "<sep>Device", else before
// the first "<sep>Debug", else empty (<sep> is '\' or '/').
std::string DocumentBaseFolder(const std::string& programDir);
// A path holding ':' (a drive letter) or starting with '/' is absolute.
bool IsAbsoluteDocumentPath(const std::string& path);
// An absolute path is used as it is; any other is put under the base with
// the program folder's separator ('\' for a folder written with
// backslashes only, '/' otherwise).
std::string ResolveDocumentPath(const std::string& programDir, const std::string& path);
// A "|"-separated list with each element resolved, empty elements dropped.
std::string ResolveDocumentPathList(const std::string& programDir, const std::string& list);
// The non-empty elements of a "|"-separated list.
std::vector<std::string> PathListElements(const std::string& list);

// Conversion areas of the SCBY brand and the page-text area of the HTML
// display methods, NUL included.
inline constexpr size_t kConvertedTextArea = 10240;
inline constexpr size_t kBarcodePathArea = 260;
// The signature data area of the voucher signing methods.
inline constexpr size_t kSignDataArea = 204800;
inline constexpr size_t kPageTextArea = 819200;

// The number-entry area handed to PN_GetInNo, NUL included; a requested
// length that does not fit it is refused with this answer.
inline constexpr size_t kInNoArea = 20;

// The family's methods.
const std::vector<MethodSpec>& CounterTerminalMethods();
