#pragma once
// framescan's process-wide state and its operations behind the exports.
#include <functional>
#include <mutex>
#include <string>

#include "recognition/framescan/config.h"
#include "recognition/framescan/frame_log.h"
#include "recognition/framescan/framescan.h"
#include "recognition/pixcodec/pixcodec.h"

namespace framescan {

class FrameScan {
 public:
  // pixcodec's JPEG encoder as the crop step calls it.
  using Encoder = int (*)(const im_image* img, int quality, void* out, int* length);

  // libraryPath: the file of the loaded "framescan.dll" (or the host program's when framescan
  // was renamed).
  explicit FrameScan(std::function<std::string()> libraryPath,
                     FrameLog::Clock clock = std::chrono::system_clock::now, Encoder encode = im_encode);

  // Each runs its body under the guard: 0, a YqsError's code, or 1 for other exceptions.
  int Init(const char* resDir, const char* deviceId);
  int FrameDetect(const yqs_img* in, ocr_quad* corners, yqs_img* out);
  int Destroy();

  bool Initialised() const { return initialised_; }
  const std::string& ResourceDir() const { return resourceDir_; }
  const std::string& LibraryDir() const { return libraryDir_; }
  std::string LastError() const;
  FrameConfig& Config() { return config_; }
  FrameLog& Log() { return log_; }

 private:
  int Guard(const std::function<void()>& body);
  void InitBody(const char* resDir);
  void DestroyBody();
  void DetectBody(const yqs_img* in, ocr_quad* corners, yqs_img* out);
  void checkOCRInited() const;

  std::function<std::string()> libraryPath_;
  Encoder encode_;
  bool initialised_ = false;
  std::string resourceDir_;
  std::string libraryDir_;
  FrameConfig config_;
  FrameLog log_;
  mutable std::mutex lastErrorMutex_;
  std::string lastError_;
};

// The library's one instance, for the exports.
FrameScan& Instance();

}  // namespace framescan
