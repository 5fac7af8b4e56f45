#pragma once
// Lock-box methods 220010 to 220040 (element SMB): the result of the last lock
// operation, online open/close requests, the box list and one lock's details.
// They take nothing from the device configuration and answer the integer 0 on
// success.
#include <string>
#include <vector>

#include "perisvc/handlers/handler_engine.h"
#include "perisvc/handlers/method_spec.h"

// The family's methods.
const std::vector<MethodSpec>& LockBoxMethods();
