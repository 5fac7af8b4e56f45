#pragma once
// The program's objects, wired once: the method registry with every family's
// entries and the service's own methods, and the request router over it.
#include "perisvc/core/request_router.h"
#include "perisvc/dispatch/method_registry.h"
#include "perisvc/dispatch/terminal_info.h"
#include "platform/machine_facts.h"

class ServiceAssembly {
 public:
  // machine: the facts the terminal-information methods report.
  explicit ServiceAssembly(const platform::MachineFacts& machine = platform::SystemMachineFacts());

  const MethodRegistry& registry() const { return registry_; }
  const RequestRouter& router() const { return router_; }
  TerminalIdentity& terminal() { return terminal_; }

 private:
  TerminalIdentity terminal_;
  MethodRegistry registry_;
  RequestRouter router_;
};

// Adds the service's own methods and every device family's to the registry.
void AddServiceMethods(MethodRegistry& registry, TerminalIdentity& terminal);
void AddDeviceMethods(MethodRegistry& registry);
