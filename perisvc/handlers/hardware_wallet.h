#pragma once
// Hardware-wallet methods 170010 to 170130 (HWA element): open, top up, draw
// from, cancel and synchronize a card-based digital-currency wallet, read its
// secure-element id and information, sign, and pass raw APDU commands.
#include <string>
#include <vector>

#include "perisvc/handlers/handler_engine.h"
#include "perisvc/handlers/method_spec.h"

// Respond members whose text is one JSON object go to the page as that
// object (EmbedJsonObjectMember); any other text stays a string.

// The family's methods.
const std::vector<MethodSpec>& HardwareWalletMethods();
