// Stands in for a magnetic-stripe reader library (MSG_COMM_<brand>.dll). Every
// function records its arguments: integers in decimal, texts quoted, output
// areas as their content at the call (so "" shows they were zeroed).
// out= is track 2, out2= track 3.
#include "testing/vendors/fake_vendor.h"

namespace {

using fake_vendor::FakeCall;

FakeCall& Serial(FakeCall& call, int port, const char* extPort, int baudRate, int timeOut) {
  return call.Arg(port).Arg(extPort).Arg(baudRate).Arg(timeOut);
}

}  // namespace

FAKE_EXPORT int MS_ReadCard(int port, char* extPort, int baudRate, int timeOut, int mode, int charSet,
                            char* track2, char* track3) {
  FakeCall call("MS_ReadCard");
  Serial(call, port, extPort, baudRate, timeOut);
  call.Arg(mode).Arg(charSet).Arg(track2).Arg(track3);
  int r = call.Result();
  call.Out(track2, 256);
  call.Out(track3, 256, "out2");
  return r;
}

FAKE_EXPORT int MS_WriteCard(int port, char* extPort, int baudRate, int timeOut, int mode, int charSet,
                             char* track2, char* track3) {
  FakeCall call("MS_WriteCard");
  Serial(call, port, extPort, baudRate, timeOut);
  call.Arg(mode).Arg(charSet).Arg(track2).Arg(track3);
  return call.Result();
}
