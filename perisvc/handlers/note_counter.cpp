#include "perisvc/handlers/note_counter.h"

const std::vector<HandlerEntry>& NoteCounterHandlers() {
  static const std::vector<HandlerEntry> entries = {};
  return entries;
}
