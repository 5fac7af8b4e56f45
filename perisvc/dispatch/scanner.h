#pragma once
// Document scanner methods, run by the dispatcher on the library it loaded;
// both free the library themselves.
#include <cstdint>
#include <string>
#include <vector>

#include "perisvc/handlers/method_spec.h"
#include "platform/shared_library.h"

class JsonValue;

void RunScan(platform::ModuleHandle module, JsonValue& request);       // 180010
void ListScanners(platform::ModuleHandle module, JsonValue& request);  // 180030

// Both methods free the library themselves.
const std::vector<MethodSpec>& ScannerMethods();

// The library's page callback.
void OnScanEvent(int, int, const char* event);

// A page as 24-bit rows, top row first (blue, green, red per pixel).
struct ScanBitmap {
  int width = 0;
  int height = 0;
  int xPelsPerMeter = 0;
  int yPelsPerMeter = 0;
  std::vector<uint8_t> bgr;
};

// Reads a packed device-independent bitmap (header, colour table, bits) of
// `size` bytes; false when it is not one we can read.
bool DibToBitmap(const uint8_t* dib, size_t size, ScanBitmap& out);
bool SaveBitmapToBmpFile(const ScanBitmap& bitmap, const std::string& path, int xRes, int yRes);
// Encodes a 24-bit BMP file as JPEG, keeping its resolution.
bool ConvertBmpToJpeg(const std::string& bmpPath, const std::string& jpegPath);
