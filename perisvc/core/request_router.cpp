#include "perisvc/core/request_router.h"

#include <cstring>
#include <string_view>

#include "perisvc/core/json_value.h"
#include "perisvc/core/request_members.h"
#include "perisvc/core/secret_mask.h"
#include "perisvc/core/service_log.h"
#include "perisvc/core/service_results.h"
#include "perisvc/core/text_codec.h"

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

}  // namespace

ParsedRequest RequestRouter::Parse(const char* requestText) const {
  ParsedRequest request;
  request.text = requestText;
  request.parsed = request.value.parse(requestText);
  if (request.parsed && request.value.isObject()) {
    request.value.member("ReturnCode");
    request.value.member("ReturnMessage");
  }
  request.method = request.parsed ? request.value.get("InvokeMethod").toString() : "null";
  request.route = &routes_.Route(request.method);
  return request;
}

std::string RequestRouter::Answer(ParsedRequest& parsed) const {
  JsonValue& request = parsed.value;
  const std::string& method = parsed.method;
  const bool exempt = parsed.route->replyExempt;
  WriteLog('T', "Received Data(UTF-8): [%s]", MaskSecrets(parsed.text, parsed.parsed ? method : "").c_str());
  if (!parsed.parsed) {
    WriteLog('T', "parseJson data failed");
  } else {
    if (request.isObject()) {
      // Answers of the unconverted methods go out as they are, so their
      // preset must already be UTF-8.
      SetReturn(request, kPresetCode, exempt ? std::string(kPresetText) : AnsiText(kPresetText));
    }
    WriteLog('T', "开始获取外设配置 ");
    parsed.route->run(request);
  }
  if (!exempt) ConvertMembersToUtf8(request);
  std::string answer = request.serialize();
  if (responseLogSwitch_ == '0') {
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
    WriteLog('T', "返回的数据: [%s]",
             MaskSecrets(ansi, answer.get("InvokeMethod").toString(), MaskedText::kAnsi).c_str());
  WriteLog('T', "%s", kSeparator);
  return text;
}
