#include "lullpatch/update/update_check.h"

#include <strings.h>

#include <algorithm>
#include <memory>

#include "lullpatch/config/client_config.h"
#include "lullpatch/core/common_utils.h"
#include "lullpatch/core/curl_client.h"
#include "lullpatch/core/terminal_identity.h"
#include "lullpatch/core/update_log.h"
#include "lullpatch/core/update_service.h"
#include "lullpatch/update/command_notifier.h"
#include "lullpatch/update/server_probe.h"
#include "lullpatch/update/version_records.h"
#include "platform/code_page.h"

namespace {

bool HasHttpScheme(const std::string& address) {
  return (address.size() >= 7 && ::strncasecmp(address.c_str(), "http://", 7) == 0) ||
         (address.size() >= 8 && ::strncasecmp(address.c_str(), "https://", 8) == 0);
}

// Parses the whole reply; false unless it is an object whose "data" (when
// present) is an object and whose "code" and version can be read as text.
bool ParseCheckReply(const std::string& text, Json::Value& reply) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &reply, &errors)) return false;
  } catch (const std::exception&) {
    return false;
  }
  if (!reply.isObject()) return false;
  const Json::Value& code = reply["code"];
  if (code.isArray() || code.isObject()) return false;
  const Json::Value& data = reply["data"];
  if (!data.isNull() && !data.isObject()) return false;
  if (data.isObject()) {
    const Json::Value& version = data["recentBrowserVerNo"];
    if (version.isArray() || version.isObject()) return false;
  }
  return true;
}

std::string ReplyVersion(const Json::Value& reply) {
  const Json::Value& data = reply["data"];
  return data.isObject() ? data["recentBrowserVerNo"].asString() : std::string();
}

// Sends the check request to the first non-empty address entry; false when
// the pass must end at once (no usable list, or a URL too long to build).
enum class CheckForm { kManualPass, kAutomaticPass, kVersionOnly };

bool RequestCheck(const std::vector<std::string>& entries, const std::string& localVersion, CheckForm form,
                  UpdatePass& state) {
  const bool automatic = form == CheckForm::kAutomaticPass;
  for (const std::string& entry : entries) {
    state.baseAddress = entry;
    if (entry.empty()) continue;
    GetLocalIpAddress(state.hostIp);
    state.encodedProvinceIp = UrlEncode(platform::Utf8ToGbk(ClientValues().provinceIp));
    state.macText = UrlEncode(state.macText);
    state.checkUrl =
        BuildCheckUrl(entry, localVersion, state.macText, state.hostIp, state.encodedProvinceIp, automatic);
    if (entry.size() > kMaxCheckUrl || state.checkUrl.size() > kMaxCheckUrl) {
      WriteLogLine("INFO", "更新地址过长，长度[%zu]", state.checkUrl.size());
      return false;
    }
    if (form == CheckForm::kManualPass)
      WriteLogLine("INFO", "手动更新，向[%s]获取版本", state.checkUrl.c_str());
    else if (automatic)
      WriteLogLine("INFO", "自动更新，向[%s]获取版本", state.checkUrl.c_str());
    else
      WriteLogLine("INFO", "向[%s]获取版本", state.checkUrl.c_str());
    WriteLogLine("DEBUG", "更新地址[%s]", state.checkUrl.c_str());
    state.responseBody.clear();
    state.requestResult = SharedCurlClient().GetJson(platform::Utf8ToGbk(state.checkUrl), state.responseBody,
                                                     state.requestError);
    if (state.requestResult != 0) {
      state.requestResult = -1;
      WriteLogLine("DEBUG", "[%s] 请求失败 [%s]", state.checkUrl.c_str(), state.requestError.c_str());
    }
    break;
  }
  return true;
}

void AnswerStartUpdate(int state, int code, const char* content) {
  CommandNotifier& notifier = CommandNotifier::Instance();
  notifier.SetState(kStartUpdate, state);
  notifier.Reply(kStartUpdate, code, content);
}

