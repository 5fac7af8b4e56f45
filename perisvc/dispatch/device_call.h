#pragma once
class JsonValue;

// Runs the device method that InvokeMethod names on the configured vendor library.
void CallDeviceFunction(JsonValue& request);
