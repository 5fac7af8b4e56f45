/*
 * Asks the management service for its regional servers, tries a TCP connection to the listed ones
 * and keeps those that answer. The addresses to ask come from updateUrl, cut at "|" with the help
 * of SplitCommandLine; the reply must be valid UTF-8 and parse as JSON before its "data" array is
 * walked. Entries with an unusable port or no connection are passed over, and the rest become two
 * "|" lists, one for the service and one for the client values. A failure on the way leaves both
 * as they were, so a later call starts again.
 */
#include "lullpatch/config/server_probe.h"

#include <strings.h>

#include <chrono>

#include "lullpatch/config/client_config.h"
#include "lullpatch/core/curl_client.h"
#include "lullpatch/core/text_json.h"
#include "lullpatch/core/update_log.h"
#include "lullpatch/core/update_service.h"
#include "lullpatch/core/wide_text.h"
#include "platform/net/tcp.h"

namespace {

constexpr std::chrono::milliseconds kProbeTimeout{2000};

// Port text: decimal digits only, not zero, within 16 bits.
bool PortOf(const std::string& text, uint16_t& port) {
  if (text.empty() || text == "null" || text == "NULL") return false;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    // Ends a long run of digits early, before value could overflow.
    if (value > 0xFFFFFF) return false;
  }
  port = static_cast<uint16_t>(value);
  return port != 0;
}

bool StartsWithScheme(const std::string& s) {
  return strncasecmp(s.c_str(), "http://", 7) == 0 || strncasecmp(s.c_str(), "https://", 8) == 0;
}

// A member as text ("port" may come as a number).
std::string TextOf(const Json::Value& v, const char* key) {
  const Json::Value& m = v[key];
  // A missing member reads as null and gives the empty text. Objects and arrays are turned away
  // first because asString() throws on them; the number 8090 gives "8090".
  if (m.isNull() || m.isObject() || m.isArray()) return std::string();
  return m.asString();
}

}  // namespace

bool ProbeTcpConnect(const std::string& host, uint16_t port) {
  const platform::net::ProbeResult result = platform::net::ProbeTcp(host, port, kProbeTimeout);
  if (result == platform::net::ProbeResult::kNoSocket) {
    WriteLogLine("INFO", "创建套接字失败，结束探测");
    return false;
  }
  if (result == platform::net::ProbeResult::kNoNonBlockingMode) {
    WriteLogLine("INFO", "ioctlsocket失败，结束探测");
    return false;
  }
  const bool ok = result == platform::net::ProbeResult::kConnected;
  if (ok)
    WriteLogLine("DEBUG", "connect [%s:%d] ok", host.c_str(), port);
  else
    WriteLogLine("DEBUG", "connect [%s:%d] failed", host.c_str(), port);
  return ok;
}

std::vector<std::string> SplitCommandLine(const std::string& text) {
  std::vector<std::string> items;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size()) break;
    std::string item;
    bool quoted = false;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '"') {
        // Within quotes a doubled quote stands for one quote character, so "a""b" gives a"b; the
        // extra ++i skips the second one.
        if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
          item += '"';
          ++i;
        } else {
          quoted = !quoted;
        }
      } else if ((c == ' ' || c == '\t') && !quoted) {
        break;
      } else {
        item += c;
      }
    }
    // Pushed even when empty: a bare "" in the text yields an empty item, which the caller has to
    // handle.
    items.push_back(item);
  }
  return items;
}

void ProbeRegionServers(UpdateService& service) {
  const ClientValueSet values = ClientValues();
  // A kept list is never probed again; provinceIp must be emptied first to get a new one.
  if (!values.provinceIp.empty()) return;
  std::string bases = values.updateUrl;
  for (char& c : bases)
    if (c == '|') c = ' ';
  const auto items = SplitCommandLine(bases);
  WriteLogLine("INFO", "配置了[%d]个地址", static_cast<int>(items.size()));
  if (items.empty()) {
    WriteLogLine("DEBUG", "获取IP地址请求链接为空,请检查url配置信息\n");
    return;
  }
  std::string url, reply, error;
  // Stays -1 when all items are empty, so the check after the loop ends the pass as for a failed
  // request.
  int rc = -1;
  for (const std::string& item : items) {
    if (item.empty()) {
      WriteLogLine("DEBUG", "获取IP地址请求链接未配置,请检查url配置信息\n");
      continue;
    }
    url = StartsWithScheme(item) ? item + kRegionListPath : "http://" + item + kRegionListPath;
    WriteLogLine("DEBUG", "获取IP列表地址:[%s]", url.c_str());
    rc = SharedCurlClient().GetText(url, reply, error);
    if (rc != 0) WriteLogLine("DEBUG", "[%s] 请求失败 [%s]", url.c_str(), error.c_str());
    // The first non-empty address settles the result; later ones are not tried, even when the
    // request failed.
    break;
  }
  if (rc != 0) {
    WriteLogLine("INFO", "本次检测省份服务器IP列表失败，等待重试");
    return;
  }
  if (reply.empty() || !IsValidUtf8(reply)) {
    WriteLogLine("DEBUG", "闲时更新转换为GBK失败");
    return;
  }
  WriteLogLine("DEBUG", "请求链接[%s]", url.c_str());
  WriteLogLine("INFO", "返回报文[%s]", reply.c_str());
  Json::Value doc;
  if (ParseJsonText(reply, doc) != 0) return;
  const Json::Value empty(Json::arrayValue);
  // isObject() comes first because JsonCpp's lookup by name fails on an array or a plain value.
  // Without a "data" array the loop simply runs zero times.
  const Json::Value& list = doc.isObject() && doc["data"].isArray() ? doc["data"] : empty;
  WriteLogLine("INFO", "开始探测IP连通性...");
  std::string names, addresses;
  bool found = false;
  for (const Json::Value& e : list) {
    if (!e.isObject()) continue;
    const std::string name = TextOf(e, "regionName"), ip = TextOf(e, "ipData"), portText = TextOf(e, "port");
    uint16_t port = 0;
    if (!PortOf(portText, port)) {
      WriteLogLine("INFO", "服务器[%s]的端口号异常[%s],跳过探测", ip.c_str(), portText.c_str());
      continue;
    }
    if (!ProbeTcpConnect(ip, port)) continue;
    // The separator depends on found, not on names being empty, since a region may have no name.
    // That keeps both lists in step: an unnamed first server and then "B" give "|B".
    names += (found ? "|" : "") + name;
    addresses += (found ? "|" : "") + ip;
    found = true;
  }
  WriteLogLine("INFO", "探测IP结束");
  if (found) {
    service.regionName = names;
    ChangeClientValues([&](ClientValueSet& v) { v.provinceIp = addresses; });
    SaveClientConfig(service);
  }
}
