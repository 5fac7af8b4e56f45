// Stands in for an identity-card reader library (IDD_COMM_<brand>.dll). Every
// function records its arguments: integers in decimal, texts quoted, output
// areas as their content at the call (so "" shows they were zeroed).
//
// Script keys besides the common ones: out= is the identity text; photo= is
// written as the content of the file named by photofile= (a test names the
// head-photo file the reader would write for its card).
#include <fstream>

#include "testing/vendors/fake_vendor.h"

using fake_vendor::FakeCall;

FAKE_EXPORT int ID_GetInfo(int port, char* extPort, int baudRate, int timeOut, char* photoHead,
                           char* photoFace, char* photoBack, char* photoCard, char* identityInfo) {
  FakeCall call("ID_GetInfo");
  call.Args(port, extPort, baudRate, timeOut, photoHead, photoFace, photoBack, photoCard, identityInfo);
  int r = call.Answer({{identityInfo, 512}});
  if (call.Has("photofile")) {
    std::ofstream(call.Text("photofile"), std::ios::binary | std::ios::trunc) << call.Text("photo");
  }
  return r;
}

FAKE_EXPORT int ID_GetScan(int port, char* extPort, int baudRate, int timeOut, int scanFormat, int scanDpi,
                           char* photoFace, char* photoBack) {
  return FakeCall("ID_GetScan")
      .Args(port, extPort, baudRate, timeOut, scanFormat, scanDpi, photoFace, photoBack)
      .Result();
}
