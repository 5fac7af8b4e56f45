// scanprobe: tries framescan on one picture file and writes the cropped document to
// cropImage.jpg in the current folder.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "recognition/framescan/framescan.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("Input error!\n");
    std::printf("Example:\n");
    std::printf("%s \"VID_1DFC&PID_8888\" \"srcImage.jpg\"\n", argv[0]);
    return -1;
  }
  auto start = std::chrono::steady_clock::now();
  int r = yqs_init("", argv[1]);
  auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  std::printf("yqs_init r: %d, runtime: %lldms\r\n", r, static_cast<long long>(took.count() / 1000000));

  std::vector<unsigned char> picture;
  FILE* file = std::fopen(argv[2], "rb");
  // The detection still runs on the empty input and prints its code; standard error says why.
  if (!file) std::fprintf(stderr, "scanprobe: cannot open %s: %s\n", argv[2], std::strerror(errno));
  if (file) {
    std::fseek(file, 0, SEEK_END);
    long size = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    if (size > 0) {
      picture.assign(static_cast<size_t>(size), 0);
      size_t got = std::fread(picture.data(), 1, picture.size(), file);
      picture.resize(got);
    }
    std::fclose(file);
  }
  yqs_img in{static_cast<int32_t>(picture.size()), picture.empty() ? nullptr : picture.data()};
  ocr_quad corners{};
  yqs_img out{0, nullptr};
  r = yqs_frame_detect(&in, &corners, &out);
  std::printf("yqs_frame_detect r: %d\r\n", r);
  if (r == 0) {
    if (FILE* crop = std::fopen("cropImage.jpg", "wb")) {
      std::fwrite(out.data, 1, static_cast<size_t>(out.len), crop);
      std::fclose(crop);
    }
    if (out.data) yqs_free(out.data);
  }
  r = yqs_destory();
  std::printf("yqs_destory r: %d\r\n", r);
  return 0;
}
