#pragma once
// Reading and writing members of a request the way every method does.
#include <string>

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
