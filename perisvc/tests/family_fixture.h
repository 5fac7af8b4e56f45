#pragma once
// What every device-family test shares: a temporary program folder (the
// test points the program directory at it), the control folder of the fake
// vendor libraries, and the calls through the request router.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "perisvc/core/json_value.h"
#include "perisvc/core/request_router.h"
#include "platform/program_dir.h"
#include "testing/temp_dir.h"
#include "testing/vendors/vendor_kit.h"

namespace perisvc_testing {

class FamilyTest : public ::testing::Test {
 protected:
  FamilyTest() : control_(dir_ / "control") {
    std::filesystem::create_directories(control_);
    testing_support::UseFakeControlDir(control_);
  }
  ~FamilyTest() override { platform::OverrideProgramDirectory(""); }

  JsonValue Call(const std::string& request) {
    JsonValue answer;
    EXPECT_TRUE(answer.parse(HandleRequest(request.c_str())));
    return answer;
  }
  std::vector<std::string> Calls(const char* library) {
    return testing_support::ReadCalls(control_, library);
  }
  std::string LastCall(const char* library) {
    auto calls = Calls(library);
    return calls.empty() ? "" : calls.back();
  }
  size_t CallCount(const char* library) { return Calls(library).size(); }
  void Script(const char* library, const std::string& text) {
    testing_support::WriteScript(control_, library, text);
  }

  testing_support::KeepCurrentDirectory keepCwd_;
  testing_support::TempDir dir_;
  std::string control_;
};

}  // namespace perisvc_testing
