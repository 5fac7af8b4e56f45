#pragma once
// Turns one request text into its answer text.
#include <string>

class JsonValue;

std::string HandleRequest(const char* requestText);
// Converts the answer's ANSI member texts to UTF-8 and serialises it.
std::string BuildReplyText(JsonValue& answer);
