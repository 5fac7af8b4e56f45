#include "perisvc/handlers/stripe_vehicle_queue.h"

const std::vector<HandlerEntry>& StripeVehicleQueueHandlers() {
  static const std::vector<HandlerEntry> entries = {};
  return entries;
}
