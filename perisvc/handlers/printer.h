#pragma once
// Printer methods (elements PRT and LPR): print an image or text file, an
// image or a text carried in the request, eject the paper. Every print is
// followed by an eject, whatever the print's result.
#include <string>
#include <vector>

#include "perisvc/handlers/handler_engine.h"
#include "perisvc/handlers/method_spec.h"

void Invoke_PT_PrintImageFile(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                              const std::string& programDir);
void Invoke_PT_PrintTxtFile(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                            const std::string& programDir);
void Invoke_PT_PrintImageStream(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                                const std::string& programDir);
void Invoke_PT_PrintTxtStream(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                              const std::string& programDir);
void Invoke_PT_Eject(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                     const std::string& programDir);
void Invoke_PT_PrintImageFileRevolve(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                                     const std::string& programDir);

// Vendor areas, closing NUL included: the print-file path and the text of a
// text print.
inline constexpr size_t kPrintPathArea = 10240;
inline constexpr size_t kPrintTextArea = 819200;

// An offset member longer than this leaves the configured offset.
inline constexpr size_t kMaxOffsetBytes = 4;

// Where a print-file path from a request points: a drive path ("C:...") or a
// path from the root ("/...") is taken as it is; any other is put under the
// program's folder and must stay inside it. Decided on the page's UTF-8 text,
// where no byte of a character can pass for a separator.
struct PrintPath {
  bool refused = false;
  std::string shown;   // UTF-8, for the log
  std::string vendor;  // the request's part in the ANSI code page
};
PrintPath ResolvePrintPath(const std::string& programDir, const std::string& utf8Path);

// The family's methods.
const std::vector<MethodSpec>& PrinterMethods();
