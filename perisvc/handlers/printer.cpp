#include "perisvc/handlers/printer.h"

const std::vector<HandlerEntry>& PrinterHandlers() {
  static const std::vector<HandlerEntry> entries = {};
  return entries;
}
