#pragma once
// facematch: face features from pictures through an outside face engine. A host loads
// libfacematch.so and calls these ten functions from one thread at a time. The engine (ZqNow.dll,
// else ZqFacer.dll) and the record key setting lie beside the library; it logs to facematch.log
// beside itself.
//
// Feature texts are Base64 (standard alphabet, '=' fill, NUL-ended) of the engine's L feature
// bytes: every featureText buffer must hold 4 * ceil(L / 3) + 1 bytes, L being face_init's result.
#include <cstddef>
#include <cstdint>

extern "C" {

// Returns L (> 0), -30 when the engine cannot be bound, or the engine's negative start result.
int face_init();
// Returns -50 before face_init, else the engine's release result.
int face_exit();
// The engine reads the picture file itself; >= 0 success (featureText filled), else "" and the
// engine's negative result; -50, -55, -60.
int face_get_feature_from_image(const char* picturePath, char* featureText);
// record: 8 decimal digits N (the picture's byte count) and the Base64 of the picture encrypted
// with AES-128-CBC under the record key, zero IV, 16 * (N / 16 + 1) bytes; a record whose Base64
// part is faulty or decodes to fewer bytes is refused (-60). The picture goes to
// savePath when given (and stays), else to a private temporary file that is removed.
int face_get_feature(const char* record, char* featureText, const char* savePath);
// A picture file's bytes in memory; the engine's result (> 0) or -1, -50, -55, -60.
int face_get_feature_from_memory(const void* data, int length, char* featureText);
// Two pictures in memory; score 0..100, the engine's negative result, -1, -50, -55, -60.
int face_comp_two_bin(const void* data1, int length1, const void* data2, int length2);
// Two feature texts; score 0..100, the engine's negative result, -50, -55, -60.
int face_comp_feature(const char* featureText1, const char* featureText2);
// 1 when a feature can be taken from the picture file, else 0; -55, -60.
int face_exist(const char* picturePath);
// Face rectangles (x1, y1, x2, y2 per face, at most 15 faces: rects holds 60 ints); the number of
// faces, the engine's negative result, -50, -55 (rects null), -70 (picture unreadable or no path).
int face_get_pos(const char* picturePath, int* rects);
// The same for pixels the caller holds (rows from the top, no gaps) in a colour mode of the loader.
int face_get_pos_from_frame(const void* pixels, int width, int height, int colourMode, int dpi, int* rects);

}  // extern "C"

namespace facematch {

// One face of the engine's face list: the engine's own 20 bytes, then the rectangle.
struct FaceEntry {
  std::uint8_t engine[20];
  std::int16_t x;
  std::int16_t y;
  std::uint16_t width;
  std::uint16_t height;
};
static_assert(sizeof(FaceEntry) == 28);
static_assert(offsetof(FaceEntry, x) == 20 && offsetof(FaceEntry, height) == 26);

inline constexpr int kFaceListEntries = 100;
// Faces facematch asks for and reports.
inline constexpr int kFaceCapacity = 15;

// The record exchanged with ZqViewDetct: count in (capacity), count out (faces found).
struct FaceList {
  std::int32_t count;
  FaceEntry faces[kFaceListEntries];
};
static_assert(sizeof(FaceList) == 2804);
static_assert(offsetof(FaceList, faces) == 4);

// The engine's functions as facematch calls them. The handle is the engine's context.
using EngineHandle = void*;
using ZqViewVersnFn = int (*)(int* featureLength, void* reserved, std::uint16_t version[4]);
using ZqViewDinitFn = int (*)(EngineHandle* handle);
using ZqViewDexitFn = int (*)(EngineHandle handle);
using ZqViewMinutFn = int (*)(const char* picturePath, unsigned char* feature, int quality, EngineHandle handle);
using ZqViewMatchFn = int (*)(const unsigned char* feature1, const unsigned char* feature2, void* reserved,
                              EngineHandle handle);
using ZqViewImMutFn = int (*)(unsigned char* feature, const std::uint8_t* pixels, int width, int height,
                              int colourMode, int dpi, int quality, EngineHandle handle);
using ZqViewDetctFn = int (*)(FaceList* faces, const std::uint8_t* pixels, int width, int height, int colourMode,
                              int dpi, int flags, EngineHandle handle);
using ZqUnusedFn = int (*)();

// Constants facematch hands the engine as they are.
inline constexpr int kEngineExtractQuality = 40;
inline constexpr int kEngineDetectFlags = 0;

}  // namespace facematch
