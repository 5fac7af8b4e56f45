/*
 * Asks the update server for the newest version and decides what follows. CheckAndDownloadUpdate
 * runs a whole pass: CheckForUpdate sends the request and weighs the reply, RunFileStages follows
 * only on its kFileStages verdict, and FinishPass closes the pass either way. CheckVersion sends
 * the same kind of request but only answers the connections waiting for the remote version. Both
 * share RequestCheck and ParseCheckReply, and both clear the service's server version first, so
 * that a failed check leaves no older one behind.
 */
#include "lullpatch/update/update_check.h"

#include <strings.h>

#include <algorithm>
#include <memory>

#include "lullpatch/config/client_config.h"
#include "lullpatch/config/server_probe.h"
#include "lullpatch/core/command_codes.h"
#include "lullpatch/core/common_utils.h"
#include "lullpatch/core/curl_client.h"
#include "lullpatch/core/terminal_identity.h"
#include "lullpatch/core/update_log.h"
#include "lullpatch/core/update_service.h"
#include "lullpatch/core/version_records.h"
#include "lullpatch/update/pass_ledger.h"
#include "lullpatch/update/pass_observer.h"
#include "lullpatch/update/update_pass.h"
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
  // jsoncpp reports most errors through the return value but throws on some input, such as too
  // deep nesting; both count as a bad reply.
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &reply, &errors)) return false;
  } catch (const std::exception&) {
    return false;
  }
  if (!reply.isObject()) return false;
  const Json::Value& code = reply["code"];
  // asString throws on arrays and objects, so they are refused here and the later conversions of
  // code and version cannot fail. A missing key reads as null and becomes empty text.
  if (code.isArray() || code.isObject()) return false;
  const Json::Value& data = reply["data"];
  if (!data.isNull() && !data.isObject()) return false;
  if (data.isObject()) {
    const Json::Value& version = data["recentBrowserVerNo"];
    if (version.isArray() || version.isObject()) return false;
  }
  return true;
}

// Needs a reply that ParseCheckReply accepted. Without a "data" object the version is empty.
std::string ReplyVersion(const Json::Value& reply) {
  const Json::Value& data = reply["data"];
  return data.isObject() ? data["recentBrowserVerNo"].asString() : std::string();
}

// One check request and its reply.
struct CheckRequest {
  std::string baseAddress;
  std::string checkUrl;
  // 0 after a successful request, -1 after any failure; RequestCheck folds the client's other
  // codes into -1.
  int requestResult = 0;
  std::string requestError;
  std::string macText;  // percent-encoded once the request is built
  std::string hostIp;
  std::string encodedProvinceIp;
  std::string responseBody;
  std::string responseText;
  Json::Value reply;
};

// Sends the check request to the first non-empty address entry; false when
// the pass must end at once (no usable list, or a URL too long to build).
enum class CheckForm { kManualPass, kAutomaticPass, kVersionOnly };

// True means only that the pass may go on; whether the request itself succeeded is in
// state.requestResult.
bool RequestCheck(const std::vector<std::string>& entries, const std::string& localVersion, CheckForm form,
                  CheckRequest& state) {
  const bool automatic = form == CheckForm::kAutomaticPass;
  for (const std::string& entry : entries) {
    state.baseAddress = entry;
    if (entry.empty()) continue;
    GetLocalIpAddress(state.hostIp);
    state.encodedProvinceIp = UrlEncode(platform::Utf8ToGbk(ClientValues().provinceIp));
    // Encodes in place, so a second run on the same state would encode the percent signs again.
    // The break at the end of the loop body keeps it to one run per request.
    state.macText = UrlEncode(state.macText);
    state.checkUrl =
        BuildCheckUrl(entry, localVersion, state.macText, state.hostIp, state.encodedProvinceIp, automatic);
    // Both lengths are tested, since the finished URL adds the path and the whole query to the
    // entry.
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
    // Only one address is asked: with entries A and B, a failed request to A does not lead on to
    // B.
    break;
  }
  return true;
}

void AnswerStartUpdate(PassObserver& observer, int state, int code, const char* content) {
  // The state is stored before the waiting connections are answered. The two codes are separate
  // because a non-zero server code is kept as kCodeRequestFailed but answered as kCodeDataError.
  observer.SetState(kStartUpdate, state);
  observer.Reply(kStartUpdate, code, content);
}

bool IsEmptyUpdatePath(const Json::Value& path) {
  // Null, [] and {} count as empty. Text or a number does not, and passes on to the file stages.
  return path.isNull() || ((path.isArray() || path.isObject()) && path.empty());
}

}  // namespace

