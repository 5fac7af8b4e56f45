#pragma once
// Runs the real pphost with the real lensplug.dll in a temporary installed layout:
//   <root>/prog/pphost, <root>/prog/Plugins/camera/<brand>/CAM_COMM_<brand>.dll (a fake driver),
//   <root>/prog/log/ (the plug-in's log), <root>/ctl/ (the fake's script and call log).
// pphost reads a whole command script from a file and its JSON lines are parsed afterwards.
#include <fcntl.h>
#include <json/json.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testing/files.h"
#include "testing/temp_dir.h"
#include "testing/vendors/vendor_kit.h"

extern char** environ;

namespace lensplug_testing {

namespace fs = std::filesystem;
namespace kit = testing_support;

struct HostRun {
  int exitCode = -1;
  std::vector<Json::Value> lines;  // every JSON line pphost printed
  std::string errors;              // its standard error stream

  // The page replies, as {"type","code","info"} objects, in order.
  std::vector<Json::Value> Replies() const {
    std::vector<Json::Value> out;
    for (const Json::Value& line : lines)
      if (line["event"] == "reply") out.push_back(line["data"]);
    return out;
  }
  std::vector<Json::Value> Events(const char* name) const {
    std::vector<Json::Value> out;
    for (const Json::Value& line : lines)
      if (line["event"] == name) out.push_back(line);
    return out;
  }
};

// A reply object with just these members.
inline Json::Value Reply(const char* type, const char* code, const char* info = nullptr) {
  Json::Value reply(Json::objectValue);
  reply["type"] = type;
  if (code) reply["code"] = code;
  if (info) reply["info"] = info;
  return reply;
}

class PphostTest : public ::testing::Test {
 protected:
  static constexpr const char* kBrand = "PLIX";

  PphostTest() {
    prog_ = root_ / "prog";
    ctl_ = root_ / "ctl";
    fs::create_directories(prog_);
    fs::create_directories(ctl_);
    fs::copy_file(PPHOST_BINARY, prog_ + "/pphost");
    kit::UseFakeControlDir(ctl_);
    InstallDriver("fake_cam_comm");
  }

  std::string DriverName(const std::string& brand = kBrand) const { return "CAM_COMM_" + brand + ".dll"; }

  void InstallDriver(const char* fake, const std::string& brand = kBrand) {
    kit::InstallFake(prog_ + "/Plugins/camera", brand, fake, DriverName(brand));
  }

  void Script(const std::string& text, const std::string& brand = kBrand) {
    kit::WriteScript(ctl_, DriverName(brand), text);
  }

  std::vector<std::string> Calls(const std::string& brand = kBrand) const {
    return kit::ReadCalls(ctl_, DriverName(brand));
  }

  // Calls after the first `skip`, for tests that look at one step.
  std::vector<std::string> CallsFrom(std::size_t skip) const {
    std::vector<std::string> all = Calls();
    return skip < all.size() ? std::vector<std::string>(all.begin() + static_cast<long>(skip), all.end())
                             : std::vector<std::string>();
  }

  void WriteConfig(const std::string& xml) {
    std::ofstream(prog_ + "/deviceconfig.xml", std::ios::binary) << xml;
  }

  std::string Log() const { return kit::ReadAllFiles(prog_ + "/log"); }

  // Runs pphost over the commands (one JSON object per entry), ending with a shutdown unless
  // told to let the input end without one.
  HostRun Run(const std::vector<std::string>& commands, bool endWithShutdown = true) {
    const std::string in = root_ / "commands.jsonl", out = root_ / "out.jsonl", err = root_ / "err.txt";
    {
      std::ofstream file(in, std::ios::binary | std::ios::trunc);
      for (const std::string& c : commands) file << c << "\n";
      if (endWithShutdown) file << R"({"cmd":"shutdown"})" << "\n";
    }
    HostRun run;
    const std::string program = prog_ + "/pphost";
    std::vector<std::string> args{program, LENSPLUG_BINARY};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, prog_.c_str());
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      ADD_FAILURE() << "cannot start pphost";
      return run;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.errors = kit::ReadFile(err);
    std::istringstream lines(kit::ReadFile(out));
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    for (std::string line; std::getline(lines, line);) {
      Json::Value value;
      std::string error;
      if (reader->parse(line.data(), line.data() + line.size(), &value, &error))
        run.lines.push_back(value);
      else
        ADD_FAILURE() << "pphost printed a line that is not JSON: " << line;
    }
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    return run;
  }

  kit::TempDir root_;
  std::string prog_;
  std::string ctl_;
};

// Command lines.
inline std::string Create(int instance, const std::string& attrs = "[]") {
  return R"({"cmd":"create","instance":)" + std::to_string(instance) + R"(,"attrs":)" + attrs + "}";
}
inline std::string View(int instance, int width, int height) {
  return R"({"cmd":"view","instance":)" + std::to_string(instance) + R"(,"width":)" + std::to_string(width) +
         R"(,"height":)" + std::to_string(height) + "}";
}
inline std::string Message(int instance, const std::string& data) {
  return R"({"cmd":"message","instance":)" + std::to_string(instance) + R"(,"data":)" + data + "}";
}
inline std::string Flush(int count) { return R"({"cmd":"flush","count":)" + std::to_string(count) + "}"; }
inline std::string Destroy(int instance) {
  return R"({"cmd":"destroy","instance":)" + std::to_string(instance) + "}";
}
inline std::string Dump(int instance, const std::string& path, const char* cmd = "dump") {
  return std::string(R"({"cmd":")") + cmd + R"(","instance":)" + std::to_string(instance) + R"(,"path":")" +
         path + "\"}";
}
inline const char* Stats() { return R"({"cmd":"stats"})"; }

}  // namespace lensplug_testing
