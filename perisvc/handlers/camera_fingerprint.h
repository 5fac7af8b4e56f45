#pragma once
// Camera and fingerprint methods: the document camera's preview and photo
// (CAM element, camera index 0), the dual camera's one call, and the
// fingerprint reader's feature and template (FNG element).
#include <cstddef>
#include <string>
#include <vector>

#include "perisvc/handlers/handler_engine.h"
#include "perisvc/handlers/method_spec.h"

void Invoke_CM_StartCamera(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                           const std::string& programDir);
void Invoke_CM_StartCamera_2(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                             const std::string& programDir);
void Invoke_CM_GetImage(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                        const std::string& programDir);
void Invoke_CM_DualCamera(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                          const std::string& programDir);

// The frame buffer handed to CM_GetImageBuffer. The driver copies a whole
// frame of whatever preview runs, and the largest preview this service starts
// is 800020's 1280 x 960 at three bytes a pixel, so the buffer holds that.
inline constexpr size_t kFrameBufferBytes = 1280 * 960 * 3;

// Photo file names the driver accepts, in bytes of the ANSI code page.
inline constexpr size_t kMaxPhotoFileBytes = 249;
inline constexpr size_t kDualFileNameArea = 1024;

// Where a photo file named by a page goes: absolute names ('/' or '\' first)
// stay where they point, relative ones lie below the program folder and may
// not climb out of it. Both separators are accepted and written as '/'. A
// drive letter names nothing on this system. The result is still UTF-8.
bool ResolveCameraFilePath(const std::string& programDir, const std::string& name, std::string& path);

// The family's methods.
const std::vector<MethodSpec>& CameraFingerprintMethods();
