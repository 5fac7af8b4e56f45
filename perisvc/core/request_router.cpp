#include "perisvc/core/request_router.h"

#include <cstring>
#include <string_view>

#include "perisvc/config/config_methods.h"
#include "perisvc/config/device_config.h"
#include "perisvc/config/vendor_config.h"
#include "perisvc/core/json_value.h"
#include "perisvc/core/locks.h"
#include "perisvc/core/request_members.h"
#include "perisvc/core/secret_mask.h"
#include "perisvc/core/service_log.h"
#include "perisvc/core/service_results.h"
#include "perisvc/core/text_codec.h"
#include "perisvc/dispatch/device_call.h"
#include "perisvc/dispatch/terminal_info.h"
#include "perisvc/transfer/download_tasks.h"
#include "perisvc/transfer/updater_link.h"
#include "platform/clock.h"

namespace {

constexpr size_t kMaxLoggedAnswer = 163880;
const char* const kSeparator =
    "----------------------------------------------------------------------------------- ";

// Members whose text is not UTF-8 become strings holding the text in UTF-8.
void ConvertMembersToUtf8(JsonValue& answer) {
  JsonObject* object = answer.asObject();
  if (!object) return;
  for (size_t i = 0; i < object->size(); ++i) {
    JsonValue* v = object->valueAt(i);
    std::string text = v->toString();
    if (IsWellFormedUtf8(text.data(), text.size())) continue;
    v->assignString(AnsiToUtf8(text));
  }
}

// DEV290010: downloads and terminal information by FunctionCode, any other
// code goes to the device library.
void RouteDeviceInteraction(JsonValue& request) {
  JsonValue injson;
  injson.parse(request.get("RequestInjson").toString());
  const std::string code = injson.get("FunctionCode").toString();
  WriteLog('T', "开始调用设备交互通用接口,功能码为:[%s]", code.c_str());
  if (code == "DownLoad") {
    WriteLog('T', "开始调用下载柜外清固件包接口");
    StartDownloadTask(request);
  } else if (code == "CheckProc") {
    WriteLog('T', "开始调用查看柜外清固件包下载进度接口");
    QueryDownloadProgress(request);
  } else if (code == "CollectTerminalInfo") {
    WriteLog('T', "开始调用终端信息采集接口");
    HandleCollectTerminalInfo(request);
    WriteLog('T', "结束调用终端信息采集接口");
  } else {
    CallDeviceFunction(request);
  }
}

void RouteServiceMethod(const std::string& method, JsonValue& request) {
  if (method == "INI900010") {
    HandleReadDeviceConfig(request);
  } else if (method == "INI900020") {
    const int tid = platform::CurrentThreadId();
    Mutex& lock = ConfigLock();
    if (lock.LockInfinite() != 0) {
      WriteLog('T', "Thread ID:[%d] get lock fail! [%d]", tid, 4231);
      return;
    }
    WriteLog('T', "Thread ID:[%d] get lock success! [%d]", tid, 4235);
    HandleWriteDeviceConfig(request);
    lock.Unlock();
    WriteLog('T', "Thread ID: [%d] free lock success!", tid);
  } else if (method == "INI900030") {
    HandleSetTerminalMode(request);
  } else if (method == "INI900050") {
    HandleReadAllDeviceConfig(request);
  } else if (method == "TER900030") {
    GetTerminalInfo(request);
  } else if (method == "TER900040") {
    GetOsInfo(request);
  } else if (method == "DEV290010") {
    RouteDeviceInteraction(request);
  } else if (method == "INI900060") {
    QueryDriverVersions(request);
  } else if (method == "MFG110030") {
    HandleDriverDownload(request);
  } else {
    CallDeviceFunction(request);
  }
}

}  // namespace

std::string HandleRequest(const char* requestText) {
  JsonValue request;
  const bool parsed = request.parse(requestText);
  std::string method = parsed ? request.get("InvokeMethod").toString() : "null";
  WriteLog('T', "Received Data(UTF-8): [%s]", MaskSecrets(requestText, parsed ? method : "").c_str());
  if (!parsed) {
    WriteLog('T', "parseJson data failed");
  } else {
    if (request.isObject()) {
      request.member("ReturnCode");
      request.member("ReturnMessage");
      // Answers of the unconverted methods go out as they are, so their
      // preset must already be UTF-8.
      SetReturn(request, kPresetCode,
                IsReplyConversionExempt(method) ? std::string(kPresetText) : AnsiText(kPresetText));
    }
    WriteLog('T', "开始获取外设配置 ");
    RouteServiceMethod(method, request);
  }
  if (!IsReplyConversionExempt(method)) ConvertMembersToUtf8(request);
  std::string answer = request.serialize();
  if (ServiceHubSettings().responseLogSwitch == '0') {
    WriteLogAlt('T', "Responsed Data(UTF-8): [%s]", MaskSecrets(answer, method).c_str());
  } else {
    WriteLog('T', "Responsed Data(UTF-8): [%s]", MaskSecrets(answer, method).c_str());
  }
  WriteLog('T', "%s", kSeparator);
  return answer;
}

std::string BuildReplyText(JsonValue& answer) {
  ConvertMembersToUtf8(answer);
  std::string text = answer.serialize();
  std::string ansi = Utf8ToAnsi(text);
  if (ansi.size() < kMaxLoggedAnswer)
    WriteLog('T', "返回的数据: [%s]", MaskSecrets(ansi, answer.get("InvokeMethod").toString(), MaskedText::kAnsi).c_str());
  WriteLog('T', "%s", kSeparator);
  return text;
}
