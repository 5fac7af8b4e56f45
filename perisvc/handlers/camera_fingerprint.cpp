#include "perisvc/handlers/camera_fingerprint.h"

const std::vector<HandlerEntry>& CameraFingerprintHandlers() {
  static const std::vector<HandlerEntry> entries = {};
  return entries;
}
