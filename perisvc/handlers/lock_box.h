#pragma once
// Lock-box methods 220010 to 220040 (element SMB): the result of the last lock
// operation, online open/close requests, the box list and one lock's details.
// They take nothing from the device configuration and answer the integer 0 on
// success.
#include <string>
#include <vector>

#include "perisvc/handlers/handler_engine.h"

// The handler table entries of the family.
const std::vector<HandlerEntry>& LockBoxHandlers();
