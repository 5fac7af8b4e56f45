#pragma once
#include <string>
#include <string_view>

// Standard alphabet, '=' padding, no line breaks.
std::string Base64Encode(std::string_view bytes);