bool IsEmptyUpdatePath(const Json::Value& path) {
  return path.isNull() || ((path.isArray() || path.isObject()) && path.empty());
}

}  // namespace

bool SplitAddressList(const std::string& updateUrl, std::vector<std::string>& entries) {
  std::string list = updateUrl;
  std::replace(list.begin(), list.end(), '|', ' ');
  entries.clear();
  if (list.empty()) return false;
  entries = SplitCommandLine(list);
  return !entries.empty();
}

std::string BuildCheckUrl(const std::string& baseAddress, const std::string& localVersion,
                          const std::string& mac, const std::string& hostIp, const std::string& provinceIp,
                          bool automatic) {
  const ClientValueSet values = ClientValues();
  std::string url = HasHttpScheme(baseAddress) ? "" : "http://";
  url += baseAddress + kCheckPath + "?browserVerNo=" + localVersion + "&brhCode=" + values.brhCode +
         "&browserId=" + BrowserId + "&oprSystem=Windows&proBits=32&cpuArch=X86&kernelVersion=79&MAC=" + mac +
         "&hostIP=" + hostIp + "&networkEnv=" + values.networkEnv + "&areaIP=" + provinceIp;
  if (automatic) url += "&updateType=auto";
  return url;
}

bool IsPlainVersionText(const std::string& version) {
  if (version.empty() || version.find("..") != std::string::npos) return false;
  return std::all_of(version.begin(), version.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
           c == '_' || c == '-';
  });
}

void CheckAndDownloadUpdate(UpdateService& service, const std::string& localVersion, bool automatic,
                            bool* upToDate) {
  UpdatePass pass;
  pass.service = &service;
  pass.automatic = automatic;
  pass.upToDate = upToDate;
  service.SetServerVersion("");
  pass.macText = GetLocalMacAddress();
  pass.localVersion = localVersion;
  // Nothing of an earlier pass carries over into this one.
  service.stagedFileList = Json::Value();
  CommandNotifier::Instance().SetState(kGetUpdatePercent, 0);

  std::vector<std::string> entries;
  if (!SplitAddressList(ClientValues().updateUrl, entries)) {
    WriteLogLine("DEBUG", "强制更新请求链接为空,请检查url配置信息\n");
    return;
  }
  WriteLogLine("INFO", "配置了[%d]个地址", static_cast<int>(entries.size()));
  if (!RequestCheck(entries, localVersion, automatic ? CheckForm::kAutomaticPass : CheckForm::kManualPass,
                    pass))
    return;

  if (pass.requestResult < 0) {
    WriteLogLine("INFO", "本次检测失败，等待下次检查");
    AnswerStartUpdate(1001, 1001, "START_UPDATE_ERROR");
    return;
  }
  if (!Utf8ToAnsiString(pass.responseBody, pass.responseText)) {
    AnswerStartUpdate(1002, 1002, "START_UPDATE_ERROR");
    return;
  }
  pass.exeDir = service.exeDir;
  if (!ParseCheckReply(pass.responseText, pass.reply)) {
    AnswerStartUpdate(1002, 1002, "START_UPDATE_ERROR");
    EndUpdatePass(pass);
    return;
  }
  pass.replyCode = pass.reply["code"].asString();
  if (pass.replyCode != "0") {
    WriteLogLine("INFO", "服务端返回非零code = %s，此次升级不再继续进行", pass.replyCode.c_str());
    AnswerStartUpdate(1001, 1002, "START_UPDATE_ERROR");
    EndUpdatePass(pass);
    return;
  }
  pass.replyData = pass.reply["data"];
  pass.serverVersion = ReplyVersion(pass.reply);
  pass.updatePath = pass.replyData.isObject() ? pass.replyData["updatePath"] : Json::Value();
  service.SetServerVersion(pass.serverVersion);
  WriteLogLine("INFO", "服务端版本:%s", pass.serverVersion.c_str());

  // The decisions use the pass's own copies, so a version-only check running
  // meanwhile cannot change them.
  if (automatic && service.IsIdleUpdateBlackListed(localVersion, pass.serverVersion)) {
    EndUpdatePass(pass);
    return;
  }
  if (pass.serverVersion == localVersion) {
    WriteLogLine("INFO", "服务端版本与本地版本一致");
    service.SetCachedVersion("");
    if (upToDate) *upToDate = true;
    EndUpdatePass(pass);
    return;
  }
  if (service.CachedVersion() == pass.serverVersion) {
    WriteLogLine("INFO", "服务端版本与已缓存版本一致");
    CommandNotifier::Instance().SetDoneCount(1);
    CommandNotifier::Instance().SetTotalCount(1);
    AnswerStartUpdate(0, 0, "START_UPDATE_NOW");
    EndUpdatePass(pass);
    return;
  }
  if (IsEmptyUpdatePath(pass.updatePath)) {
    if (upToDate) *upToDate = true;
    WriteLogLine("INFO", "新版本无更新文件列表，无需更新！");
    EndUpdatePass(pass);
    return;
  }
  // The version names folders and reaches scripts from here on.
  if (!IsPlainVersionText(pass.serverVersion)) {
    WriteLogLine("INFO", "服务端版本[%s]不合法，此次升级不再继续进行", pass.serverVersion.c_str());
    AnswerStartUpdate(1002, 1002, "START_UPDATE_ERROR");
    EndUpdatePass(pass);
    return;
  }
  RunUpdateFilePlan(pass);
  EndUpdatePass(pass);
}

