#pragma once
#include <string>

#include "perisvc/config/device_config.h"
#include "platform/shared_library.h"

class JsonValue;

// Runs the device method that InvokeMethod names on the configured vendor library.
void CallDeviceFunction(JsonValue& request);

// In smart-counter mode (DevMode 2) some methods go to the smart counter's
// library. False when the answer is complete.
bool RerouteByDeviceMode(JsonValue& request);

// Applies the request's overrides to the record, names and loads the library.
// nullptr after writing the failure into the request.
platform::ModuleHandle LoadDeviceLibrary(const std::string& operationKey, std::string deviceType,
                                         const std::string& programDir, JsonValue& request,
                                         CDeviceConfig& config);
