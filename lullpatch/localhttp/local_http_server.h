#pragma once
// The loopback HTTP service through which perisvc fetches driver packages and
// versions and the browser queues crash files. It listens on 127.0.0.1 on the
// first free port from 38092 up, confirmed by a request to its own /hiHTTP,
// and names that port in HttpServerPort.ini.
#include <httplib.h>
#include <json/json.h>

#include <atomic>
#include <string>

inline constexpr int kFirstHttpPort = 38092;
inline constexpr const char* kHttpPortFile = "HttpServerPort.ini";

httplib::Server& HttpServer();
// The port the service listens on, or is about to.
extern std::atomic<int> HttpPort;

// True when a socket can be bound to 127.0.0.1:port and listen.
bool IsPortFree(int port);
// Writes the port file: the port in decimal and CR LF.
void SaveHttpServerPort(int port);
// The fixed text of a result code.
const char* ResultCodeText(int code);
// True when the query holds the key and its first value is not empty.
bool HasNonEmptyParam(const httplib::Request& request, const char* key);
// A JSON reply: the value's styled text as application/json.
void SetJsonReply(httplib::Response& response, const Json::Value& value);
// {"ReturnCode": code, "ReturnMessage": ResultCodeText(code)}.
Json::Value ResultReply(int code);

void OnHiHttp(const httplib::Request& request, httplib::Response& response);
// Only what perisvc and the browser send, "127.0.0.1:<port>" or
// "localhost:<port>", names this service: a page that rebinds a name of its
// own to 127.0.0.1 sends its own name.
bool IsOwnHostHeader(const std::string& host, int port);
// Before any route: a request naming another host gets 403 and a log line.
httplib::Server::HandlerResponse RefuseForeignHost(const httplib::Request& request,
                                                   httplib::Response& response);

struct UpdateService;
// The HTTP service's thread, started with the service.
void RouteTableThread(UpdateService* service);
