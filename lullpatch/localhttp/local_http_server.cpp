/*
 * Runs one HTTP server on a loopback port and moves it to a later port when its own probe gets no
 * proper answer. RouteTableThread registers the handlers, starts the listener and leaves a
 * detached health check behind, which writes the port file only once the probe succeeds. The port
 * number is shared: the listener takes it at its start, the health check raises it, and the Host
 * check compares requests with its current value. A running server must be stopped before
 * StartListener is called again, because that call waits for the earlier listener to end.
 */
#include "lullpatch/localhttp/local_http_server.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "lullpatch/core/update_log.h"
#include "lullpatch/core/update_service.h"
#include "lullpatch/localhttp/crash_report.h"
#include "lullpatch/localhttp/driver_download.h"
#include "platform/net/tcp.h"

// Atomic because the health check may change it while request threads read it in
// RefuseForeignHost.
std::atomic<int> HttpPort{kFirstHttpPort};

namespace {

constexpr size_t kMaxRequestBody = 64 * 1024;

// The one listener thread; a new one starts only after the previous ended. Like the server it
// runs, it is never destroyed: the process may end while it listens.
std::thread& ListenerThread() {
  static auto* thread = new std::thread;
  return *thread;
}

void HttpListenThread(int port) {
  WriteLogLine("INFO", "准备启动HTTP监听服务，端口[%d]", port);
  HttpServer().listen("127.0.0.1", port);
}

void StartListener() {
  // Assigning to a std::thread that is still joinable ends the process, so the earlier listener is
  // joined first. The join returns only after listen has returned.
  if (ListenerThread().joinable()) ListenerThread().join();
  ListenerThread() = std::thread(HttpListenThread, HttpPort.load());
}

// Gives a just-started listener the chance to accept before it is checked:
// until it runs, or its listen call has returned (the port was taken).
void WaitForListener() {
  // At most 200 waits of 10 ms, about two seconds. After that the probe runs anyway and decides.
  for (int i = 0; i < 200 && !HttpServer().is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

bool CheckOwnService(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(5, 0);
  client.set_tcp_nodelay(true);
  // Comparing the body tells this service from another program that holds the port and answers
  // there. The probe passes the Host check because HttpPort already has the probed number.
  auto result = client.Get("/hiHTTP");
  return result && result->body == "hiHTTP";
}

void HttpHealthCheckThread() {
  for (;;) {
    WaitForListener();
    WriteLogLine("INFO", "开始检查HTTP服务状态");
    if (CheckOwnService(HttpPort)) {
      WriteLogLine("INFO", "启动HTTP监听服务成功，端口[%d]", HttpPort.load());
      SaveHttpServerPort(HttpPort);
      return;
    }
    // The search starts above the port that failed: if 38092 fails and 38093 is busy, 38094 is
    // next. 65535 is the highest port there is.
    int next = HttpPort + 1;
    while (next <= 65535 && !IsPortFree(next)) ++next;
    if (next > 65535) {
      WriteLogLine("ERROR", "no free port for the HTTP service");
      return;
    }
    // Set before the restart, since StartListener reads the port from here.
    HttpPort = next;
    // Makes a running listen call return; otherwise the join in StartListener would block forever.
    HttpServer().stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    StartListener();
  }
}

}  // namespace

httplib::Server& HttpServer() {
  static auto* server = new httplib::Server;
  return *server;
}

bool IsPortFree(int port) {
  // Connections of an earlier listener that linger in TIME_WAIT do not make
  // the port busy (the HTTP library's own listen allows them too).
  return platform::net::IsLoopbackPortFree(static_cast<uint16_t>(port));
}

void SaveHttpServerPort(int port) {
  // The name is relative, so the file lands in the working folder. Binary mode keeps the written
  // CR LF unchanged, and an earlier file is overwritten.
  FILE* f = std::fopen(kHttpPortFile, "wb");
  if (!f) {
    WriteLogLine("ERROR", "配置文件[%s]已被打开,本次打开失败", kHttpPortFile);
    return;
  }
  std::fprintf(f, "%d\r\n", port);
  std::fclose(f);
  WriteLogLine("INFO", "配置文件[%s]保存成功，port[%d]", kHttpPortFile, port);
}

const char* ResultCodeText(int code) {
  switch (code) {
    case 0:
      return "success";
    case -1:
      return "param is invalid";
    case -2:
      return "file already downloaded";
    case -3:
      return "check version failed";
    case -4:
      return "convert respond failed";
    case -5:
      return "create path failed";
    case -6:
      return "download file failed";
    case -7:
      return "unzip file failed";
    case -8:
      return "requestid is not existed";
    case -9:
      return "query failed";
    case -10:
      return "get lock failed";
    case -11:
      return "request failed";
    default:
      return "unknown error";
  }
}

bool HasNonEmptyParam(const httplib::Request& request, const char* key) {
  return request.has_param(key) && !request.get_param_value(key, 0).empty();
}

void SetJsonReply(httplib::Response& response, const Json::Value& value) {
  response.set_content(value.toStyledString(), "application/json");
}

Json::Value ResultReply(int code) {
  Json::Value reply(Json::objectValue);
  reply["ReturnCode"] = code;
  reply["ReturnMessage"] = ResultCodeText(code);
  return reply;
}

void OnHiHttp(const httplib::Request&, httplib::Response& response) {
  // Lets scripts of pages from any origin read the answer.
  response.set_header("Access-Control-Allow-Origin", "*");
  response.set_content("hiHTTP", "text/plain");
}

bool IsOwnHostHeader(const std::string& host, int port) {
  const std::string suffix = ":" + std::to_string(port);
  // The port is required: for 38092 the suffix is ":38092", so "localhost" alone is refused, and
  // so is ":38092" with no name before it.
  if (host.size() <= suffix.size() || !host.ends_with(suffix)) return false;
  std::string name = host.substr(0, host.size() - suffix.size());
  // Host names ignore case, so "LOCALHOST:38092" passes. The cast to unsigned char is needed
  // because tolower is undefined for negative values.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name == "127.0.0.1" || name == "localhost";
}

httplib::Server::HandlerResponse RefuseForeignHost(const httplib::Request& request,
                                                   httplib::Response& response) {
  const std::string host = request.get_header_value("Host");
  // Unhandled lets the server go on to its routes. A request without a Host header gives an empty
  // string here and is refused.
  if (IsOwnHostHeader(host, HttpPort.load())) return httplib::Server::HandlerResponse::Unhandled;
  // Host and path come from the requester, so each is cut to 128 bytes to keep the log line short.
  constexpr size_t kLoggedHost = 128;
  WriteLogLine("ERROR", "Host [%s] is not this service, request [%s] refused",
               host.substr(0, kLoggedHost).c_str(), request.path.substr(0, kLoggedHost).c_str());
  response.status = 403;
  return httplib::Server::HandlerResponse::Handled;
}

void RouteTableThread(UpdateService*) {
  HttpPort = kFirstHttpPort;
  httplib::Server& server = HttpServer();
  server.set_tcp_nodelay(true);
  server.set_pre_routing_handler(RefuseForeignHost);
  server.set_payload_max_length(kMaxRequestBody);
  server.Get("/hiHTTP", OnHiHttp);
  server.Get("/download", HandleDownload);
  server.Get("/checkdriver", HandleCheckDriver);
  server.Get("/CrashFileReport", HandleCrashFileReport);
  server.Get("/device", [](const httplib::Request& request, httplib::Response& response) {
    response.set_header("Access-Control-Allow-Origin", "*");
    HandleDevice(request, response);
  });
  // Another program can still take the port between this test and the listen call; the health
  // check then finds the probe failing and moves on.
  while (!IsPortFree(HttpPort)) {
    ++HttpPort;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  StartListener();
  std::thread(HttpHealthCheckThread).detach();
}
