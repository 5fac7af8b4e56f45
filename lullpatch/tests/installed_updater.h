#pragma once
// The real lullpatch installed in a temporary folder and started there, as
// end-to-end tests use it: the management server is the fake one, reached
// through client.json's fallback address.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "lullpatch/core/wide_text.h"
#include "testing/child_process.h"
#include "testing/files.h"
#include "testing/servers/fake_bank_server.h"

namespace lullpatch_testing {

class InstalledUpdater {
 public:
  struct Options {
    bool log = true;        // [SET] LOG=1
    bool testFlag = false;  // first automatic pass at once
    std::string version = "1.0.0";
    std::string clientExtra = "";  // more members of client.json, each after a comma
  };

  // Lays out folder/ (created) with the binary, _version, lullpatch.ini and
  // UserData/client.json naming the bank's address.
  InstalledUpdater(const std::string& folder, const testing_support::FakeBankServer& bank,
                   const Options& options)
      : folder_(folder) {
    namespace fs = std::filesystem;
    fs::create_directories(folder_ + "/UserData");
    fs::copy_file(LULLPATCH_BINARY, folder_ + "/lullpatch", fs::copy_options::overwrite_existing);
    if (options.log) std::ofstream(folder_ + "/lullpatch.ini") << "[SET]\r\nLOG=1\r\n";
    std::ofstream(folder_ + "/_version") << options.version;
    if (options.testFlag) std::ofstream(folder_ + "/test.flag") << "";
    std::ofstream(folder_ + "/UserData/client.json")
        << R"({"TestNetworkDetectUrl":")" << bank.Origin().substr(7) << R"(","provinceIPVer":")"
        << options.version << "\"" << options.clientExtra << "}";
  }

  // Starts it with the folder as working folder; output goes to output.
  bool Start(const std::string& output) {
    return process_.Start(folder_ + "/lullpatch", {}, folder_, output);
  }

  // The port of its local HTTP service once the port file names it; 0 when
  // it did not within ten seconds.
  int WaitForHttpPort() {
    using namespace std::chrono_literals;
    const std::string portFile = folder_ + "/HttpServerPort.ini";
    for (int i = 0; i < 1000 && testing_support::ReadFile(portFile).empty(); ++i)
      std::this_thread::sleep_for(10ms);
    return std::atoi(testing_support::ReadFile(portFile).c_str());
  }

  // The UTF-16 log as UTF-8.
  std::string Log() const {
    const std::string bytes = testing_support::ReadFile(folder_ + "/lullpatch.log");
    std::u16string units;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
      units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                     static_cast<unsigned char>(bytes[i + 1]) << 8);
    return Utf16ToUtf8(units);
  }
  // How often the log holds the text.
  size_t LogCount(const std::string& text) const {
    const std::string log = Log();
    size_t n = 0;
    for (size_t at = 0; (at = log.find(text, at)) != std::string::npos; at += text.size()) ++n;
    return n;
  }
  // Waits (ten seconds at most) until the log holds the text.
  bool LogShows(const std::string& text) const {
    using namespace std::chrono_literals;
    for (int i = 0; i < 500; ++i) {
      if (Log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  const std::string& folder() const { return folder_; }
  testing_support::ChildProcess& process() { return process_; }

 private:
  std::string folder_;
  testing_support::ChildProcess process_;
};

}  // namespace lullpatch_testing
