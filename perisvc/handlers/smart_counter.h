#pragma once
// Smart-counter methods: the platform, its boxes, cash dispenser and cash-in.
// Every handler binds the vendor function it is named after.
#include <string>
#include <vector>

#include "perisvc/handlers/handler_engine.h"

#define SMART_COUNTER_DECLARE(fn)                                                  \
  void Invoke_##fn(ModuleHandle module, JsonValue& request, CDeviceConfig& config, \
                   const std::string& programDir);

SMART_COUNTER_DECLARE(PB_Open)
SMART_COUNTER_DECLARE(PB_Reset)
SMART_COUNTER_DECLARE(PB_GetBoxInfo)
SMART_COUNTER_DECLARE(PB_GetBoxList)
SMART_COUNTER_DECLARE(PB_AddCash)
SMART_COUNTER_DECLARE(PB_CleanCash)
SMART_COUNTER_DECLARE(PB_GetDeviceStatus)
SMART_COUNTER_DECLARE(PB_AddSertificate)
SMART_COUNTER_DECLARE(PB_ClearSertificate)
SMART_COUNTER_DECLARE(PB_GetSertificateBoxInfo)
SMART_COUNTER_DECLARE(PB_GetInitializeState)
SMART_COUNTER_DECLARE(PB_CancelInsert)
SMART_COUNTER_DECLARE(PB_AllGetBoxList)
SMART_COUNTER_DECLARE(PB_AllAddCash)
SMART_COUNTER_DECLARE(PB_AllCheckCash)
SMART_COUNTER_DECLARE(PB_AllCleanCash)
SMART_COUNTER_DECLARE(PB_AllAddSertificate)
SMART_COUNTER_DECLARE(PB_AllClearSertificate)
SMART_COUNTER_DECLARE(PB_AllGetSertificateBoxInfo)
SMART_COUNTER_DECLARE(PB_GetSertificateStatus)
SMART_COUNTER_DECLARE(PB_WriteTrack)
SMART_COUNTER_DECLARE(PB_AllReadTrack)
SMART_COUNTER_DECLARE(PB_GetBoxInfo_Real)
SMART_COUNTER_DECLARE(PB_GetFSNFields)
SMART_COUNTER_DECLARE(CD_Withdraw)
SMART_COUNTER_DECLARE(CI_CashInStart)
SMART_COUNTER_DECLARE(CI_CashIn)
SMART_COUNTER_DECLARE(CI_CashInEnd)
SMART_COUNTER_DECLARE(CI_OpenShutter)
SMART_COUNTER_DECLARE(CI_GetEscrowStatus)

#undef SMART_COUNTER_DECLARE

// The handler table entries of the family.
const std::vector<HandlerEntry>& SmartCounterHandlers();
