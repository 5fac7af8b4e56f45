#pragma once
// Smart-counter methods of its devices: card dispenser, card reader, IC, passbook, printing, camera, signature, lights and barcode.
#include <vector>

#include "perisvc/handlers/handler_engine.h"

// The handler table entries of the family.
const std::vector<HandlerEntry>& SmartCounterDeviceHandlers();
