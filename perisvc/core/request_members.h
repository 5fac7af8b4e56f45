#pragma once
// Reading and writing members of a request the way every method does.
#include <string>
#include <string_view>

#include "perisvc/core/json_value.h"

// The member's text; empty when it is missing or JSON null.
inline std::string RequestText(const JsonValue& request, const char* key) {
  const JsonValue& v = request.get(key);
  if (v.type() == JsonValue::kEmpty || v.type() == JsonValue::kNull) return std::string();
  return v.toString();
}

inline void SetText(JsonValue& request, const char* key, const std::string& text) {
  request.member(key).assignString(text);
}

inline void SetReturn(JsonValue& request, const char* code, const std::string& message) {
  SetText(request, "ReturnCode", code);
  SetText(request, "ReturnMessage", message);
}

// Methods whose answers go out without the conversion to UTF-8: they write
// UTF-8 themselves.
inline bool IsReplyConversionExempt(std::string_view method) {
  constexpr std::string_view kExempt[] = {
      "IDD500010", "IDD500020", "FNG600010", "FNG600020", "MSG400010", "MSG400020", "ICC100010",
      "INI900010", "INI900020", "TER900030", "TER900040", "MPN300210", "MPN300220",
  };
  for (auto m : kExempt) {
    if (m == method) return true;
  }
  return false;
}
