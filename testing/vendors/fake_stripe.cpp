// Stands in for a magnetic-stripe reader library (MSG_COMM_<brand>.dll). Every
// function records its arguments: integers in decimal, texts quoted, output
// areas as their content at the call (so "" shows they were zeroed).
// out= is track 2, out2= track 3.
#include "testing/vendors/fake_vendor.h"

using fake_vendor::FakeCall;

FAKE_EXPORT int MS_ReadCard(int port, char* extPort, int baudRate, int timeOut, int mode, int charSet,
                            char* track2, char* track3) {
  return FakeCall("MS_ReadCard")
      .Args(port, extPort, baudRate, timeOut, mode, charSet, track2, track3)
      .Answer({{track2, 256}, {track3, 256}});
}

FAKE_EXPORT int MS_WriteCard(int port, char* extPort, int baudRate, int timeOut, int mode, int charSet,
                             char* track2, char* track3) {
  return FakeCall("MS_WriteCard")
      .Args(port, extPort, baudRate, timeOut, mode, charSet, track2, track3)
      .Result();
}
