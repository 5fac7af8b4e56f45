// lullpatch's local HTTP routes and its command words, in-process. The first
// byte picks the target:
//   0-4  a request to /hiHTTP, /download, /checkdriver, /CrashFileReport or
//        /device: the rest is its target's query string (parsed as the HTTP
//        library parses it), with a Host header that the next byte picks
//        (this service's own, a foreign name, or fuzzed bytes)
//   5    a message to the rollback command port (TCP 16005), handled as the
//        port handles it, over a socket pair
// Every request passes the Host check first; refused requests get 403 and
// reach no route; JSON answers parse and carry a ReturnCode.
// The management server's address is a closed loopback port with a path so
// long that every driver query built on it is refused before it is sent:
// nothing leaves the process for a page's input, and each input takes
// microseconds.
#include <httplib.h>
#include <json/json.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lullpatch/update/rollback_server.h"
#include "lullpatch/config/client_config.h"
#include "lullpatch/core/update_service.h"
#include "lullpatch/localhttp/crash_report.h"
#include "lullpatch/localhttp/driver_download.h"
#include "lullpatch/localhttp/local_http_server.h"
#include "lullpatch/update/command_server.h"
#include "platform/net/tcp.h"

namespace {

constexpr int kPort = kFirstHttpPort;

[[noreturn]] void die(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "lullpatch_routes_fuzz: %s\n%.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

UpdateService& Service() {
  static UpdateService* service = [] {
    std::signal(SIGPIPE, SIG_IGN);
    HttpPort = kPort;
    ChangeClientValues([](ClientValueSet& v) {
      v.updateUrl = "http://127.0.0.1:1/" + std::string(kMaxRequestAddress, 'p') + "/";
    });
    return new UpdateService();
  }();
  return *service;
}

std::string HostFor(uint8_t pick, std::string_view fuzzed) {
  switch (pick % 4) {
    case 0:
      return "127.0.0.1:" + std::to_string(kPort);
    case 1:
      return "localhost:" + std::to_string(kPort);
    case 2:
      return "rebound.example:" + std::to_string(kPort);
    default:
      return std::string(fuzzed);
  }
}

void FuzzRoute(int route, uint8_t hostPick, std::string_view rest) {
  static constexpr const char* kPaths[] = {"/hiHTTP", "/download", "/checkdriver", "/CrashFileReport", "/device"};
  // A fuzzed Host header takes the bytes up to the first newline.
  const size_t cut = rest.find('\n');
  const std::string_view fuzzedHost = rest.substr(0, cut);
  if ((hostPick % 4) == 3) rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);

  httplib::Request request;
  request.method = "GET";
  request.path = kPaths[route];
  request.target = request.path + "?" + std::string(rest);
  httplib::detail::parse_query_text(std::string(rest), request.params);
  const std::string host = HostFor(hostPick, fuzzedHost);
  request.headers.emplace("Host", host);

  httplib::Response response;
  if (RefuseForeignHost(request, response) == httplib::Server::HandlerResponse::Handled) {
    if (response.status != 403 || IsOwnHostHeader(host, kPort)) die("Host check refused its own host", host);
    return;
  }
  if (!IsOwnHostHeader(host, kPort)) die("Host check let a foreign host through", host);
  switch (route) {
    case 0:
      OnHiHttp(request, response);
      if (response.body != "hiHTTP") die("/hiHTTP answered otherwise");
      return;
    case 1:
      HandleDownload(request, response);
      break;
    case 2:
      HandleCheckDriver(request, response);
      break;
    case 3:
      HandleCrashFileReport(request, response);
      break;
    default:
      HandleDevice(request, response);
      break;
  }
  Json::Value reply;
  if (!Json::Reader().parse(response.body, reply) || !reply.isObject() || !reply.isMember("ReturnCode"))
    die("answer is no JSON object with a ReturnCode", response.body);
}

void FuzzCommand(std::string_view text) {
  auto [served, peer] = platform::net::TcpConnection::LocalPair();
  if (!served.IsOpen()) die("socketpair");
  // The handler owns its end from here and closes it once it has answered.
  DispatchCommandMessage(kRollbackCommandPort, std::move(served), text.data(), text.size(),
                         [](platform::net::TcpConnection connection, const std::string& command) {
                           if (IsHttpShapedText(command)) die("HTTP-shaped text reached a command", command);
                           HandleRollbackCommand(std::move(connection), command, Service());
                         });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Service();
  const int target = data[0] % 6;
  const std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  if (target == 5) {
    FuzzCommand(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  } else {
    FuzzRoute(target, data[1], rest);
  }
  return 0;
}
