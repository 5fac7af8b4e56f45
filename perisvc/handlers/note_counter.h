#pragma once
// Note counter (element DCJ) and note sorter (element QFJ) methods 190010 to
// 190110. Both devices export the same DCJ_ functions; the method number picks
// the handler, the element before it the library and the connection values.
#include <string>
#include <vector>

#include "perisvc/handlers/handler_engine.h"
#include "perisvc/handlers/method_spec.h"

void Invoke_DCJ_Start(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                      const std::string& programDir);
void Invoke_DCJ_UploadGzhFiles(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                               const std::string& programDir);

// The family's methods.
const std::vector<MethodSpec>& NoteCounterMethods();
