/*
 * Finds the handler of a device method by its number. The first lookup gathers the entries of the
 * handler families into one vector and sorts it by number; later lookups do a binary search in
 * that same vector.
 */
#include "perisvc/dispatch/handler_table.h"

#include <algorithm>
#include <vector>

#include "perisvc/dispatch/device_probe.h"
#include "perisvc/handlers/camera_fingerprint.h"
#include "perisvc/handlers/counter_terminal.h"
#include "perisvc/handlers/hardware_wallet.h"
#include "perisvc/handlers/ic_card.h"
#include "perisvc/handlers/id_card.h"
#include "perisvc/handlers/json_passthrough.h"
#include "perisvc/handlers/lock_box.h"
#include "perisvc/handlers/note_counter.h"
#include "perisvc/handlers/pda.h"
#include "perisvc/handlers/pin_pad.h"
#include "perisvc/handlers/printer.h"
#include "perisvc/handlers/smart_counter.h"
#include "perisvc/handlers/smart_counter_devices.h"
#include "perisvc/handlers/stripe_vehicle_queue.h"

namespace {

// Copies the entries, so the table does not depend on the families' own lists afterwards. A number
// should occur once: duplicates are not detected here, and std::sort leaves the order of equal
// numbers open.
std::vector<HandlerEntry> BuildTable() {
  std::vector<HandlerEntry> table = {
      {900010, &Invoke_IT_ProbeDeviceId},
  };
  for (const auto& e : CameraFingerprintHandlers()) table.push_back(e);
  for (const auto& e : CounterTerminalHandlers()) table.push_back(e);
  for (const auto& e : HardwareWalletHandlers()) table.push_back(e);
  for (const auto& e : IcCardHandlers()) table.push_back(e);
  for (const auto& e : IdCardHandlers()) table.push_back(e);
  for (const auto& e : JsonPassThroughHandlers()) table.push_back(e);
  for (const auto& e : LockBoxHandlers()) table.push_back(e);
  for (const auto& e : NoteCounterHandlers()) table.push_back(e);
  for (const auto& e : PdaHandlers()) table.push_back(e);
  for (const auto& e : PinPadHandlers()) table.push_back(e);
  for (const auto& e : PrinterHandlers()) table.push_back(e);
  for (const auto& e : SmartCounterHandlers()) table.push_back(e);
  for (const auto& e : SmartCounterDeviceHandlers()) table.push_back(e);
  for (const auto& e : StripeVehicleQueueHandlers()) table.push_back(e);
  // The binary search in FindDeviceHandler relies on this order.
  std::sort(table.begin(), table.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
  return table;
}

}  // namespace

// The returned pointer stays valid because the static table is not changed after it is built.
const HandlerEntry* FindDeviceHandler(int number) {
  static const std::vector<HandlerEntry> table = BuildTable();
  auto it = std::lower_bound(table.begin(), table.end(), number,
                             [](const HandlerEntry& e, int n) { return e.number < n; });
  // lower_bound stops at the first number not below the wanted one, which may be a higher number
  // or the end.
  return it != table.end() && it->number == number ? &*it : nullptr;
}
