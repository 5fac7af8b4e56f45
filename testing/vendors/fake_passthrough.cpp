// Stands in for the libraries that take one JSON text and answer one: the
// general ones (PDA_, BSD_, BPT_, TOK_, CNA_, MBR_ and DEV_COMM_<brand>.dll)
// and the smart counter's pass-through calls. One library exports them all;
// a test installs it under whichever name the call needs.
//
// Every function records its arguments: integers in decimal, texts quoted,
// integers passed by address as the value they point to, output areas as
// their content at the call (so "" shows they were zeroed). out= scripts the
// output text; a length word gets back the length written, as libraries do.
#include <cstring>

#include "testing/vendors/fake_vendor.h"

namespace {

using fake_vendor::FakeCall;

// The answer of a call whose length word gets back the length of its output.
int Measured(int result, const char* out, int* length) {
  if (length != nullptr) *length = static_cast<int>(std::strlen(out));
  return result;
}

// (input, input length, output, length word) with an output area of `size` bytes.
int CommonCall(const char* function, const char* input, int inputLength, char* out, int* length,
               size_t size) {
  return Measured(FakeCall(function).Args(input, inputLength, out, length).Answer({{out, size}}), out,
                  length);
}

// The smart counter's calls: (input, output of 102401 bytes).
int CounterCall(const char* function, const char* input, char* out) {
  return FakeCall(function).Args(input, out).Answer({{out, 102401}});
}

}  // namespace

FAKE_EXPORT int PDA_CommonCall(char* input, int inputLength, char* out, int* length) {
  return CommonCall("PDA_CommonCall", input, inputLength, out, length, 2097153);
}

FAKE_EXPORT int BSD_CommonCall(char* input, int inputLength, char* out, int* length) {
  return CommonCall("BSD_CommonCall", input, inputLength, out, length, 102400);
}

FAKE_EXPORT int BPT_CommonCall(char* input, int inputLength, char* out, int* length) {
  return CommonCall("BPT_CommonCall", input, inputLength, out, length, 102400);
}

FAKE_EXPORT int TOK_CommCall(char* input, int inputLength, char* out, int* length) {
  return CommonCall("TOK_CommCall", input, inputLength, out, length, 102400);
}

FAKE_EXPORT int ChangeSocket(char* input, char* out) {
  return FakeCall("ChangeSocket").Args(input, out).Answer({{out, 512001}});
}

FAKE_EXPORT int MBR_CommCall(int port, int reserved, int baudRate, int timeOut, char* input, char* out,
                             int* length) {
  return Measured(FakeCall("MBR_CommCall")
                      .Args(port, reserved, baudRate, timeOut, input, out, length)
                      .Answer({{out, 102400}}),
                  out, length);
}

FAKE_EXPORT int DEV_CommCall(char* input, int* inputLength, char* out, int* length) {
  return Measured(FakeCall("DEV_CommCall").Args(input, inputLength, out, length).Answer({{out, 102400}}), out,
                  length);
}

FAKE_EXPORT int DPL_CommCall(char* input, char* out) { return CounterCall("DPL_CommCall", input, out); }
FAKE_EXPORT int CI_Common_Call(char* input, char* out) { return CounterCall("CI_Common_Call", input, out); }
FAKE_EXPORT int PB_Sertificate_Common_Call(char* input, char* out) {
  return CounterCall("PB_Sertificate_Common_Call", input, out);
}
FAKE_EXPORT int PB_GetData_Common_Call(char* input, char* out) {
  return CounterCall("PB_GetData_Common_Call", input, out);
}
FAKE_EXPORT int IC_Common_Call(char* input, char* out) { return CounterCall("IC_Common_Call", input, out); }
FAKE_EXPORT int PB_Passbook_Common_Call(char* input, char* out) {
  return CounterCall("PB_Passbook_Common_Call", input, out);
}
FAKE_EXPORT int PB_Common_Call(char* input, char* out) { return CounterCall("PB_Common_Call", input, out); }
FAKE_EXPORT int PB_Pin_Common_Call(char* input, char* out) {
  return CounterCall("PB_Pin_Common_Call", input, out);
}
