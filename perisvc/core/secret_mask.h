#pragma once
// Log lines never show passwords, PINs or keys: the values of these members,
// at any depth, are replaced by a mask.
#include <string>
#include <string_view>

// method: the request's InvokeMethod, empty when it is not known (some
// members are secret for one method only).
bool IsMaskedMember(std::string_view key, std::string_view method = {});
// Works on any text, JSON or not; everything but masked values is unchanged.
std::string MaskSecrets(std::string_view text, std::string_view method = {});
