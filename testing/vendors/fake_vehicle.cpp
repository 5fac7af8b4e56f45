// Stands in for a vehicle on-board unit library (OBU_COMM_<brand>.dll). Every
// function records its arguments: integers in decimal, texts quoted, output
// areas as their content at the call (so "" shows they were zeroed).
// OBU_ReadSysInfo fills its five areas from out= to out5=.
#include "testing/vendors/fake_vendor.h"

using fake_vendor::FakeCall;

FAKE_EXPORT int OBU_Open(int port, char* extPort, int baudRate, int timeOut) {
  return FakeCall("OBU_Open").Args(port, extPort, baudRate, timeOut).Result();
}

FAKE_EXPORT int OBU_Close(int port, char* extPort, int baudRate, int timeOut) {
  return FakeCall("OBU_Close").Args(port, extPort, baudRate, timeOut).Result();
}

FAKE_EXPORT int OBU_ReadSysInfo(int port, char* extPort, int baudRate, int timeOut, char* obuNo,
                                char* contractVersion, char* signedDate, char* expiredDate,
                                char* compositionType) {
  return FakeCall("OBU_ReadSysInfo")
      .Args(port, extPort, baudRate, timeOut, obuNo, contractVersion, signedDate, expiredDate,
            compositionType)
      .Answer({{obuNo, 17}, {contractVersion, 3}, {signedDate, 9}, {expiredDate, 9}, {compositionType, 3}});
}

FAKE_EXPORT int OBU_WriteVehicleInfo(int port, char* extPort, int baudRate, int timeOut, char* plateNo,
                                     char* plateColor, char* userType, char* vehicleClass, char* length,
                                     char* width, char* height, char* wheels, char* axles, char* wheelBases,
                                     char* weightLimits, char* specificInfo, char* engineNumber,
                                     char* contractSignedDate, char* contractExpiredDate) {
  return FakeCall("OBU_WriteVehicleInfo")
      .Args(port, extPort, baudRate, timeOut, plateNo, plateColor, userType, vehicleClass, length, width,
            height, wheels, axles, wheelBases, weightLimits, specificInfo, engineNumber, contractSignedDate,
            contractExpiredDate)
      .Result();
}
