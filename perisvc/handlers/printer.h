#pragma once
// Printer methods.
#include <vector>

#include "perisvc/handlers/handler_engine.h"

// The handler table entries of the family.
const std::vector<HandlerEntry>& PrinterHandlers();
