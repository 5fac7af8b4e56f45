#pragma once
// MD5 digests: upper-case hex for texts, lower-case hex for files.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/md5_stream.h"

using platform::Md5Stream;

// out receives 32 upper-case hex digits and a NUL (33 bytes).
void Md5Hex(const char* text, char out[33]);
std::string Md5Hex(const std::string& text);
// Empty when the file cannot be opened.
std::string Md5FileHex(const std::string& path);
