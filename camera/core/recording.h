#pragma once
// Helpers of the recording exports.
#include <string>

namespace capturekit {

// The file name a sound writer takes for path: every doubled backslash reduced to one; empty when
// the name is empty or longer than the writer's 259 characters (nothing is recorded then).
std::string WriterFileName(const std::string& path);

// The name inside the last "(...)" of a device's friendly name: the text after the last "(" when
// that stands at position 1 or later, cut before the first ")" after it when that stands at
// position 1 or later of the rest; otherwise the whole name.
std::string ParenthesisedName(const std::string& name);

}  // namespace capturekit
