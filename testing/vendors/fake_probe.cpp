// Stands in for a device library that reports the id of the device on a port.
#include "testing/vendors/fake_vendor.h"

#ifndef FAKE_PROBE_MISSING

FAKE_EXPORT int IT_ProbeDeviceId(int port, char* out) {
  return fake_vendor::FakeCall("IT_ProbeDeviceId").Args(port).Answer({{out, 256}});
}

#else

// A library of the right name that lacks IT_ProbeDeviceId.
FAKE_EXPORT int IT_Other(int port) { return fake_vendor::FakeCall("IT_Other").Args(port).Result(); }

#endif
