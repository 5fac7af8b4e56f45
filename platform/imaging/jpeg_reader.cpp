// JPEG through libjpeg, as OpenCV's imdecode reads it.
#include "platform/imaging/decoders.h"

namespace imaging::detail {

bool DecodeJpeg(Bytes bytes, CvRead read, PictureBudget& budget, MatPicture& out, std::string* error) {
  return DecodeWithOpenCv(bytes, read, budget, out, error);
}

}  // namespace imaging::detail
