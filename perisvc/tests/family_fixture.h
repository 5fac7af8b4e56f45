#pragma once
// What every device-family test shares: a temporary program folder (the
// program directory points at it) with the fake vendor libraries, device.ini
// and retCode.ini in it, the service log, and the calls through the request
// router.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "perisvc/config/device_config.h"
#include "perisvc/core/json_value.h"
#include "perisvc/service_assembly.h"
#include "perisvc/tests/device_ini_edit.h"
#include "perisvc/tests/fake_vendors.h"
#include "platform/code_page.h"
#include "platform/program_dir.h"
#include "testing/files.h"
#include "testing/temp_dir.h"
#include "testing/vendors/vendor_kit.h"

namespace perisvc_testing {

// Answer members and their expected texts.
using Members = std::vector<std::pair<const char*, const char*>>;

// A success answer: the text code "0", the message and the members.
inline void ExpectSuccess(const JsonValue& a, const char* message, const Members& members = {}) {
  EXPECT_TRUE(a.get("ReturnCode").isString());
  EXPECT_EQ(a.get("ReturnCode").toString(), "0");
  EXPECT_EQ(a.get("ReturnMessage").toString(), message);
  for (const auto& [member, value] : members) EXPECT_EQ(a.get(member).toString(), value) << member;
}

class FamilyTest : public ::testing::Test, protected FakeVendors {
 protected:
  FamilyTest() : program_(dir_.path()) {
    control_ = dir_ / "control";
    std::filesystem::create_directories(control_);
    testing_support::UseFakeControlDir(control_);
    platform::OverrideProgramDirectory(program_);
  }
  ~FamilyTest() override { platform::OverrideProgramDirectory(""); }

  // Makes `folder` (created when missing) the program folder.
  void UseProgramFolder(const std::string& folder) {
    program_ = folder;
    std::filesystem::create_directories(program_);
    platform::OverrideProgramDirectory(program_);
  }

  // The default device.ini with the elements' attributes set.
  void WriteDeviceIni(const DeviceElements& elements) {
    std::string ini = DefaultDeviceConfigText();
    SetAttributes(ini, elements);
    std::ofstream(DeviceIniPath(), std::ios::binary) << ini;
  }
  void WriteRetCodes(const std::string& text) {
    std::ofstream(program_ + "/retCode.ini", std::ios::binary) << text;
  }
  // Installs the fake as <program folder>/<brand>/<library>.
  void Install(const std::string& brand, const char* fake, const std::string& library) {
    testing_support::InstallFake(program_, brand, fake, library);
  }

  // Requests go through the service's own router with every method wired.
  std::string HandleRequest(const char* request) { return assembly_.router().HandleRequest(request); }
  std::string Raw(const std::string& request) { return HandleRequest(request.c_str()); }
  JsonValue Call(const std::string& request) {
    JsonValue answer;
    const std::string raw = Raw(request);
    EXPECT_TRUE(answer.parse(raw)) << raw;
    return answer;
  }
  // The calls `request` made in `library`; its answer goes to *answer.
  std::vector<std::string> CallsOf(const std::string& request, const char* library,
                                   JsonValue* answer = nullptr) {
    const size_t before = Calls(library).size();
    JsonValue a = Call(request);
    if (answer) *answer = a;
    auto all = Calls(library);
    return {all.begin() + static_cast<long>(std::min(before, all.size())), all.end()};
  }

  // The service log written so far.
  std::string Logs() { return testing_support::ReadAllFiles(program_ + "/Log"); }
  // The same, emptied for the next call.
  std::string TakeLog() {
    std::string text = Logs();
    std::filesystem::remove_all(program_ + "/Log");
    return text;
  }
  // Where a line of ours, written in GBK, stands in the service log (npos: nowhere).
  size_t FindLogged(const std::string& utf8) { return Logs().find(platform::Utf8ToGbk(utf8)); }

  testing_support::KeepCurrentDirectory keepCwd_;
  testing_support::TempDir dir_;
  std::string program_;
  ServiceAssembly assembly_;
};

}  // namespace perisvc_testing
