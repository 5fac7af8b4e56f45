#pragma once
// Service methods that read and change device.ini.
class JsonValue;

void HandleReadDeviceConfig(JsonValue& request);     // INI900010
void HandleWriteDeviceConfig(JsonValue& request);    // INI900020 (caller holds the configuration lock)
void HandleSetTerminalMode(JsonValue& request);      // INI900030
void HandleReadAllDeviceConfig(JsonValue& request);  // INI900050

// INI900020 as the service runs it: under the configuration lock; when the
// lock cannot be had the method is skipped.
void HandleWriteDeviceConfigLocked(JsonValue& request);
