// Stands in for a printer library (PRT_COMM_<brand>.dll, LPR_COMM_<brand>.dll).
// Every function records its arguments: integers in decimal, texts quoted.
//
// Built three ways: the default exports every function; FAKE_PRINTER_NO_EJECT
// leaves PT_Eject out, as libraries that eject by themselves do;
// FAKE_PRINTER_EJECT_ONLY exports nothing but PT_Eject.
#include "testing/vendors/fake_vendor.h"

using fake_vendor::FakeCall;

#ifndef FAKE_PRINTER_EJECT_ONLY
FAKE_EXPORT int PT_PrintImageFile(const char* port, int printType, int timeOut, int x, int y, int fileFormat,
                                  const char* imagePath) {
  return FakeCall("PT_PrintImageFile").Args(port, printType, timeOut, x, y, fileFormat, imagePath).Result();
}

FAKE_EXPORT int PT_PrintTxtFile(const char* port, int printType, int timeOut, int x, int y,
                                const char* txtPath) {
  return FakeCall("PT_PrintTxtFile").Args(port, printType, timeOut, x, y, txtPath).Result();
}

FAKE_EXPORT int PT_PrintImageStream(const char* port, int printType, int timeOut, int x, int y,
                                    int fileFormat, const char* image, int length) {
  return FakeCall("PT_PrintImageStream")
      .Args(port, printType, timeOut, x, y, fileFormat, image, length)
      .Result();
}

FAKE_EXPORT int PT_PrintTxtStream(const char* port, int printType, int timeOut, int x, int y,
                                  const char* text, int length) {
  return FakeCall("PT_PrintTxtStream").Args(port, printType, timeOut, x, y, text, length).Result();
}

FAKE_EXPORT int PT_PrintImageFileRevolve(const char* port, int printType, int timeOut, int x, int y,
                                         int fileFormat, const char* imagePath, int revolveFlag) {
  return FakeCall("PT_PrintImageFileRevolve")
      .Args(port, printType, timeOut, x, y, fileFormat, imagePath, revolveFlag)
      .Result();
}
#endif

#ifndef FAKE_PRINTER_NO_EJECT
FAKE_EXPORT int PT_Eject(const char* port, int printType) {
  return FakeCall("PT_Eject").Args(port, printType).Result();
}
#endif
