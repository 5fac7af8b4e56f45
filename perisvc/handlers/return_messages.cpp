/*
 * Turns a vendor result code into message text by reading retCode.ini from the module's folder on
 * each lookup, without a cache. Both public lookups share one ANSI path that finds the message and
 * cuts it; the UTF-8 variant converts only afterwards, because the cut counts GBK bytes. The
 * unknown-error text is held in UTF-8, so it is the ANSI lookup that has to convert it.
 */
#include "perisvc/handlers/return_messages.h"

#include <cstdio>
#include <cstring>

#include "perisvc/core/locks.h"
#include "perisvc/core/text_codec.h"

namespace {

constexpr size_t kMaxLine = 2047;
constexpr size_t kMaxMessage = 199;
constexpr const char* kUnknownError = "未知错误！";

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Cut after the last whole GBK character that fits.
std::string CutAnsi(const std::string& s, size_t max) {
  if (s.size() <= max) return s;
  size_t i = 0;
  while (i < max) {
    // A lead byte from 0x81 up takes its trail byte along. With max 199 and 100 two-byte
    // characters, i stops at 198 and 99 characters are kept.
    size_t n = static_cast<unsigned char>(s[i]) >= 0x81 ? 2 : 1;
    if (i + n > max) break;
    i += n;
  }
  return s.substr(0, i);
}

// Found: the message in ANSI. Missing file or code 0: nothing.
bool LookupAnsi(int code, std::string& message) {
  if (code == 0) return false;
  std::string value;
  int length = 0;
  // A code without a line still gives 0 here, so value stays empty and the caller gets an empty
  // message, not the unknown-error text.
  if (ReadCfgItem(GetModuleDir() + "/retCode.ini", std::to_string(code), value, length) != 0) return false;
  message = CutAnsi(value, kMaxMessage);
  return true;
}

}  // namespace

int ReadCfgItem(const std::string& path, const std::string& key, std::string& value, int& length) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  char buf[kMaxLine + 1];
  while (std::fgets(buf, sizeof buf, f)) {
    std::string line(buf);
    // Text mode drops a carriage return before the line feed.
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) line.erase(line.size() - 2, 1);
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (Trim(line.substr(0, eq)) != key) continue;
    // For "5 = paper out" the value is "paper": leading spaces are skipped and the next space ends
    // it.
    size_t start = line.find_first_not_of(' ', eq + 1);
    std::string v;
    if (start != std::string::npos) {
      size_t end = line.find_first_of(" \n", start);
      v = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    value = v;
    length = static_cast<int>(v.size());
    std::fclose(f);
    return 0;
  }
  std::fclose(f);
  return 0;
}

std::string LookupReturnMessage(int code) {
  std::string message;
  if (!LookupAnsi(code, message)) return AnsiText(kUnknownError);
  return message;
}

std::string LookupReturnMessageUtf8(int code) {
  std::string message;
  if (!LookupAnsi(code, message)) return kUnknownError;
  return AnsiToUtf8(message);
}
