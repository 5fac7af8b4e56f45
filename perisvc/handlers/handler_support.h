#pragma once
// Small pieces that the handlers written out by hand share.
#include <string>
#include <vector>

#include "perisvc/config/device_config.h"
#include "perisvc/core/json_value.h"
#include "perisvc/core/request_members.h"

namespace handlers {

// Members are copied out as text before anything is appended to the request.
inline std::string Text(const JsonValue& request, const char* member) {
  return request.get(member).toString();
}
inline int Int(const JsonValue& request, const char* member) { return DecimalPrefix(Text(request, member)); }
inline bool Unset(const std::string& text) { return text.empty() || text == "null"; }

// Zeroed vendor area with one spare NUL, so a library that fills the whole
// area still reads back as a terminated text.
class Area {
 public:
  explicit Area(size_t size) : bytes_(size + 1, '\0') {}
  char* get() { return bytes_.data(); }
  const char* data() const { return bytes_.data(); }
  std::string text() const { return std::string(bytes_.data()); }

 private:
  std::vector<char> bytes_;
};

inline void Succeed(JsonValue& request, const char* successText) { SetReturn(request, "0", successText); }

}  // namespace handlers
