// The counter terminal's firmware-version query, exported by both the counter-terminal and the
// PIN pad fakes (built into each).
#include "testing/vendors/fake_vendor.h"

FAKE_EXPORT int MP_GetFirmwareVersion(int port, const char* extPort, int baudRate, int timeOut, char* common,
                                      char* privateVersion) {
  return fake_vendor::FakeCall("MP_GetFirmwareVersion")
      .Args(port, extPort, baudRate, timeOut, common, privateVersion)
      .Answer({{common, 50, "V1.0"}, {privateVersion, 100}});
}
