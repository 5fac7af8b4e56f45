#pragma once
// Turns one request text into its answer text. The request is parsed once:
// the worker looks at its route first (the page-to-page methods are its own),
// then the router answers it.
#include <string>

#include "perisvc/core/json_value.h"
#include "perisvc/core/method_routes.h"

struct ParsedRequest {
  const char* text = nullptr;  // the request as it arrived
  bool parsed = false;
  JsonValue value;
  std::string method;  // InvokeMethod as text ("null" when missing or unparsed)
  const MethodRoute* route = nullptr;
};

class RequestRouter {
 public:
  // responseLogSwitch: the HUB element's Secure byte, read at every answer;
  // '0' writes the answer log line encoded.
  RequestRouter(const MethodRoutes& routes, const char& responseLogSwitch)
      : routes_(routes), responseLogSwitch_(responseLogSwitch) {}

  ParsedRequest Parse(const char* requestText) const;
  std::string Answer(ParsedRequest& request) const;
  std::string HandleRequest(const char* requestText) const {
    ParsedRequest request = Parse(requestText);
    return Answer(request);
  }

 private:
  const MethodRoutes& routes_;
  const char& responseLogSwitch_;
};

// Converts the answer's ANSI member texts to UTF-8 and serialises it.
std::string BuildReplyText(JsonValue& answer);
