// Everywhere but the kit's decoding program, OpenCV's codecs are linked as any library is.
#include "platform/imaging/opencv_codecs.h"

#include <opencv2/imgcodecs.hpp>

namespace imaging::detail {

cv::Mat CvImdecode(const cv::Mat& raw, int flags) { return cv::imdecode(raw, flags); }
bool LoadCvCodecs() { return true; }
bool CvCodecsLoaded() { return true; }

}  // namespace imaging::detail
