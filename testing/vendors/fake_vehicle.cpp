// Stands in for a vehicle on-board unit library (OBU_COMM_<brand>.dll). Every
// function records its arguments: integers in decimal, texts quoted, output
// areas as their content at the call (so "" shows they were zeroed).
// OBU_ReadSysInfo fills its five areas from out= to out5=.
#include "testing/vendors/fake_vendor.h"

namespace {

using fake_vendor::FakeCall;

FakeCall& Serial(FakeCall& call, int port, const char* extPort, int baudRate, int timeOut) {
  return call.Arg(port).Arg(extPort).Arg(baudRate).Arg(timeOut);
}

}  // namespace

FAKE_EXPORT int OBU_Open(int port, char* extPort, int baudRate, int timeOut) {
  FakeCall call("OBU_Open");
  Serial(call, port, extPort, baudRate, timeOut);
  return call.Result();
}

FAKE_EXPORT int OBU_Close(int port, char* extPort, int baudRate, int timeOut) {
  FakeCall call("OBU_Close");
  Serial(call, port, extPort, baudRate, timeOut);
  return call.Result();
}

FAKE_EXPORT int OBU_ReadSysInfo(int port, char* extPort, int baudRate, int timeOut, char* obuNo,
                                char* contractVersion, char* signedDate, char* expiredDate,
                                char* compositionType) {
  FakeCall call("OBU_ReadSysInfo");
  Serial(call, port, extPort, baudRate, timeOut);
  call.Arg(obuNo).Arg(contractVersion).Arg(signedDate).Arg(expiredDate).Arg(compositionType);
  int r = call.Result();
  call.Out(obuNo, 17);
  call.Out(contractVersion, 3, "out2");
  call.Out(signedDate, 9, "out3");
  call.Out(expiredDate, 9, "out4");
  call.Out(compositionType, 3, "out5");
  return r;
}

FAKE_EXPORT int OBU_WriteVehicleInfo(int port, char* extPort, int baudRate, int timeOut, char* plateNo,
                                     char* plateColor, char* userType, char* vehicleClass, char* length,
                                     char* width, char* height, char* wheels, char* axles, char* wheelBases,
                                     char* weightLimits, char* specificInfo, char* engineNumber,
                                     char* contractSignedDate, char* contractExpiredDate) {
  FakeCall call("OBU_WriteVehicleInfo");
  Serial(call, port, extPort, baudRate, timeOut);
  call.Arg(plateNo).Arg(plateColor).Arg(userType).Arg(vehicleClass).Arg(length).Arg(width).Arg(height);
  call.Arg(wheels).Arg(axles).Arg(wheelBases).Arg(weightLimits).Arg(specificInfo).Arg(engineNumber);
  call.Arg(contractSignedDate).Arg(contractExpiredDate);
  return call.Result();
}
