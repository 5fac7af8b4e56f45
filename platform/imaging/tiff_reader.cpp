// TIFF: libtiff reads the directory, OpenCV the pixels.
#include "platform/imaging/decoders.h"

namespace imaging::detail {

bool DecodeTiff(Bytes bytes, CvRead read, PictureBudget& budget, MatPicture& out, std::string* error) {
  return DecodeWithOpenCv(bytes, read, budget, out, error);
}

}  // namespace imaging::detail
