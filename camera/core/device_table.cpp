/*
 * Turns the platform's video listing into the cameras the library supports: ids are cut from each
 * display name and looked up in a fixed table, and a device without a matching row is left out.
 * The process-wide microphone list and the name shortening used to match its entries are kept here
 * too.
 */
#include "camera/core/device_table.h"

#include <strings.h>

#include <cstdlib>

#include "platform/code_page.h"

namespace capturekit {
namespace {

struct UsbId {
  const char* vid;
  const char* pid;
  const char* model_class;
};

constexpr UsbId kUsbIdTable[] = {
    {"1DFC", "8413", "0"}, {"1DFC", "8513", "0"}, {"1DFC", "8613", "0"},
    {"1DFC", "8713", "0"}, {"1DFC", "8813", "0"},
};

bool SameIgnoringCase(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

}  // namespace

int LookupModelClass(const std::string& vid, const std::string& pid) {
  for (const auto& row : kUsbIdTable)
    if (SameIgnoringCase(vid, row.vid) && SameIgnoringCase(pid, row.pid)) return atoi(row.model_class);
  return -1;
}

bool ListRecognisedCameras(std::vector<RecognisedDevice>& out) {
  out.clear();
  std::vector<platform::CaptureDevice> cameras;
  if (!platform::ListCaptureDevices(platform::CaptureKind::Video, cameras)) return false;
  for (auto& c : cameras) {
    std::string display = c.display_name.substr(0, 512);
    RecognisedDevice d;
    // Each id is four characters at a fixed place. A name too short for one gives an empty id,
    // which matches no table row.
    d.vid = display.size() > 24 ? display.substr(24, 4) : "";
    d.pid = display.size() > 33 ? display.substr(33, 4) : "";
    d.model_class = LookupModelClass(d.vid, d.pid);
    // As unsigned, the -1 of an unknown camera becomes huge, so one test drops it together with
    // classes above 2.
    if (static_cast<unsigned>(d.model_class) >= 3u) continue;
    d.name = platform::Utf8ToGbk(c.friendly_name);
    d.device = std::move(c);
    out.push_back(std::move(d));
  }
  return true;
}

std::vector<AudioDeviceInfo>& Microphones() {
  static std::vector<AudioDeviceInfo> list;
  return list;
}

std::string ParenthesisedName(const std::string& name) {
  // "Mic (USB)" gives "USB"; "(USB)" opens at position 0 and stays whole.
  auto open = name.rfind('(');
  if (open == std::string::npos || open < 1) return name;
  std::string rest = name.substr(open + 1);
  auto close = rest.find(')');
  if (close != std::string::npos && close >= 1) rest.resize(close);
  return rest;
}

}  // namespace capturekit
