#pragma once
// Magnetic-stripe reader and writer (400010, 400020), vehicle on-board unit
// (210010 to 210040) and the branch's queue machine (160010).
#include <string>
#include <vector>

#include "perisvc/handlers/handler_engine.h"

void Invoke_MS_ReadCard(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                        const std::string& programDir);
void Invoke_MS_WriteCard(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                         const std::string& programDir);
void Invoke_OBU_WriteVehicleInfo(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                                 const std::string& programDir);
void Invoke_IQS_SendtoQuemach(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                              const std::string& programDir);

// Request texts whose ANSI form does not fit the library's input area with
// its NUL are refused; the library is not called.
inline constexpr const char* kInputTooLongCode = "-95";
inline constexpr const char* kTrackTooLongText = "磁道数据超长";
inline constexpr const char* kVehicleInfoTooLongText = "车辆信息超长";

// The queue machine's port when the page names none.
inline constexpr int kDefaultQueuePort = 8689;
// Bytes of header before the queue machine's JSON reply.
inline constexpr size_t kQueueReplyHeader = 6;

// The handler table entries of the family.
const std::vector<HandlerEntry>& StripeVehicleQueueHandlers();
