#include "recognition/framescan/frame_scan.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/temp_folder.h"
#include "recognition/framescan/yqs_error.h"
#include "recognition/pixcodec/pixcodec.h"

namespace framescan {
namespace {

bool IsDirectory(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Releases a pixcodec or cardread buffer on every path out of a scope.
struct Release {
  void (*free)(void*);
  void* data;
  ~Release() {
    if (data) free(data);
  }
};

}  // namespace

FrameScan::FrameScan(std::function<std::string()> libraryPath, FrameLog::Clock clock, Encoder encode)
    : libraryPath_(std::move(libraryPath)), encode_(encode), log_(std::move(clock)) {}

std::string FrameScan::LastError() const {
  std::lock_guard<std::mutex> lock(lastErrorMutex_);
  return lastError_;
}

int FrameScan::Guard(const std::function<void()>& body) {
  int code = kOk;
  std::string text;
  try {
    body();
    return kOk;
  } catch (const YqsError& error) {
    code = error.code();
    text = error.what();
  } catch (const std::exception& error) {
    code = kErrFailed;
    text = error.what();
  }
  log_.frame_log_error("YqsError", kLogApiError, text.c_str());
  std::lock_guard<std::mutex> lock(lastErrorMutex_);
  lastError_ = text;
  return code;
}

int FrameScan::Init(const char* resDir, const char*) { return Guard([&] { InitBody(resDir); }); }
int FrameScan::Destroy() { return Guard([&] { DestroyBody(); }); }
int FrameScan::FrameDetect(const yqs_img* in, ocr_quad* corners, yqs_img* out) {
  return Guard([&] { DetectBody(in, corners, out); });
}

void FrameScan::InitBody(const char* resDir) {
  if (initialised_) throw YqsError(kErrState, FormatMessage(kMsgAlreadyInited, "init", 182));
  std::string libraryPath = libraryPath_();
  if (libraryPath.size() > 255) libraryPath.resize(255);
  size_t cut = libraryPath.find_last_of("/\\");
  libraryDir_ = cut == std::string::npos ? libraryPath : libraryPath.substr(0, cut);

  // Paths are bytes on this system: the folder is used as given, never converted.
  std::string folder = (resDir && *resDir) ? resDir : libraryDir_;
  if (!IsDirectory(folder)) {
    throw YqsError(kErrBadInput, FormatMessage(kMsgResDirMissing, "init", 201, folder.c_str()));
  }
  resourceDir_ = folder;
  config_.load_config(resourceDir_.c_str(), "");
  log_.frame_log_start(resourceDir_, config_, platform::ProcessTempDirectory());
  log_.frame_log_debug("init", "libDir: %s, libPath: %s, res_dir: %s", libraryDir_.c_str(),
                       libraryPath.c_str(), resourceDir_.c_str());
  // cardread and the plug-ins are found through the libraries' run paths, not PATH; the
  // environment stays untouched, as the host's other threads may be reading it.
  // An empty runner text counts as none: cardread then picks its default runner and model.
  const char* runner = config_.murv_impl.empty() ? nullptr : config_.murv_impl.c_str();
  int r = ocr_init(resourceDir_.c_str(), runner, 4, nullptr, nullptr);
  if (r != 0) {
    throw YqsError(kErrState, FormatMessage(kMsgOcrInit, "initOCR", 251, r));
  }
  initialised_ = true;
  log_.frame_log_debug("init", "init thread: %lld",
                       static_cast<long long>(std::hash<std::thread::id>{}(std::this_thread::get_id())));
}

void FrameScan::DestroyBody() {
  if (initialised_) {
    ocr_destroy();
    initialised_ = false;
  }
  log_.frame_log_debug("init", "destroy sdk");
}

void FrameScan::checkOCRInited() const {
  if (!initialised_) throw YqsError(kErrState, FormatMessage(kMsgNotInited, "checkOCRInited", 286));
}

namespace {

// The crop as a JPEG of quality 80 in memory of our own allocator.
void data2yqsimg(FrameScan::Encoder encode, int format, unsigned char* pixels, int width, int height,
                 yqs_img* out) {
  im_image image{pixels, format, width, height};
  unsigned char* jpeg = nullptr;
  int length = 0;
  int r = encode(&image, 80, &jpeg, &length);
  if (r != 0) throw YqsError(kErrFailed, FormatMessage(kMsgEncode, "data2yqsimg", 193, r));
  Release releaseJpeg{im_free, jpeg};
  auto* copy = static_cast<unsigned char*>(std::malloc(length > 0 ? static_cast<size_t>(length) : 1));
  if (!copy) throw YqsError(kErrFailed, FormatMessage(kMsgOutputMemory, "data2yqsimg", 196, length));
  std::memcpy(copy, jpeg, static_cast<size_t>(length));
  out->len = length;
  out->data = copy;
}

void cropImage(FrameScan::Encoder encode, const im_image& decoded, const ocr_quad& corners, yqs_img* out) {
  ocr_image source{decoded.width, decoded.height, static_cast<unsigned char*>(decoded.data)};
  ocr_quad quad = corners;
  ocr_image cropped{};
  int r = ocr_crop_img(&source, &quad, 1, &cropped);
  if (r != 0) throw YqsError(kErrFailed, FormatMessage(kMsgCrop, "cropImage", 209, r));
  Release releaseCrop{ocr_free, cropped.data};
  try {
    data2yqsimg(encode, decoded.format == 0 ? 0 : 1, cropped.data, cropped.width, cropped.height, out);
  } catch (const YqsError& error) {
    throw YqsError(kErrFailed, FormatMessage(kMsgEncodeWrapped, "cropImage", 229, error.what()));
  }
}

bool AllZero(const ocr_quad& quad) {
  for (const ocr_point& point : quad.pt) {
    if (!(point.x == 0.0f) || !(point.y == 0.0f)) return false;
  }
  return true;
}

}  // namespace

void FrameScan::DetectBody(const yqs_img* in, ocr_quad* corners, yqs_img* out) {
  log_.frame_log_debug("easy", "image_frame_detect start");
  checkOCRInited();
  // A negative length would make the decoder read a file path out of the data.
  if (!in || !corners || !out || in->len < 0) {
    throw YqsError(kErrBadInput, FormatMessage(kMsgDecode, "image_frame_detect", 381, IM_EARGUMENT));
  }
  im_image decoded{};
  decoded.format = YQ_BGR;
  int r = im_decode(in->data, in->len, &decoded);
  if (r != 0) throw YqsError(kErrBadInput, FormatMessage(kMsgDecode, "image_frame_detect", 381, r));
  Release releaseDecoded{im_free, decoded.data};

  ocr_image picture{decoded.width, decoded.height, static_cast<unsigned char*>(decoded.data)};
  ocr_edge_card card{};
  int count = 1;
  if (ocr_detect_edge(&picture, &card, &count) == 0) *corners = card.corners;
  if (AllZero(*corners)) {
    throw YqsError(kErrNoFrame, FormatMessage(kMsgNoFrame, "image_frame_detect", 399));
  }
  cropImage(encode_, decoded, *corners, out);
  log_.frame_log_debug("easy", "image_frame_detect end");
}

}  // namespace framescan
