#pragma once
// File-to-file picture operations: tiling several pictures into one, a small picture in the
// corner of a main one, a fixed resampling; and the barcode region of a frame.
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/imaging/picture_budget.h"

namespace capturekit {

// The paths of a list where each path is followed by ';' (text after the last ';' is ignored).
std::vector<std::string> SplitPathList(const std::string& list);
// The tiled canvas (white, 24-bit); empty when nothing is tiled.
cv::Mat TilePictures(const std::vector<cv::Mat>& pictures, int mode, int per_column, int per_row, int gap);
// Each call reads its pictures within one kit budget (imaging::kKitBudget), or the one given.
bool ImagesMix(const std::string& paths, int mode, int per_column, int per_row, int gap, const std::string& out);
bool ImagesMix(const std::string& paths, int mode, int per_column, int per_row, int gap, const std::string& out,
               imaging::PictureBudget& budget);
bool CombineMainSub(const std::string& main_path, const std::string& sub_path, const std::string& out);
bool CombineMainSub(const std::string& main_path, const std::string& sub_path, const std::string& out,
                    imaging::PictureBudget& budget);
bool Resample(const std::string& path);
// The barcode region: the selection crop widened to a multiple of 4.
cv::Mat BarcodeRegion(const cv::Mat& picture, int left, int top, int right, int bottom);

}  // namespace capturekit
