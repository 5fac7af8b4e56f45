#include "perisvc/handlers/pda.h"

const std::vector<HandlerEntry>& PdaHandlers() {
  static const std::vector<HandlerEntry> entries = {};
  return entries;
}
