#pragma once
// Identity-card reader methods: 500010 reads a card (identity text and the
// head photo as Base64), 500020 scans both sides of it into image files.
// Photo paths of the page are resolved against the document base folder.
#include <string>
#include <vector>

#include "perisvc/handlers/handler_engine.h"
#include "perisvc/handlers/method_spec.h"

void Invoke_ID_GetInfo(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                       const std::string& programDir);
void Invoke_ID_GetScan(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                       const std::string& programDir);

// Results of ReadFileBase64, carried to the page in
// RespondPhotoHeadBase64Returncod.
inline constexpr int kPhotoReadOk = 0;
inline constexpr int kPhotoUnreadable = -11;
inline constexpr int kPhotoNotOpened = -12;
inline constexpr int kPhotoTooLarge = -13;
// MakeHeadPhotoPath without one of its texts.
inline constexpr int kHeadPhotoNameMissingText = -34;

// Base64 of a head photo must fit 102400 bytes with its NUL.
inline constexpr size_t kMaxHeadPhotoBytes = 76797;
// A photo path must fit 10240 bytes with its NUL.
inline constexpr size_t kPhotoPathArea = 10240;

// A path with a drive letter (":") or a leading '/' and the empty path stay as
// they are; any other is put under the document base folder with the program
// folder's separator. False when it climbs out of that folder ("..") or names
// nothing. Leading backslashes only mean "from the base folder".
bool ResolvePhotoPath(const std::string& programDir, const std::string& path, std::string& resolved);

// The head-photo file the reader wrote for a card: the folder of headPath
// (up to its last '\' or '/'), the sixth "|"-field of identity, and headPath's
// extension (".bmp" when it has none). 0, or -34 when a text is missing.
int MakeHeadPhotoPath(const char* identity, const char* headPath, std::string& out);

// The whole file as Base64 into out: 0, -12 (cannot be opened), -13 (larger
// than a head photo may be) or -11 (cannot be read).
int ReadFileBase64(const std::string& path, std::string& out);

// The family's methods.
const std::vector<MethodSpec>& IdCardMethods();
