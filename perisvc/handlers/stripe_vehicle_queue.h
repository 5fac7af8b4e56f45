#pragma once
// Magnetic-stripe reader and writer (400010, 400020), vehicle on-board unit
// (210010 to 210040) and the branch's queue machine (160010).
#include <string>
#include <vector>

#include "perisvc/handlers/handler_engine.h"
#include "perisvc/handlers/method_spec.h"

void Invoke_MS_ReadCard(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                        const std::string& programDir);
void Invoke_IQS_SendtoQuemach(ModuleHandle module, JsonValue& request, CDeviceConfig& config,
                              const std::string& programDir);

// The queue machine's port when the page names none.
inline constexpr int kDefaultQueuePort = 8689;
// Bytes of header before the queue machine's JSON reply.
inline constexpr size_t kQueueReplyHeader = 6;

// The family's methods.
const std::vector<MethodSpec>& StripeVehicleQueueMethods();
