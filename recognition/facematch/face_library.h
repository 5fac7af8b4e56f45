#pragma once
// The state and calls behind facematch's exports: the bound engine, its handle and feature
// length, the log beside the library, and the record key setting.
#include <string>

#include "recognition/facematch/facematch.h"
#include "platform/shared_library.h"

namespace facematch {

class FaceLibrary {
 public:
  // libraryDir: the folder of the facematch library file; engine, key file and log lie there.
  explicit FaceLibrary(std::string libraryDir);
  ~FaceLibrary();
  FaceLibrary(const FaceLibrary&) = delete;
  FaceLibrary& operator=(const FaceLibrary&) = delete;

  int Init();
  int Exit();
  int FeatureFromImage(const char* picturePath, char* featureText);
  int FeatureFromRecord(const char* record, char* featureText, const char* savePath);
  int FeatureFromMemory(const void* data, int length, char* featureText);
  int CompareTwoPictures(const void* data1, int length1, const void* data2, int length2);
  int CompareFeatures(const char* featureText1, const char* featureText2);
  int Exists(const char* picturePath);
  int FacePositions(const char* picturePath, int* rects);
  int FacePositionsInFrame(const void* pixels, int width, int height, int colourMode, int dpi, int* rects);

  // Appends one time-stamped line to facematch.log; a null format deletes the log.
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // One line of fixed text.
  void LogText(const char* text);

 private:
  struct Engine {
    ZqViewVersnFn version = nullptr;
    ZqViewDinitFn start = nullptr;
    ZqViewDexitFn stop = nullptr;
    ZqViewMinutFn fromFile = nullptr;
    ZqViewMatchFn match = nullptr;
    ZqViewImMutFn fromPixels = nullptr;
    ZqViewDetctFn detect = nullptr;
    ZqUnusedFn check = nullptr;
    ZqUnusedFn attributes = nullptr;
  };

  void Append(const char* message);
  bool BindEngine();
  void UnbindEngine();
  bool initialised() const { return handle_ != nullptr; }
  // Bytes of a feature buffer: 2 L, and never less than a feature text can decode to.
  std::size_t FeatureBufferBytes() const;
  std::size_t FeatureTextBytes() const;
  // Loads a picture in memory and takes its feature into buffer; the engine's result or -1.
  int FeatureOfPicture(const void* data, int length, unsigned char* buffer, const char* loadFailed,
                       const char* noFeature, bool logPicture);
  int DetectFaces(const std::uint8_t* pixels, int width, int height, int colourMode, int dpi, int* rects,
                  bool logFaces);
  int ScaleScore(int score) const;
  bool RecordKey(unsigned char key[16]);

  std::string libraryDir_;
  platform::SharedLibrary module_;
  Engine engine_;
  EngineHandle handle_ = nullptr;
  int featureLength_ = 0;
};

}  // namespace facematch
