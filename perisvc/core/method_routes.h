#pragma once
// What the request router needs to know of a method: who answers it, whether
// its answer skips the conversion to UTF-8, and what runs it. The method
// registry above core keeps the methods; the router only asks it.
#include <cstdint>
#include <functional>
#include <string_view>

class JsonValue;

struct MethodRoute {
  enum class Kind : uint8_t {
    kAnswered,       // the router runs it and answers
    kRegisterPage,   // the worker registers the page under its ClientId
    kForwardToPage,  // the worker forwards the request to another page
  };
  Kind kind = Kind::kAnswered;
  // The method writes UTF-8 itself, so its answer goes out unconverted.
  bool replyExempt = false;
  // Fills the answer members; for the worker's own kinds it answers a request
  // that reaches the router anyway.
  std::function<void(JsonValue& request)> run;
};

class MethodRoutes {
 public:
  virtual ~MethodRoutes() = default;
  // The route of an InvokeMethod text; a text that names no method of the
  // service still has one (the device call answers it).
  virtual const MethodRoute& Route(std::string_view invokeMethod) const = 0;
};
