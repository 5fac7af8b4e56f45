// Stands in for the queue machine's library (IQS_COMM_<brand>.dll). It records
// its arguments (integers in decimal, texts quoted, the reply area as its
// content at the call) and writes out= into the reply area.
#include "testing/vendors/fake_vendor.h"

FAKE_EXPORT int IQS_SendtoQuemach(char* ip, int port, char* injson, char* reply) {
  return fake_vendor::FakeCall("IQS_SendtoQuemach").Args(ip, port, injson, reply).Answer({{reply, 10240}});
}
