#pragma once
// Texts between pages and the service are UTF-8; the service, its files and the
// vendor libraries work in the ANSI code page (GBK).
#include <cstddef>
#include <string>
#include <string_view>

// Lenient test: 4-byte sequences fail, a sequence cut off at the end passes.
bool IsWellFormedUtf8(const char* bytes, size_t length);
// Stricter: two-byte pairs must look unlike GBK (second byte 80-AD, or C2 B7).
bool IsUtf8Text(const char* bytes, size_t length);

// Convert a NUL-terminated text into dst (capacity bytes, NUL included); a
// result that does not fit is cut after the last whole character.
void Utf8ToAnsi(const char* src, char* dst, size_t capacity);
void AnsiToUtf8(const char* src, char* dst, size_t capacity);

std::string Utf8ToAnsi(std::string_view utf8);
std::string AnsiToUtf8(std::string_view ansi);

// The service's own messages are written in the source as UTF-8 and held in
// the ANSI code page, like the vendors' texts.
std::string AnsiText(std::string_view utf8Literal);
