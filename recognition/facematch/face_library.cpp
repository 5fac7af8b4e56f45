#include "recognition/facematch/face_library.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <memory>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "platform/code_page.h"
#include "platform/program_dir.h"
#include "platform/temp_folder.h"
#include "recognition/facematch/facematch_codes.h"
#include "recognition/facematch/image_loader.h"

namespace facematch {

namespace {

constexpr const char* kEngineNames[] = {"ZqNow.dll", "ZqFacer.dll"};
constexpr const char* kLogFileName = "facematch.log";
// A feature longer than this is not an engine's answer we trust for buffer sizes.
constexpr int kMaxFeatureLength = 1 << 20;
// Largest picture an encrypted record may carry.
constexpr long kMaxRecordPicture = 64L << 20;
constexpr std::size_t kRecordHeader = 8;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<unsigned char, FreeDeleter>;

Buffer Zeroed(std::size_t bytes) { return Buffer(static_cast<unsigned char*>(std::calloc(bytes ? bytes : 1, 1))); }

// A decrypted picture: wiped before it is freed.
struct Wiped {
  std::vector<unsigned char> bytes;
  ~Wiped() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

// A picture loaded by the image loader, freed on every return.
struct LoadedPicture {
  unsigned char* pixels = nullptr;
  int width = 0, height = 0, mode = 0, dpi = 0;
  ~LoadedPicture() { free_image(&pixels); }
};

}  // namespace

FaceLibrary::FaceLibrary(std::string libraryDir) : libraryDir_(std::move(libraryDir)) {}

// The engine stays mapped: this runs while the process ends (or the host unloads us), and a
// dlclose from here can make the loader collect this very library while its code still runs.
FaceLibrary::~FaceLibrary() { module_.Release(); }

void FaceLibrary::Log(const char* format, ...) {
  if (!format) {
    std::remove((libraryDir_ + "/" + kLogFileName).c_str());
    return;
  }
  // The fixed texts go into the code page; arguments (paths are UTF-8 bytes) stay as they are.
  const std::string text = platform::Utf8ToGbk(format);
  char message[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, text.c_str(), args);
  va_end(args);
  Append(message);
}

void FaceLibrary::LogText(const char* text) { Append(platform::Utf8ToGbk(text).c_str()); }

void FaceLibrary::Append(const char* message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d %02d:%02d:%02d]", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::FILE* file = std::fopen((libraryDir_ + "/" + kLogFileName).c_str(), "a+");
  if (!file) return;
  std::fprintf(file, "%s ", stamp);
  std::fputs(message, file);
  std::fputs("\n", file);
  std::fclose(file);
}

void FaceLibrary::UnbindEngine() {
  engine_ = Engine{};
  module_.Free();
}

bool FaceLibrary::BindEngine() {
  UnbindEngine();
  std::string loaded;
  std::string lastError;
  for (const char* name : kEngineNames) {
    const std::string path = libraryDir_ + "/" + name;
    platform::SharedLibrary result(path);
    if (result.loaded()) {
      module_ = std::move(result);
      loaded = path;
      break;
    }
    lastError = result.error();
  }
  Log(kLogHostFolder, platform::ProgramDirectory().c_str());
  Log(kLogLibraryFolder, libraryDir_.c_str());
  if (!module_.loaded()) {
    Log(kLogNoEngine, lastError.c_str());
    return false;
  }
  Log(kLogEngine, loaded.c_str());
  auto bind = [&](auto& target, const char* name) { return module_.Bind(target, name); };
  bool all = bind(engine_.version, "ZqViewVersn") && bind(engine_.start, "ZqViewDinit") &&
             bind(engine_.stop, "ZqViewDexit") && bind(engine_.fromFile, "ZqViewMinut") &&
             bind(engine_.match, "ZqViewMatch") && bind(engine_.fromPixels, "ZqViewImMut") &&
             bind(engine_.detect, "ZqViewDetct") && bind(engine_.check, "ZqChckMinut") &&
             bind(engine_.attributes, "ZqDetectFaceAttr");
  if (!all) {
    UnbindEngine();
    return false;
  }
  return true;
}

std::size_t FaceLibrary::FeatureBufferBytes() const {
  const std::size_t l = static_cast<std::size_t>(featureLength_);
  return std::max(2 * l, 3 * ((l + 2) / 3) + 3);
}

std::size_t FaceLibrary::FeatureTextBytes() const {
  return 4 * ((static_cast<std::size_t>(featureLength_) + 2) / 3) + 1;
}

int FaceLibrary::ScaleScore(int score) const {
  if (score < 0) return score;
  return static_cast<int>(std::floor(score * kScoreFactor + 0.5));
}

int FaceLibrary::Init() {
  if (initialised()) return featureLength_;
  Log(nullptr);
  if (!BindEngine()) return kEngineUnavailable;
  int length = 0;
  std::uint16_t version[4] = {};
  engine_.version(&length, nullptr, version);
  Log(kLogEngineVersion, length, version[0], version[1], version[2], version[3]);
  if (length <= 0 || length > kMaxFeatureLength) {
    // Every buffer is sized from L: an engine without a sane one cannot be driven.
    Log(kLogBadFeatureLength, length);
    UnbindEngine();
    return kEngineUnavailable;
  }
  featureLength_ = length;
  EngineHandle handle = nullptr;
  int rc = engine_.start(&handle);
  if (rc < 0) return rc;
  handle_ = handle;
  return featureLength_;
}

int FaceLibrary::Exit() {
  if (!initialised()) return kNotInitialised;
  int rc = engine_.stop(handle_);
  handle_ = nullptr;
  return rc;
}

int FaceLibrary::FeatureFromImage(const char* picturePath, char* featureText) {
  if (!initialised()) return kNotInitialised;
  if (!picturePath || !featureText) return kNullArgument;
  Buffer buffer = Zeroed(FeatureBufferBytes());
  if (!buffer) return kRefused;
  int rc = engine_.fromFile(picturePath, buffer.get(), kEngineExtractQuality, handle_);
  if (rc < 0) featureText[0] = '\0';
  else base64_encode(featureText, buffer.get(), featureLength_);
  Log(kLogFeatureResult, rc, static_cast<int>(std::strlen(featureText)));
  return rc;
}

bool FaceLibrary::RecordKey(unsigned char key[16]) {
  std::string text;
  if (const char* value = std::getenv(kRecordKeyVariable); value && *value) {
    text = value;
  } else {
    std::ifstream in(libraryDir_ + "/" + kRecordKeyFile, std::ios::binary);
    if (!in) return false;
    std::getline(in, text);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  }
  if (text.size() != 16) return false;
  for (char c : text)
    if (c < 0x20 || c > 0x7E) return false;
  std::memcpy(key, text.data(), 16);
  OPENSSL_cleanse(text.data(), text.size());
  return true;
}

int FaceLibrary::FeatureFromRecord(const char* record, char* featureText, const char* savePath) {
  if (!record || !featureText) return kNullArgument;
  if (!initialised()) return kNotInitialised;
  const std::size_t recordLength = std::strlen(record);
  if (recordLength < kRecordHeader) {
    LogText(kLogRecordShort);
    return kRefused;
  }
  const std::string header(record, kRecordHeader);
  Log(kLogRecordLength, header.c_str());
  const long n = std::strtol(header.c_str(), nullptr, 10);
  if (n <= 0 || n > kMaxRecordPicture) {
    if (n != 0) Log(kLogRecordBadLength, n);
    return kRefused;
  }
  const std::size_t size = static_cast<std::size_t>(n);
  const std::size_t cipherBytes = 16 * (size / 16 + 1);
  if (recordLength - kRecordHeader > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    Log(kLogRecordTooLong, std::numeric_limits<int>::max());
    return kRefused;
  }
  const char* text = record + kRecordHeader;
  const int textLength = static_cast<int>(recordLength - kRecordHeader);
  // The buffers are sized from N: a Base64 part that decodes to more is refused.
  const int decodedBytes = base64_decode(text, textLength, nullptr);
  if (decodedBytes < 0) {
    LogText(kLogRecordBadText);
    return kRefused;
  }
  if (static_cast<std::size_t>(decodedBytes) > size + 20) {
    Log(kLogRecordTooLong, decodedBytes);
    return kRefused;
  }
  // A faulty or short cipher would be decrypted from zeros into a picture for the engine.
  Wiped cipher, plain;
  cipher.bytes.assign(size + 20, 0);
  const int cipherRead = base64_decode(text, textLength, cipher.bytes.data());
  if (cipherRead < 0) {
    LogText(kLogRecordBadText);
    return kRefused;
  }
  if (static_cast<std::size_t>(cipherRead) < cipherBytes) {
    Log(kLogRecordTooShort, cipherRead);
    return kRefused;
  }
  unsigned char key[16];
  if (!RecordKey(key)) {
    LogText(kLogRecordNoKey);
    return kRefused;
  }
  plain.bytes.assign(size + 20, 0);

  const unsigned char iv[16] = {};
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  int produced = 0;
  bool decrypted = context && EVP_DecryptInit_ex(context, EVP_aes_128_cbc(), nullptr, key, iv) == 1 &&
                   EVP_CIPHER_CTX_set_padding(context, 0) == 1 &&
                   EVP_DecryptUpdate(context, plain.bytes.data(), &produced, cipher.bytes.data(),
                                     static_cast<int>(cipherBytes)) == 1;
  EVP_CIPHER_CTX_free(context);
  OPENSSL_cleanse(key, sizeof key);
  if (!decrypted) {
    LogText(kLogRecordDecrypt);
    return kRefused;
  }

  std::string target;
  bool temporary = false;
  std::FILE* file = nullptr;
  if (savePath && *savePath) {
    target = savePath;
    file = std::fopen(target.c_str(), "wb");
  } else {
    // A private file (mode 0600) in the process's own temporary folder, removed after use.
    const std::string dir = platform::ProcessTempDirectory();
    std::string pattern = dir + "~XXXXXXXX";
    int fd = dir.empty() ? -1 : ::mkstemp(pattern.data());
    if (fd >= 0) {
      target = pattern;
      temporary = true;
      file = ::fdopen(fd, "wb");
      if (!file) ::close(fd);
    }
  }
  if (file) {
    std::fwrite(plain.bytes.data(), 1, size, file);
    std::fclose(file);
  } else {
    LogText(kLogRecordNoTarget);
  }
  int rc = target.empty() ? FeatureFromImage("", featureText) : FeatureFromImage(target.c_str(), featureText);
  if (temporary) std::remove(target.c_str());
  return rc;
}

int FaceLibrary::FeatureOfPicture(const void* data, int length, unsigned char* buffer, const char* loadFailed,
                                  const char* noFeature, bool logPicture) {
  LoadedPicture picture;
  if (!load_image_memory(&picture.pixels, &picture.width, &picture.height, &picture.mode, &picture.dpi,
                         kRequestAuto, data, length)) {
    LogText(loadFailed);
    return kNoPictureOrFeature;
  }
  if (logPicture) Log(kLogPicture, picture.width, picture.height, picture.mode, picture.dpi);
  int rc = engine_.fromPixels(buffer, picture.pixels, picture.width, picture.height, picture.mode, picture.dpi,
                              kEngineExtractQuality, handle_);
  if (rc <= 0) {
    Log(noFeature, rc);
    return kNoPictureOrFeature;
  }
  return rc;
}

int FaceLibrary::FeatureFromMemory(const void* data, int length, char* featureText) {
  if (!initialised()) return kNotInitialised;
  if (!data || !featureText) return kNullArgument;
  featureText[0] = '\0';
  Buffer buffer = Zeroed(FeatureBufferBytes());
  if (!buffer) return kRefused;
  int rc = FeatureOfPicture(data, length, buffer.get(), kLogLoadFailed, kLogNoFeature, true);
  if (rc <= 0) return rc;
  base64_encode(featureText, buffer.get(), featureLength_);
  Log(kLogFeatureResult, rc, static_cast<int>(std::strlen(featureText)));
  return rc;
}

int FaceLibrary::CompareTwoPictures(const void* data1, int length1, const void* data2, int length2) {
  if (!initialised()) return kNotInitialised;
  if (!data1 || !data2) return kNullArgument;
  Buffer first = Zeroed(FeatureBufferBytes());
  if (!first) return kRefused;
  int rc = FeatureOfPicture(data1, length1, first.get(), kLogLoadFailed1, kLogNoFeature1, false);
  if (rc <= 0) return rc;
  Buffer second = Zeroed(FeatureBufferBytes());
  if (!second) return kRefused;
  rc = FeatureOfPicture(data2, length2, second.get(), kLogLoadFailed2, kLogNoFeature2, false);
  if (rc <= 0) return rc;
  int score = ScaleScore(engine_.match(first.get(), second.get(), nullptr, handle_));
  Log(kLogScore, score);
  return score;
}

int FaceLibrary::CompareFeatures(const char* featureText1, const char* featureText2) {
  if (!initialised()) return kNotInitialised;
  if (!featureText1 || !featureText2) return kNullArgument;
  // A text longer than a feature text would decode past the buffers; the blanks and line ends
  // that the decoder passes over do not count.
  const std::size_t longest = FeatureTextBytes() - 1;
  for (const char* text : {featureText1, featureText2}) {
    const std::size_t length = std::strlen(text);
    if (length > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        static_cast<std::size_t>(base64_text_length(text, static_cast<int>(length))) > longest) {
      Log(kLogFeatureTextTooLong, static_cast<int>(std::min<std::size_t>(length, 0x7FFFFFFF)));
      return kRefused;
    }
  }
  Buffer first = Zeroed(FeatureBufferBytes());
  Buffer second = Zeroed(FeatureBufferBytes());
  if (!first || !second) return kRefused;
  base64_decode(featureText1, static_cast<int>(std::strlen(featureText1)), first.get());
  base64_decode(featureText2, static_cast<int>(std::strlen(featureText2)), second.get());
  int score = ScaleScore(engine_.match(first.get(), second.get(), nullptr, handle_));
  Log(kLogScore, score);
  return score;
}

int FaceLibrary::Exists(const char* picturePath) {
  if (!picturePath) return kNullArgument;
  if (!initialised()) return 0;
  std::unique_ptr<char[]> text(new (std::nothrow) char[FeatureTextBytes()]);
  if (!text) return kRefused;
  int rc = FeatureFromImage(picturePath, text.get());
  OPENSSL_cleanse(text.get(), FeatureTextBytes());
  return rc >= 0 ? 1 : 0;
}

int FaceLibrary::DetectFaces(const std::uint8_t* pixels, int width, int height, int colourMode, int dpi, int* rects,
                             bool logFaces) {
  auto faces = std::make_unique<FaceList>();
  std::memset(faces.get(), 0, sizeof(FaceList));
  faces->count = kFaceCapacity;
  int rc = engine_.detect(faces.get(), pixels, width, height, colourMode, dpi, kEngineDetectFlags, handle_);
  if (rc < 0) return rc;
  int count = faces->count;
  Log(kLogFaceCount, count);
  if (count <= 0) return rc;
  if (count > kFaceCapacity) {
    Log(kLogFaceCountClamped, count, kFaceCapacity);
    count = kFaceCapacity;
  }
  for (int i = 0; i < count; ++i) {
    const FaceEntry& face = faces->faces[i];
    const int x = face.x, y = face.y, x2 = face.x + face.width, y2 = face.y + face.height;
    rects[4 * i] = x;
    rects[4 * i + 1] = y;
    rects[4 * i + 2] = x2;
    rects[4 * i + 3] = y2;
    if (logFaces) Log(kLogFace, i, x, y, x2, y2);
  }
  return count;
}

int FaceLibrary::FacePositions(const char* picturePath, int* rects) {
  if (!rects) return kNullArgument;
  rects[0] = 0;
  Log(kLogFaceArraySize, 4);
  if (!initialised()) return kNotInitialised;
  if (!picturePath) return kPictureUnreadable;
  LoadedPicture picture;
  if (!load_image_file(picturePath, &picture.pixels, &picture.width, &picture.height, &picture.mode, &picture.dpi,
                       kRequestAuto))
    return kPictureUnreadable;
  return DetectFaces(picture.pixels, picture.width, picture.height, picture.mode, picture.dpi, rects, true);
}

int FaceLibrary::FacePositionsInFrame(const void* pixels, int width, int height, int colourMode, int dpi,
                                      int* rects) {
  if (!rects) return kNullArgument;
  rects[0] = 0;
  Log(kLogFaceArraySize, 4);
  if (!initialised()) return kNotInitialised;
  if (!pixels) return kNullArgument;
  const bool knownMode = colourMode == kModeRgb || colourMode == kModeGreen || colourMode == kModeGrey ||
                         colourMode == kModePremultiplied || colourMode == kModeBgra;
  if (width <= 0 || height <= 0 || !knownMode) {
    Log(kLogBadFrame, width, height, colourMode);
    return kNoPictureOrFeature;
  }
  return DetectFaces(static_cast<const std::uint8_t*>(pixels), width, height, colourMode, dpi, rects, false);
}

}  // namespace facematch
