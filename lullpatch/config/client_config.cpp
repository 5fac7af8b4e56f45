/*
 * Loads and saves the client's JSON configuration and chooses the base address of the management
 * service. LoadClientConfig spreads the file's members over the UpdateService and a process-wide
 * ClientValueSet, ties the province address to the installed version and then probes the built-in
 * servers. Other code reaches the shared set through ClientValues, which copies it, and
 * ChangeClientValues, which edits it under the lock. SaveClientConfig and
 * AddIdleUpdateBlackListEntry both read the file again and change only their own members, so
 * neither drops what the other wrote.
 */
#include "lullpatch/config/client_config.h"

#include <strings.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "lullpatch/config/server_probe.h"
#include "lullpatch/core/common_utils.h"
#include "lullpatch/core/ini_file.h"
#include "lullpatch/core/text_json.h"
#include "lullpatch/core/update_log.h"
#include "lullpatch/core/update_service.h"
#include "platform/code_page.h"

namespace {

// The values and their lock are never destroyed: detached download and report threads may still
// read them while the process ends.
std::mutex& ValuesLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

ClientValueSet& Values() {
  static auto* values = new ClientValueSet;
  return *values;
}

// A member as text: missing or null as empty, numbers and booleans as their
// text; objects and arrays, which have no text, as empty.
std::string TextOf(const Json::Value& doc, const char* key) {
  if (!doc.isObject()) return std::string();
  const Json::Value& v = doc[key];
  if (v.isNull() || v.isObject() || v.isArray()) return std::string();
  return v.asString();
}

// Texts the terminals keep in the ANSI code page.
std::string FromAnsi(const std::string& text) { return platform::GbkToUtf8(text); }
std::string ToAnsi(const std::string& text) { return platform::Utf8ToGbk(text); }

// False when the file could not be written whole (no UserData folder, a full disk, ...).
bool WriteWholeFile(const std::string& text) {
  std::ofstream out(kClientConfigPath, std::ios::trunc);
  out << text;
  // Closed before the test, since buffered text may meet a full disk only when it is flushed here.
  out.close();
  return !out.fail();
}

std::string ServerBaseUrl(const std::string& address) {
  return "http://" + address + ":" + std::to_string(kManagementPort) + "/tessalyapi/browser-manager/";
}

}  // namespace

// The copy is a snapshot: a change made after the call does not show in it.
ClientValueSet ClientValues() {
  std::lock_guard<std::mutex> hold(ValuesLock());
  return Values();
}

// The callback runs with the lock held. It must not call ClientValues or ChangeClientValues,
// because std::mutex cannot be locked twice by one thread.
void ChangeClientValues(const std::function<void(ClientValueSet&)>& change) {
  std::lock_guard<std::mutex> hold(ValuesLock());
  change(Values());
}

// n = 1 reads "Address1" of the SERVER section. A missing entry gives an empty text, which the
// callers take as no such server.
std::string BuiltInServerAddress(int n) {
  return ReadIniText(ProgramIniPath(), "SERVER", "Address" + std::to_string(n), "");
}

std::string BaseUrlFromTestAddress(const std::string& url) {
  const bool hasScheme =
      strncasecmp(url.c_str(), "http://", 7) == 0 || strncasecmp(url.c_str(), "https://", 8) == 0;
  std::string base = (hasScheme ? "" : "http://") + url + "/tessalyapi/browser-manager/";
  return base.size() <= kMaxUpdateUrl ? base : std::string();
}

