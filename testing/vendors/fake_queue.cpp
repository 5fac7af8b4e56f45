// Stands in for the queue machine's library (IQS_COMM_<brand>.dll). It records
// its arguments (integers in decimal, texts quoted, the reply area as its
// content at the call) and writes out= into the reply area.
#include "testing/vendors/fake_vendor.h"

using fake_vendor::FakeCall;

FAKE_EXPORT int IQS_SendtoQuemach(char* ip, int port, char* injson, char* reply) {
  FakeCall call("IQS_SendtoQuemach");
  call.Arg(ip).Arg(port).Arg(injson).Arg(reply);
  int r = call.Result();
  call.Out(reply, 10240);
  return r;
}
