#pragma once
// Text conversion between UTF-8 and the terminals' ANSI code page (GBK, CP936).
#include <string>
#include <string_view>

namespace platform {

// Characters that GBK lacks, and bytes that are not UTF-8, become '?'.
std::string Utf8ToGbk(std::string_view utf8);
// Bytes that do not form a GBK character become '?'.
std::string GbkToUtf8(std::string_view gbk);

}  // namespace platform
