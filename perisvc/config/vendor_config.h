#pragma once
// Each vendor's folder beside the program: its config.json, read at start-up,
// and its version.ini, the installed driver version.
#include <string>

class JsonValue;

// Every config.json that parsed, in folder order.
JsonValue& VendorConfigs();
void LoadVendorConfigFiles();
bool ReadLocalDriverVersion(const std::string& brand, std::string& version);
