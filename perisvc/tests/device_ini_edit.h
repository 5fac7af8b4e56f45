#pragma once
// Changing attributes of device elements in a device.ini text.
#include <string>
#include <utility>
#include <vector>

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

// Attributes of one device element, set in this order.
using Attributes = std::vector<std::pair<std::string, std::string>>;
// Device elements and their attributes.
using DeviceElements = std::vector<std::pair<std::string, Attributes>>;

// Name, Port, ExtPort, BaudRate and TimeOut of a serially attached device.
inline Attributes Serial(const std::string& brand, const std::string& port, const std::string& extPort,
                         const std::string& baudRate, const std::string& timeOut) {
  return {
      {"Name", brand}, {"Port", port}, {"ExtPort", extPort}, {"BaudRate", baudRate}, {"TimeOut", timeOut}};
}

// Sets the elements' attributes in order.
inline void SetAttributes(std::string& ini, const DeviceElements& elements) {
  for (const auto& [element, attributes] : elements)
    for (const auto& [attribute, value] : attributes) SetAttribute(ini, element, attribute, value);
}

}  // namespace perisvc_testing
