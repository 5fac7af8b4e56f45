#pragma once
// The fake vendor libraries as a test sees them: their control folder, the
// calls they recorded and the scripts they follow.
#include <string>
#include <vector>

#include "testing/vendors/vendor_kit.h"

namespace perisvc_testing {

class FakeVendors {
 protected:
  std::vector<std::string> Calls(const std::string& library) {
    return testing_support::ReadCalls(control_, library);
  }
  std::string LastCall(const std::string& library) {
    auto calls = Calls(library);
    return calls.empty() ? "" : calls.back();
  }
  size_t CallCount(const std::string& library) { return Calls(library).size(); }
  void Script(const std::string& library, const std::string& text) {
    testing_support::WriteScript(control_, library, text);
  }
  // The same for the test's main library, library_.
  std::vector<std::string> Calls() { return Calls(library_); }
  std::string LastCall() { return LastCall(library_); }
  size_t CallCount() { return CallCount(library_); }
  void Script(const std::string& text) { Script(library_, text); }

  std::string control_;
  const char* library_ = "";
};

}  // namespace perisvc_testing
