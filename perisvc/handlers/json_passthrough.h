#pragma once
// Methods that hand a JSON text to the device library and its JSON answer back.
#include <vector>

#include "perisvc/handlers/handler_engine.h"

// The handler table entries of the family.
const std::vector<HandlerEntry>& JsonPassThroughHandlers();
