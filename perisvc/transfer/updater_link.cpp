#include "perisvc/transfer/updater_link.h"

#include <httplib.h>

#include <cctype>
#include <cstdlib>
#include <fstream>

#include "perisvc/config/config_results.h"
#include "perisvc/config/device_config.h"
#include "perisvc/config/vendor_config.h"
#include "perisvc/core/json_value.h"
#include "perisvc/core/locks.h"
#include "perisvc/core/request_members.h"
#include "perisvc/core/service_log.h"
#include "perisvc/transfer/transfer_results.h"

namespace {

constexpr int kFallbackPort = 8092;
constexpr time_t kConnectTimeoutSeconds = 10;
constexpr time_t kReadWriteTimeoutSeconds = 5;

bool Get(int port, const std::string& target, std::string& reply) {
  httplib::Client client("127.0.0.1", port);
  client.set_tcp_nodelay(true);
  client.set_connection_timeout(kConnectTimeoutSeconds, 0);
  client.set_read_timeout(kReadWriteTimeoutSeconds, 0);
  client.set_write_timeout(kReadWriteTimeoutSeconds, 0);
  auto result = client.Get(target.c_str());
  if (!result) {
    WriteLog('T', "HTTP服务握手失败[%s]", httplib::to_string(result.error()).c_str());
    return false;
  }
  WriteLog('T', "收到回复[%s]", result->body.c_str());
  reply = result->body;
  return true;
}

}  // namespace

std::string HttpServerPortPath() { return GetModuleDir() + "/../HttpServerPort.ini"; }

bool ReadHttpServerPort(int& port) {
  // Found from our own folder, whatever the current folder is at the moment.
  std::ifstream in(HttpServerPortPath(), std::ios::binary);
  if (!in) return false;
  std::string line;
  if (!std::getline(in, line) && line.empty()) return false;
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i == line.size() || !std::isdigit(static_cast<unsigned char>(line[i]))) {
    port = kFallbackPort;
    return true;
  }
  long value = 0;
  for (; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) && value <= 65535; ++i)
    value = value * 10 + (line[i] - '0');
  port = value > 65535 ? 0 : static_cast<int>(value);
  return true;
}

std::string EncodeQueryValue(const std::string& value) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool HttpGetLocal(int port, const std::string& path, const std::string& query, std::string& reply) {
  return Get(port, path + query, reply);
}

bool RequestDriverDownload(const std::string& brand, std::string& reply) {
  int port = 0;
  ReadHttpServerPort(port);
  if (port == 0) {
    WriteLog('T', "读取HTTP端口失败：[%s]", "..\\HttpServerPort.ini");
    return false;
  }
  if (!Get(port, "/download?brand=" + EncodeQueryValue(brand) + "&version=0.0.0", reply)) return false;
  WriteLog('T', "成功发送[%s]下载请求", brand.c_str());
  return true;
}

void HandleDriverDownload(JsonValue& request) {
  const std::string brand = request.get("RequestBrand").toString();
  if (brand.empty()) {
    SetReturn(request, kDownloadNoBrandCode, kDownloadNoBrandText);
    return;
  }
  std::string reply;
  if (!RequestDriverDownload(brand, reply)) {
    SetReturn(request, kDownloadRequestFailedCode, kDownloadRequestFailedText);
    return;
  }
  // The updater's answer goes to the page as it came; none of the request's
  // own members stay.
  JsonValue answer;
  if (!answer.parse(reply)) {
    answer.createObject();
    SetReturn(answer, kDownloadReplyUnreadableCode, kDownloadReplyUnreadableText);
  }
  request = std::move(answer);
}

void QueryDriverVersions(JsonValue& request) {
  int port = 0;
  ReadHttpServerPort(port);
  if (port == 0) {
    WriteLog('T', "读取HTTP端口失败");
    SetReturn(request, kNoHttpPortCode, kNoHttpPortText);
    return;
  }
  WriteLog('T', "获取驱动版本号，HTTP Port[%d].", port);
  JsonValue list;
  if (!list.parse(request.get("RequestBrandList").toString())) {
    WriteLog('T', "parseJson brand list failed");
    request.member("ReturnCode").setInt(std::atoi(kBrandListUnreadableCode));
    SetText(request, "ReturnMessage", kBrandListUnreadableText);
    return;
  }
  if (!list.isArray()) {
    WriteLog('T', "Read rootBrandList array failed! rootBrandList = [%s].",
             list.isString() ? list.toString().c_str() : "(null)");
    SetReturn(request, kBrandListNotArrayCode, kBrandListNotArrayText);
    return;
  }
  for (size_t i = 0; i < list.size(); ++i) {
    JsonValue& entry = list.at(static_cast<int>(i));
    const std::string brand = entry.get("Brand").toString();
    std::string local;
    if (!ReadLocalDriverVersion(brand, local)) local = "0.0.0";
    std::string reply, remote;
    int code = -99;
    if (HttpGetLocal(port, "/checkdriver",
                     "?brand=" + EncodeQueryValue(brand) + "&version=" + EncodeQueryValue(local), reply)) {
      WriteLog('T', "Brand[%s]收到回复[%s]", brand.c_str(), reply.c_str());
      JsonValue answer;
      if (answer.parse(reply)) {
        remote = answer.get("ReturnRemoteVersion").toString();
        std::string c = answer.get("ReturnCode").toString();
        if (!c.empty() && c != "null") code = DecimalPrefix(c);
      }
    } else {
      WriteLog('T', "HTTP服务握手失败[%s]", reply.c_str());
    }
    entry.member("ReturnCode").setInt(code);
    entry.member("LocalVersion").assignString(local);
    entry.member("RemoteVersion").assignString(remote);
  }
  request.member("RequestBrandList") = std::move(list);
  request.member("ReturnCode").setInt(0);
  SetText(request, "ReturnMessage", "获取驱动版本成功");
}
