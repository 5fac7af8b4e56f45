// Stands in for a fingerprint reader library (FNG_COMM_<brand>.dll). Every
// function records its arguments: integers in decimal, texts quoted, integers
// passed by address as the value they point to, output areas as their content
// at the call (so "" shows they were zeroed). out= fills the feature or
// template area, out2= the reader's own area; the length word becomes len=, or
// the length of out= when the script gives none.
#include <cstring>

#include "testing/vendors/fake_vendor.h"

namespace {

using fake_vendor::FakeCall;

int Finger(const char* function, int port, const char* extPort, int baudRate, int timeOut, char* data,
           int* length, char* spare) {
  FakeCall call(function);
  call.Args(port, extPort, baudRate, timeOut, data, length, spare);
  int r = call.Answer({{data, 1024}, {spare, 128}});
  if (length) *length = static_cast<int>(call.Int("len", static_cast<long>(std::strlen(data))));
  return r;
}

}  // namespace

FAKE_EXPORT int FG_GetFeature(int port, const char* extPort, int baudRate, int timeOut, char* feature,
                              int* length, char* spare) {
  return Finger("FG_GetFeature", port, extPort, baudRate, timeOut, feature, length, spare);
}

FAKE_EXPORT int FG_GetTemplate(int port, const char* extPort, int baudRate, int timeOut, char* templ,
                               int* length, char* spare) {
  return Finger("FG_GetTemplate", port, extPort, baudRate, timeOut, templ, length, spare);
}

FAKE_EXPORT int FG_TipsGetTemplate(int port, const char* extPort, int baudRate, int timeOut, char* templ,
                                   int* length, char* spare) {
  return Finger("FG_TipsGetTemplate", port, extPort, baudRate, timeOut, templ, length, spare);
}
