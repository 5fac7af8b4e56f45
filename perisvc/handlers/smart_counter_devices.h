#pragma once
// Smart-counter methods of its devices: certificate and card dispenser, card
// readers, identity-card reader, IC card, passbook unit, document printer,
// dual camera, signature pad, lights and barcode reader.
#include <cstddef>
#include <string>
#include <vector>

#include "perisvc/handlers/handler_engine.h"
#include "perisvc/handlers/method_spec.h"

// Heap areas of the identity-image and signature methods, too large for the
// stack. Tests hand in their own to see a failed allocation.
class DeviceAreaAllocator {
 public:
  virtual ~DeviceAreaAllocator() = default;
  // A zeroed area of `size` bytes and one spare NUL, or nullptr.
  virtual char* Allocate(size_t size);
  virtual void Release(char* area);
};

void Invoke_ID_ReadTrack(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                         const std::string& programDir);
void Invoke_ES_GetSignature(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                            const std::string& programDir);
// The same two with the areas taken from `areas`.
void ReadIdTrackWith(ModuleHandle module, JsonValue& request, DeviceAreaAllocator& areas);
void GetSignatureWith(ModuleHandle module, JsonValue& request, DeviceAreaAllocator& areas);

// The family's methods.
const std::vector<MethodSpec>& SmartCounterDeviceMethods();
