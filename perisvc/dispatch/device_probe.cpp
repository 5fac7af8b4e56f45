/*
 * Describes the vendor's port probe as a table row that the shared vendor-call code runs, and
 * supplies the method spec under which it is found.
 */
#include "perisvc/dispatch/device_probe.h"

void Invoke_IT_ProbeDeviceId(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                             const std::string&) {
  // Built on the first call and reused by later ones.
  static const VendorCallRow kRow{
      .function = "IT_ProbeDeviceId",
      .args = {RequestInt("RequestProbePort"), OutBuffer(256, "RespondDeviceInfo")},
      .successText = "设备探测成功",
      .nonNegativeSuccess = true,
      .trace = {"开始调用设备探测接口 ", "结束调用设备探测接口 "},
  };
  RunVendorCall(kRow, module, request, config);
}

const std::vector<MethodSpec>& ProbeMethods() {
  static const std::vector<MethodSpec> specs = {DeviceMethod(900010, &Invoke_IT_ProbeDeviceId)};
  return specs;
}