void LoadClientConfig(UpdateService& service) {
  const std::string text = ReadTextFile(kClientConfigPath);
  Json::Value doc;
  // A missing file and an empty one are treated alike: the defaults are written out and also used
  // for this run.
  if (text.empty()) {
    service.timeList = kDefaultTimeList;
    doc["timeList"] = ToAnsi(service.timeList);
    for (const char* key : {"brhCode", "brhName", "browserId", "regionName", "provinceIP",
                            "TestNetworkDetectUrl", "provinceIPVer"})
      doc[key] = "";
    const bool written = WriteWholeFile(doc.toStyledString());
    ChangeClientValues([&](ClientValueSet& v) { v.clientConfig = doc; });
    if (written)
      WriteLogLine("INFO", "生成默认配置文件[%s]成功", kClientConfigPath);
    else
      WriteLogLine("ERROR", "生成默认配置文件[%s]失败", kClientConfigPath);
  } else {
    // The result is not looked at: if doc does not come out as an object, TextOf yields empty
    // texts for the members below.
    ParseJsonText(text, doc);
    ChangeClientValues([&](ClientValueSet& v) { v.clientConfig = doc; });
    const std::string stored = FromAnsi(TextOf(doc, "timeList"));
    if (stored == kOldDefaultTimeList) {
      service.timeList = kDefaultTimeList;
      SaveClientConfig(service);
    } else {
      service.timeList = stored;
    }
    service.brhName = FromAnsi(TextOf(doc, "brhName"));
    service.regionName = TextOf(doc, "regionName");
    ChangeClientValues([&](ClientValueSet& v) {
      v.brhCode = FromAnsi(TextOf(doc, "brhCode"));
      v.provinceIp = FromAnsi(TextOf(doc, "provinceIP"));
      v.testNetworkDetectUrl = TextOf(doc, "TestNetworkDetectUrl");
      v.provinceIpVer = TextOf(doc, "provinceIPVer");
    });
    if (doc.isObject() && doc.isMember("idleUpdateBlackList"))
      service.idleUpdateBlackList = doc["idleUpdateBlackList"];
  }

  service.GetLocalVersion();
  // provinceIPVer is kept just as the file holds it, in the ANSI code page, so the installed
  // version is converted before the two are compared.
  const std::string installed = ToAnsi(service.LocalVersion());
  const ClientValueSet current = ClientValues();
  // The province address holds only for the version it was stored under. With "1.2" stored and
  // "1.3" installed, it is cleared, stamped "1.3" and saved; at the next start the two match and
  // it stays. An empty stamp counts as a mismatch.
  if (current.provinceIpVer.empty() || current.provinceIpVer != installed) {
    ChangeClientValues([&](ClientValueSet& v) {
      v.provinceIp.clear();
      v.provinceIpVer = installed;
    });
    SaveClientConfig(service);
  }

  // The management service's base address, by which built-in servers answer.
  std::string url, env;
  const std::string first = BuiltInServerAddress(1), second = BuiltInServerAddress(2);
  if (!first.empty() && ProbeTcpConnect(first, kManagementPort)) {
    url = ServerBaseUrl(first);
    env = "01";
  }
  // Both servers are probed, and the second one's address wins. With both up, env is "01,02" and
  // url the second's; with only the second up, env is "02".
  if (!second.empty() && ProbeTcpConnect(second, kManagementPort)) {
    url = ServerBaseUrl(second);
    env = env.empty() ? "02" : env + ",02";
  }
  if (env.empty()) {
    const std::string test = current.testNetworkDetectUrl;
    if (test.size() < 9) {
      const std::string third = BuiltInServerAddress(3);
      // Only the third address is probed. When it answers, the flag file decides whether it or the
      // fourth is used.
      if (!third.empty() && ProbeTcpConnect(third, kManagementPort)) {
        std::error_code ec;
        url = ServerBaseUrl(std::filesystem::exists(kAlternateServerFlag, ec) ? BuiltInServerAddress(4)
                                                                              : third);
      }
    } else {
      url = BaseUrlFromTestAddress(test);
    }
    // Set even when no address was found, so "03" with an empty url is possible.
    env = "03";
  }
  if (url.size() > kMaxUpdateUrl) url.clear();
  // Both are set in one change, so a reader never sees the new url with the old environment.
  ChangeClientValues([&](ClientValueSet& v) {
    v.updateUrl = url;
    v.networkEnv = env;
  });
  WriteLogLine("INFO", "取得本地配置信息timeList:[%s],UpdateUrl:[%s]", service.timeList.c_str(), url.c_str());
}

// Starts from the file as it is now and replaces four members, so others, such as the idle update
// blacklist, survive. A file that is empty or holds no object is begun anew.
void SaveClientConfig(UpdateService& service) {
  const std::string text = ReadTextFile(kClientConfigPath);
  Json::Value doc;
  if (!text.empty()) ParseJsonText(text, doc);
  if (!doc.isObject()) doc = Json::Value(Json::objectValue);
  const ClientValueSet current = ClientValues();
  doc["timeList"] = ToAnsi(service.timeList);
  // regionName and provinceIPVer were not converted when loaded and are written back as they are;
  // the two passed through ToAnsi are held in UTF-8.
  doc["regionName"] = service.regionName;
  doc["provinceIP"] = ToAnsi(current.provinceIp);
  doc["provinceIPVer"] = current.provinceIpVer;
  ChangeClientValues([&](ClientValueSet& v) { v.clientConfig = doc; });
  if (WriteWholeFile(JsonToText(doc)))
    WriteLogLine("INFO", "保存文件[%s]成功", kClientConfigPath);
  else
    WriteLogLine("ERROR", "保存文件[%s]失败", kClientConfigPath);
}

// Versions are compared as text, so a number 12 in the file equals "12". Items without both
// members are passed over, and a list that is not an array has no entries.
bool BlackListHasEntry(const Json::Value& list, const Json::Value& entry) {
  const std::string newVersion = TextOf(entry, "newVersion"), oldVersion = TextOf(entry, "oldVersion");
  if (!list.isArray()) return false;
  for (const Json::Value& e : list) {
    if (!e.isObject() || !e.isMember("newVersion") || !e.isMember("oldVersion")) continue;
    if (TextOf(e, "newVersion") == newVersion && TextOf(e, "oldVersion") == oldVersion) return true;
  }
  return false;
}

void AddIdleUpdateBlackListEntry(const std::string& oldVersion, const std::string& newVersion) {
  const std::string text = ReadTextFile(kClientConfigPath);
  // With no configuration file, nothing is recorded and none is created.
  if (text.empty()) return;
  Json::Value doc;
  ParseJsonText(text, doc);
  if (!doc.isObject()) doc = Json::Value(Json::objectValue);
  Json::Value entry(Json::objectValue);
  entry["oldVersion"] = oldVersion;
  entry["newVersion"] = newVersion;
  if (doc.isMember("idleUpdateBlackList")) {
    Json::Value list = doc["idleUpdateBlackList"];
    // A pair already listed is not added twice, and a member that is not an array is left alone;
    // the file is not rewritten in either case.
    if (!list.isArray() || BlackListHasEntry(list, entry)) return;
    list.append(entry);
    doc["idleUpdateBlackList"] = list;
  } else {
    Json::Value list(Json::arrayValue);
    list.append(entry);
    doc["idleUpdateBlackList"] = list;
  }
  // Only the file changes. The list in the UpdateService and the shared clientConfig keep their
  // old state until LoadClientConfig reads the file again.
  WriteTextFile(doc.toStyledString(), kClientConfigPath);
}
