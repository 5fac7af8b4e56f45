#pragma once
// Changing one attribute of a device element in a device.ini text.
#include <string>

namespace perisvc_testing {

// Sets attr of element to value, appending the attribute when it is missing.
inline void SetAttribute(std::string& ini, const std::string& element, const std::string& attr,
                         const std::string& value) {
  size_t at = ini.find("<" + element + " ");
  size_t end = ini.find("/>", at);
  size_t a = ini.find(" " + attr + "=\"", at);
  if (a == std::string::npos || a > end) {
    ini.insert(end, attr + "=\"" + value + "\" ");
    return;
  }
  size_t v = a + attr.size() + 3;
  ini.replace(v, ini.find('"', v) - v, value);
}

}  // namespace perisvc_testing
