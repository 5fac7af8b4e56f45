#pragma once
// The devices the library recognises: the supported-camera table, the recognised cameras now
// present and the process-wide microphone list. Both the device list and the camera engine
// choose their devices from here.
#include <string>
#include <vector>

#include "platform/capture/capture_devices.h"

namespace capturekit {

// The model class of a (vendor, product) pair in the supported-camera table, -1 when unknown.
int LookupModelClass(const std::string& vid, const std::string& pid);

// The recognised video devices now present, in listing order; false when none can be listed.
struct RecognisedDevice {
  platform::CaptureDevice device;
  std::string vid, pid;
  std::string name;  // ANSI code page
  int model_class = 0;
};
bool ListRecognisedCameras(std::vector<RecognisedDevice>& out);

struct AudioDeviceInfo {
  int m_nUse = 0;
  std::string m_strName;  // ANSI code page
};

// The microphones listed so far, in listing order; KcUninit keeps them.
std::vector<AudioDeviceInfo>& Microphones();

// The name inside the last "(...)" of a device's friendly name: the text after the last "(" when
// that stands at position 1 or later, cut before the first ")" after it when that stands at
// position 1 or later of the rest; otherwise the whole name.
std::string ParenthesisedName(const std::string& name);

}  // namespace capturekit