void CheckVersionImpl(UpdateService& service, const std::string& localVersion, int, bool* upToDate) {
  WriteLogLine("INFO", "手动检查更新");
  UpdatePass check;
  service.SetServerVersion("");
  check.macText = GetLocalMacAddress();
  if (ClientValues().updateUrl.empty()) service.LoadClientConfig();
  std::vector<std::string> entries;
  if (!SplitAddressList(ClientValues().updateUrl, entries)) {
    WriteLogLine("INFO", "强制更新请求链接为空,请检查url配置信息\n");
    return;
  }
  WriteLogLine("INFO", "配置了[%d]个地址", static_cast<int>(entries.size()));
  if (!RequestCheck(entries, localVersion, CheckForm::kVersionOnly, check)) return;
  CommandNotifier& notifier = CommandNotifier::Instance();
  if (check.requestResult != 0) notifier.Reply(kGetRemoteVersion, 1001, "GET_REMOTE_VERSION_ERROR");
  if (check.requestResult < 0) {
    notifier.Reply(kGetRemoteVersion, 1001, "GET_REMOTE_VERSION_ERROR");
    WriteLogLine("INFO", "本次检测失败，等待下载检查");
    return;
  }
  if (!Utf8ToAnsiString(check.responseBody, check.responseText)) {
    notifier.Reply(kGetRemoteVersion, 1001, "GET_REMOTE_VERSION_ERROR");
    return;
  }
  if (!ParseCheckReply(check.responseText, check.reply)) {
    notifier.Reply(kGetRemoteVersion, 1002, "RECEIVE_DATE_ERROR");
    return;
  }
  const std::string serverVersion = ReplyVersion(check.reply);
  service.SetServerVersion(serverVersion);
  WriteLogLine("INFO", "服务端版本:%s", serverVersion.c_str());
  if (serverVersion.empty() || serverVersion == localVersion)
    notifier.Reply(kGetRemoteVersion, 1, "LOACAL_HAS_NEW_VERSION");
  else
    notifier.Reply(kGetRemoteVersion, 2, serverVersion);
  if (serverVersion == localVersion) {
    service.SetCachedVersion("");
    if (upToDate) *upToDate = true;
  } else if (upToDate) {
    *upToDate = false;
  }
}

void UpdateService::CheckAndDownload(bool automatic, bool* upToDate) {
  CheckAndDownloadUpdate(*this, LocalVersion(), automatic, upToDate);
}

void UpdateService::CheckVersion(int runKind, bool* upToDate) {
  CheckVersionImpl(*this, LocalVersion(), runKind, upToDate);
}
