#include "perisvc/handlers/smart_counter.h"

const std::vector<HandlerEntry>& SmartCounterHandlers() {
  static const std::vector<HandlerEntry> entries = {};
  return entries;
}
