#pragma once
// The updater's local HTTP service on 127.0.0.1, at the port it writes into
// HttpServerPort.ini in its own folder (one level above ours).
#include <string>

class JsonValue;

// Sets port from the file's first line (8092 when that line holds no number);
// false when the file cannot be read.
bool ReadHttpServerPort(int& port);
std::string HttpServerPortPath();

// Percent-encodes a query value completely, so it can never add parameters.
std::string EncodeQueryValue(const std::string& value);

// GET path+query on 127.0.0.1:port; true with the body of any response.
bool HttpGetLocal(int port, const std::string& path, const std::string& query, std::string& reply);

bool RequestDriverDownload(const std::string& brand, std::string& reply);

// MFG110030: has the updater fetch a brand's driver package.
void HandleDriverDownload(JsonValue& request);

// INI900060: installed and newest driver versions of the listed brands.
void QueryDriverVersions(JsonValue& request);
