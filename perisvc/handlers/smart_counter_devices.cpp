#include "perisvc/handlers/smart_counter_devices.h"

const std::vector<HandlerEntry>& SmartCounterDeviceHandlers() {
  static const std::vector<HandlerEntry> entries = {};
  return entries;
}
