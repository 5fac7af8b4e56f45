// KcPrint: the processed picture (both sides assembled in two-sided mode) on the default printer.
#include "camera/core/capture.h"
#include "camera/core/capturekit.h"
#include "camera/core/device_list.h"
#include "camera/core/kc_export.h"
#include "camera/core/print.h"

using capturekit::KcGuarded;

int KcPrint(int index) {
  return KcGuarded(__func__, 0, [&]() -> int {
    capturekit::CDeviceInfo* d = capturekit::DeviceAt(index);
    if (!d) return 0;
    capturekit::Picture picture;
    if (capturekit::CaptureToMemory(d->m_camera, picture) && picture.pixels.cols > 0 &&
        picture.pixels.rows > 0)
      capturekit::PrintPicture(picture);
    return 0;
  });
}
