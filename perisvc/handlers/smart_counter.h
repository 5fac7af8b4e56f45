#pragma once
// Smart-counter methods: the platform, its boxes, cash dispenser and cash-in.
// Every method is a table row binding the vendor function it is named after.
#include <string>
#include <vector>

#include "perisvc/handlers/handler_engine.h"
#include "perisvc/handlers/method_spec.h"

// The family's methods.
const std::vector<MethodSpec>& SmartCounterMethods();
