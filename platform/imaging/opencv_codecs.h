#pragma once
// OpenCV's own decoding (imdecode), which the readers of BMP, PNM, Sun raster, TIFF and JP2 files
// call once they have measured the picture. The kit's decoding program (kitdecode) starts without
// OpenCV's codecs, whose libraries take longer to load than most pictures take to decode, and loads
// them in its server once the first picture that needs them comes, or once it is idle: a worker
// forked after that finds them ready.
#include <opencv2/core.hpp>

namespace imaging::detail {

cv::Mat CvImdecode(const cv::Mat& raw, int flags);

// Makes CvImdecode ready in this process; false when the codecs cannot be loaded.
bool LoadCvCodecs();
bool CvCodecsLoaded();

}  // namespace imaging::detail
