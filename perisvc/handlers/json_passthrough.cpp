#include "perisvc/handlers/json_passthrough.h"

const std::vector<HandlerEntry>& JsonPassThroughHandlers() {
  static const std::vector<HandlerEntry> entries = {};
  return entries;
}
