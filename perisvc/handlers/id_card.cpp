#include "perisvc/handlers/id_card.h"

const std::vector<HandlerEntry>& IdCardHandlers() {
  static const std::vector<HandlerEntry> entries = {};
  return entries;
}
