#include "perisvc/handlers/hardware_wallet.h"

const std::vector<HandlerEntry>& HardwareWalletHandlers() {
  static const std::vector<HandlerEntry> entries = {};
  return entries;
}
