#pragma once
#include "perisvc/handlers/handler_engine.h"

// The handler of a device method number, or nullptr.
const HandlerEntry* FindDeviceHandler(int number);
