#include "perisvc/handlers/lock_box.h"

const std::vector<HandlerEntry>& LockBoxHandlers() {
  static const std::vector<HandlerEntry> entries = {};
  return entries;
}
