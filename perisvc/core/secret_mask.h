#pragma once
// Log lines never show passwords, PINs or keys: the values of these members,
// at any depth, are replaced by a mask.
#include <string>
#include <string_view>

bool IsMaskedMember(std::string_view key);
// Works on any text, JSON or not; everything but masked values is unchanged.
std::string MaskSecrets(std::string_view text);