bool SplitAddressList(const std::string& updateUrl, std::vector<std::string>& entries) {
  std::string list = updateUrl;
  // Turns the bars into blanks for the splitter: "a|b" becomes "a b". The work is done on a copy,
  // so updateUrl keeps its bars.
  std::replace(list.begin(), list.end(), '|', ' ');
  // Cleared before the empty test, so the caller never sees old entries after false.
  entries.clear();
  if (list.empty()) return false;
  entries = SplitCommandLine(list);
  return !entries.empty();
}

std::string BuildCheckUrl(const std::string& baseAddress, const std::string& localVersion,
                          const std::string& mac, const std::string& hostIp, const std::string& provinceIp,
                          bool automatic) {
  // Copied once, so that brhCode and networkEnv come from the same reading of the settings.
  const ClientValueSet values = ClientValues();
  std::string url = HasHttpScheme(baseAddress) ? "" : "http://";
  // The values are joined in as they are, so mac and provinceIp must arrive percent-encoded, as
  // RequestCheck passes them.
  url += baseAddress + kCheckPath + "?browserVerNo=" + localVersion + "&brhCode=" + values.brhCode +
         "&browserId=" + BrowserId + "&oprSystem=Windows&proBits=32&cpuArch=X86&kernelVersion=79&MAC=" + mac +
         "&hostIP=" + hostIp + "&networkEnv=" + values.networkEnv + "&areaIP=" + provinceIp;
  if (automatic) url += "&updateType=auto";
  return url;
}

namespace {

// What the check of a pass decided.
enum class CheckVerdict { kDone, kFileStages };

// Returns kFileStages only after every test has passed. It sets upToDate to true where nothing is
// to be fetched but never to false, so the caller must initialise it, as RunAutomaticCycle does.
CheckVerdict CheckForUpdate(UpdateService& service, bool* upToDate, PassFacts& facts,
                            PassObserver& observer) {
  CheckRequest check;
  check.macText = GetLocalMacAddress();
  std::vector<std::string> entries;
  if (!SplitAddressList(ClientValues().updateUrl, entries)) {
    WriteLogLine("DEBUG", "强制更新请求链接为空,请检查url配置信息\n");
    return CheckVerdict::kDone;
  }
  WriteLogLine("INFO", "配置了[%d]个地址", static_cast<int>(entries.size()));
  const CheckForm form = facts.automatic ? CheckForm::kAutomaticPass : CheckForm::kManualPass;
  if (!RequestCheck(entries, facts.localVersion, form, check)) return CheckVerdict::kDone;
  // Copied before the result is tested, so FinishPass has them after a failed request too. The MAC
  // text is the percent-encoded form by now.
  facts.hostIp = check.hostIp;
  facts.macText = check.macText;

  if (check.requestResult < 0) {
    WriteLogLine("INFO", "本次检测失败，等待下次检查");
    AnswerStartUpdate(observer, kCodeRequestFailed, kCodeRequestFailed, kStartUpdateErrorText);
    return CheckVerdict::kDone;
  }
  if (!Utf8ToAnsiString(check.responseBody, check.responseText) ||
      !ParseCheckReply(check.responseText, check.reply)) {
    AnswerStartUpdate(observer, kCodeDataError, kCodeDataError, kStartUpdateErrorText);
    return CheckVerdict::kDone;
  }
  // A number 0 and the text "0" both read as "0". A missing code reads as empty text and ends the
  // pass.
  const std::string replyCode = check.reply["code"].asString();
  if (replyCode != "0") {
    WriteLogLine("INFO", "服务端返回非零code = %s，此次升级不再继续进行", replyCode.c_str());
    AnswerStartUpdate(observer, kCodeRequestFailed, kCodeDataError, kStartUpdateErrorText);
    return CheckVerdict::kDone;
  }
  const Json::Value& replyData = check.reply["data"];
  facts.serverVersion = ReplyVersion(check.reply);
  // Without a "data" object the path is null, which IsEmptyUpdatePath treats as no file list.
  facts.updatePath = replyData.isObject() ? replyData["updatePath"] : Json::Value();
  service.SetServerVersion(facts.serverVersion);
  WriteLogLine("INFO", "服务端版本:%s", facts.serverVersion.c_str());

  // The decisions use the pass's own copies, so a version-only check running
  // meanwhile cannot change them.
  if (facts.automatic && service.IsIdleUpdateBlackListed(facts.localVersion, facts.serverVersion))
    return CheckVerdict::kDone;
  if (facts.serverVersion == facts.localVersion) {
    WriteLogLine("INFO", "服务端版本与本地版本一致");
    // The terminal already runs the server's version, so a version cached for a later update no
    // longer applies.
    service.SetCachedVersion("");
    if (upToDate) *upToDate = true;
    return CheckVerdict::kDone;
  }
  if (service.CachedVersion() == facts.serverVersion) {
    WriteLogLine("INFO", "服务端版本与已缓存版本一致");
    // Nothing is downloaded for a version that is cached already; 1 of 1 makes the progress read
    // as complete.
    observer.SetDoneCount(1);
    observer.SetTotalCount(1);
    AnswerStartUpdate(observer, kCodeOk, kCodeOk, kStartUpdateNowText);
    return CheckVerdict::kDone;
  }
  if (IsEmptyUpdatePath(facts.updatePath)) {
    // A newer version without files offers nothing to fetch, so the caller is told it is up to
    // date although the versions differ.
    if (upToDate) *upToDate = true;
    WriteLogLine("INFO", "新版本无更新文件列表，无需更新！");
    return CheckVerdict::kDone;
  }
  // The version names folders and reaches scripts from here on.
  if (!IsPlainVersionText(facts.serverVersion)) {
    WriteLogLine("INFO", "服务端版本[%s]不合法，此次升级不再继续进行", facts.serverVersion.c_str());
    AnswerStartUpdate(observer, kCodeDataError, kCodeDataError, kStartUpdateErrorText);
    return CheckVerdict::kDone;
  }
  return CheckVerdict::kFileStages;
}

}  // namespace

