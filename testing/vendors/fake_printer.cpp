// Stands in for a printer library (PRT_COMM_<brand>.dll, LPR_COMM_<brand>.dll).
// Every function records its arguments: integers in decimal, texts quoted.
//
// Built three ways: the default exports every function; FAKE_PRINTER_NO_EJECT
// leaves PT_Eject out, as libraries that eject by themselves do;
// FAKE_PRINTER_EJECT_ONLY exports nothing but PT_Eject.
#include "testing/vendors/fake_vendor.h"

namespace {

using fake_vendor::FakeCall;

// Port, print type, time-out, X and Y offset.
FakeCall& Head(FakeCall& call, const char* port, int printType, int timeOut, int x, int y) {
  return call.Arg(port).Arg(printType).Arg(timeOut).Arg(x).Arg(y);
}

}  // namespace

#ifndef FAKE_PRINTER_EJECT_ONLY
FAKE_EXPORT int PT_PrintImageFile(const char* port, int printType, int timeOut, int x, int y, int fileFormat,
                                  const char* imagePath) {
  FakeCall call("PT_PrintImageFile");
  Head(call, port, printType, timeOut, x, y).Arg(fileFormat).Arg(imagePath);
  return call.Result();
}

FAKE_EXPORT int PT_PrintTxtFile(const char* port, int printType, int timeOut, int x, int y,
                                const char* txtPath) {
  FakeCall call("PT_PrintTxtFile");
  Head(call, port, printType, timeOut, x, y).Arg(txtPath);
  return call.Result();
}

FAKE_EXPORT int PT_PrintImageStream(const char* port, int printType, int timeOut, int x, int y,
                                    int fileFormat, const char* image, int length) {
  FakeCall call("PT_PrintImageStream");
  Head(call, port, printType, timeOut, x, y).Arg(fileFormat).Arg(image).Arg(length);
  return call.Result();
}

FAKE_EXPORT int PT_PrintTxtStream(const char* port, int printType, int timeOut, int x, int y,
                                  const char* text, int length) {
  FakeCall call("PT_PrintTxtStream");
  Head(call, port, printType, timeOut, x, y).Arg(text).Arg(length);
  return call.Result();
}

FAKE_EXPORT int PT_PrintImageFileRevolve(const char* port, int printType, int timeOut, int x, int y,
                                         int fileFormat, const char* imagePath, int revolveFlag) {
  FakeCall call("PT_PrintImageFileRevolve");
  Head(call, port, printType, timeOut, x, y).Arg(fileFormat).Arg(imagePath).Arg(revolveFlag);
  return call.Result();
}
#endif

#ifndef FAKE_PRINTER_NO_EJECT
FAKE_EXPORT int PT_Eject(const char* port, int printType) {
  FakeCall call("PT_Eject");
  call.Arg(port).Arg(printType);
  return call.Result();
}
#endif
