#include "perisvc/dispatch/device_call.h"

#include "perisvc/core/json_value.h"
#include "perisvc/core/request_members.h"
#include "perisvc/core/text_codec.h"

void CallDeviceFunction(JsonValue& request) {
  // No device method is known yet.
  SetReturn(request, "-96", AnsiText("未找到调用方法"));
}
