// Stands in for a device library that reports the id of the device on a port.
#include "testing/vendors/fake_vendor.h"

#ifndef FAKE_PROBE_MISSING

FAKE_EXPORT int IT_ProbeDeviceId(int port, char* out) {
  fake_vendor::FakeCall call("IT_ProbeDeviceId");
  call.Arg(port);
  int result = call.Result();
  call.Out(out, 256);
  return result;
}

#else

// A library of the right name that lacks IT_ProbeDeviceId.
FAKE_EXPORT int IT_Other(int port) {
  fake_vendor::FakeCall call("IT_Other");
  call.Arg(port);
  return call.Result();
}

#endif