// Facts and ledger live for this one pass and carry its results from the check through the file
// stages to FinishPass.
void CheckAndDownloadUpdate(UpdateService& service, const std::string& localVersion, bool automatic,
                            bool* upToDate, PassObserver& observer) {
  PassFacts facts;
  facts.automatic = automatic;
  facts.localVersion = localVersion;
  int64_t seconds = 0;
  GetCurrentTimeText(seconds, facts.startTime);
  service.SetServerVersion("");
  // Clears the result code of an earlier pass before this one can set its own.
  observer.SetState(kGetUpdatePercent, 0);

  PassLedger ledger(observer);
  if (CheckForUpdate(service, upToDate, facts, observer) == CheckVerdict::kFileStages)
    RunFileStages(service, facts, ledger);
  // Runs for both verdicts, also when no address was configured or the request failed.
  FinishPass(service, facts, ledger);
}

void CheckVersion(UpdateService& service, const std::string& localVersion, bool* upToDate,
                  PassObserver& observer) {
  WriteLogLine("INFO", "手动检查更新");
  CheckRequest check;
  service.SetServerVersion("");
  check.macText = GetLocalMacAddress();
  // The settings are loaded only when no address is known yet; otherwise the current ones are
  // used.
  if (ClientValues().updateUrl.empty()) LoadClientConfig(service);
  std::vector<std::string> entries;
  if (!SplitAddressList(ClientValues().updateUrl, entries)) {
    WriteLogLine("INFO", "强制更新请求链接为空,请检查url配置信息\n");
    return;
  }
  WriteLogLine("INFO", "配置了[%d]个地址", static_cast<int>(entries.size()));
  // A URL that is too long ends the check here without an answer to the waiting connections.
  if (!RequestCheck(entries, localVersion, CheckForm::kVersionOnly, check)) return;
  if (check.requestResult != 0)
    observer.Reply(kGetRemoteVersion, kCodeRequestFailed, kRemoteVersionErrorText);
  if (check.requestResult < 0) {
    observer.Reply(kGetRemoteVersion, kCodeRequestFailed, kRemoteVersionErrorText);
    WriteLogLine("INFO", "本次检测失败，等待下载检查");
    return;
  }
  if (!Utf8ToAnsiString(check.responseBody, check.responseText)) {
    observer.Reply(kGetRemoteVersion, kCodeRequestFailed, kRemoteVersionErrorText);
    return;
  }
  // A reply that cannot be parsed gets kCodeDataError, while a failed character conversion above
  // is answered like a failed request.
  if (!ParseCheckReply(check.responseText, check.reply)) {
    observer.Reply(kGetRemoteVersion, kCodeDataError, kRemoteVersionReplyErrorText);
    return;
  }
  const std::string serverVersion = ReplyVersion(check.reply);
  service.SetServerVersion(serverVersion);
  WriteLogLine("INFO", "服务端版本:%s", serverVersion.c_str());
  // An empty version is answered as "same", so the asking side is never offered a new version
  // without a number.
  if (serverVersion.empty() || serverVersion == localVersion)
    observer.Reply(kGetRemoteVersion, kRemoteVersionSame, kRemoteVersionSameText);
  else
    observer.Reply(kGetRemoteVersion, kRemoteVersionNewer, serverVersion);
  // Equal versions also drop the cached one, as in CheckForUpdate. Unlike there, a difference
  // writes false; the early returns above leave upToDate untouched.
  if (serverVersion == localVersion) {
    service.SetCachedVersion("");
    if (upToDate) *upToDate = true;
  } else if (upToDate) {
    *upToDate = false;
  }
}
