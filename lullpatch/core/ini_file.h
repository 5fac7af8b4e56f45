#pragma once
// Values of an INI file ("[section]" lines, "key=value" lines), read as the
// terminals' INI readers do: section and key names without regard to case,
// blanks around names and values dropped.
#include <string>

// The value text, or fallback when the file, section or key is missing.
std::string ReadIniText(const std::string& file, const std::string& section, const std::string& key,
                        const std::string& fallback = "");
// The leading decimal integer of the value (0 when it has none), or fallback
// when the key is missing.
int ReadIniInt(const std::string& file, const std::string& section, const std::string& key, int fallback);
// The program's own INI file, lullpatch.ini beside it.
std::string ProgramIniPath();
