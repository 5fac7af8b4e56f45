#pragma once
// Hardware-wallet methods 170010 to 170130 (HWA element): open, top up, draw
// from, cancel and synchronize a card-based digital-currency wallet, read its
// secure-element id and information, sign, and pass raw APDU commands.
#include <string>
#include <vector>

#include "perisvc/handlers/handler_engine.h"

// Respond members whose text is one JSON object go to the page as that
// object (EmbedJsonObjectMember); any other text stays a string.

// The handler table entries of the family.
const std::vector<HandlerEntry>& HardwareWalletHandlers();
