#pragma once
// An installed browser in a temporary folder for the apply and rollback
// tests: <tmp>/browser with its Program folder, the updater's folder
// <tmp>/browser/lullpatch as the working folder, the registry store in
// <tmp>/registry.ini, and staged-update records made the way the update
// pass writes them.
#include <json/json.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lullpatch/apply/restart_scripts.h"
#include "lullpatch/core/version_records.h"
#include "lullpatch/tests/command_port_client.h"
#include "lullpatch/tests/patch_files.h"
#include "platform/code_page.h"
#include "platform/registry_store.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace lullpatch_testing {

inline bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

class InstalledLayout {
 public:
  InstalledLayout() : browser_(dir_ / "browser"), exe_(browser_ + "/lullpatch") {
    std::filesystem::create_directories(exe_);
    std::filesystem::create_directories(browser_ + "/Program");
    std::filesystem::current_path(exe_);
    ::setenv("KWEP_REGISTRY_FILE", (dir_ / "registry.ini").c_str(), 1);
  }
  ~InstalledLayout() { ::unsetenv("KWEP_REGISTRY_FILE"); }
  InstalledLayout(const InstalledLayout&) = delete;
  InstalledLayout& operator=(const InstalledLayout&) = delete;

  const std::string& browser() const { return browser_; }
  const std::string& exe() const { return exe_; }
  std::string Read(const std::string& path) const { return testing_support::ReadFile(path); }

  // The registry value of the browser's uninstall key, "<none>" when missing.
  static std::string Registry(const char* name) {
    std::string value;
    return platform::ReadRegistryValue(UninstallKey(), name, value) ? value : "<none>";
  }

  // An entry of the staged record for <browser>/<folder>/<name>, its new
  // bytes staged under Update/<version>; "D" stages nothing.
  Json::Value Stage(const std::string& operation, const std::string& folder, const std::string& name,
                    const std::string& newBytes, const std::string& pair = "1.0.0to2.0.0",
                    const std::string& version = "2.0.0") {
    Json::Value entry(Json::objectValue);
    entry["operation"] = operation;
    entry["source"] = operation == "D" ? "" : exe_ + "/Update/" + version + "/" + folder + "/" + name;
    entry["target"] = browser_ + "/" + folder + "/" + name;
    entry["tmpbackup"] = exe_ + "/Update_TmpBAK/" + pair + "/" + folder + "/" + name;
    entry["backup"] = exe_ + "/UpdateBak/" + pair + "/" + folder + "/" + name;
    entry["md5"] = "0123456789abcdef0123456789abcdef";
    if (operation != "D") WriteFile(entry["source"].asString(), newBytes);
    return entry;
  }

  // _fileupdate.json as the update pass writes it: styled, ANSI code page.
  void WriteStagedRecord(const Json::Value& entries, const std::string& version = "2.0.0") {
    Json::Value record(Json::objectValue);
    record["update"] = entries;
    record["version"] = version;
    WriteFile(exe_ + "/" + kStagedUpdateFile, platform::Utf8ToGbk(record.toStyledString()));
  }

 private:
  testing_support::KeepCurrentDirectory keep_;
  testing_support::TempDir dir_;
  std::string browser_;
  std::string exe_;
};

}  // namespace lullpatch_testing
