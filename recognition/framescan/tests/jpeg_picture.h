#pragma once
// A BGR picture as the JPEG bytes framescan is handed.
#include <gtest/gtest.h>

#include <vector>

#include "recognition/pixcodec/pixcodec.h"

inline std::vector<unsigned char> JpegOf(int width, int height, std::vector<unsigned char> bgr) {
  im_image image{bgr.data(), YQ_BGR, width, height};
  unsigned char* jpeg = nullptr;
  int length = 0;
  EXPECT_EQ(im_encode(&image, 95, &jpeg, &length), 0);
  std::vector<unsigned char> out(jpeg, jpeg + length);
  im_free(jpeg);
  return out;
}
