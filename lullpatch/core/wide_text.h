#pragma once
// The program keeps its texts in UTF-8; where the terminals count or store
// texts as UTF-16 (the log), these convert and measure.
#include <string>
#include <string_view>

// Malformed UTF-8 bytes become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
// The longest prefix of text that is at most `units` UTF-16 units long and
// does not split a character.
std::string CutUtf16Units(const std::string& text, size_t units);
// True when every byte sequence is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);
