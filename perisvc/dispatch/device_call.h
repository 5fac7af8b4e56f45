#pragma once
#include <string>

#include "perisvc/config/device_config.h"
#include "perisvc/handlers/method_spec.h"
#include "platform/shared_library.h"

class JsonValue;
class MethodRegistry;

// Runs the device method that InvokeMethod names on the configured vendor
// library; spec is the registry's spec of that method (nullptr: none). The
// device element is read once per call (twice only when smart-counter mode
// moves the call to another element).
void CallDeviceFunction(JsonValue& request, const MethodSpec* spec, const MethodRegistry& registry);

// Applies the request's overrides to the record, names and loads the library.
// None loaded after writing the failure into the request.
platform::SharedLibrary LoadDeviceLibrary(const MethodSpec* spec, const std::string& operationKey,
                                          std::string deviceType, const std::string& programDir,
                                          JsonValue& request, CDeviceConfig& config);
