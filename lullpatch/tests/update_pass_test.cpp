// The stages of an update pass in-process, against the fake management
// server: merges through the patch tool beside the program, the full
// package, and whole passes with their staged record, report and failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "lullpatch/apply/apply_update.h"
#include "lullpatch/config/client_config.h"
#include "lullpatch/core/md5_digest.h"
#include "lullpatch/core/text_json.h"
#include "lullpatch/core/update_service.h"
#include "lullpatch/core/version_records.h"
#include "lullpatch/report/browser_report.h"
#include "lullpatch/tests/command_port_client.h"
#include "lullpatch/tests/patch_files.h"
#include "lullpatch/update/command_notifier.h"
#include "lullpatch/update/diff_merge.h"
#include "lullpatch/update/full_package.h"
#include "lullpatch/update/staging.h"
#include "lullpatch/update/update_check.h"
#include "platform/process_runner.h"
#include "testing/files.h"
#include "testing/servers/fake_bank_server.h"
#include "testing/temp_dir.h"
#include "testing/zip_writer.h"

namespace {

namespace fs = std::filesystem;
using lullpatch_testing::Bytes;
using lullpatch_testing::MakePatch;
using lullpatch_testing::Peer;
using lullpatch_testing::WriteFile;
using testing_support::FakeBankServer;
using testing_support::ReadFile;

constexpr const char* kCheckSuffix = "/client/browser/patchUpdateCheck";
constexpr const char* kReportSuffix = "/client/browser/upBrowserProb";

// Puts either the real patch tool or a shell script into the folder under the name the updater
// looks for. A repeated call replaces the tool that is there.
void InstallTool(const std::string& folder, const std::string& script = "") {
  const std::string tool = folder + "/hpatchz";
  if (script.empty()) {
    fs::copy_file(HPATCHZ_BINARY, tool, fs::copy_options::overwrite_existing);
  } else {
    WriteFile(tool, "#!/bin/sh\n" + script);
  }
  // A freshly written script has no execute permission. The owner's rights are added to those
  // present, not set in their place.
  fs::permissions(tool, fs::perms::owner_all, fs::perm_options::add);
}

// Stands in for the command notifier: records what a pass tells, in order.
class PassRecorder : public PassObserver {
 public:
  void SetTotalCount(int total) override { Add("total " + std::to_string(total)); }
  void SetDoneCount(int done) override { Add("done " + std::to_string(done)); }
  void SetState(int kind, int code) override {
    Add("state " + std::to_string(kind) + " " + std::to_string(code));
  }
  void Reply(int kind, int code, const std::string& content) override {
    Add("reply " + std::to_string(kind) + " " + std::to_string(code) + " " + content);
  }
  // The report goes no further than this list. Its text is kept apart from the calls, so that
  // these can be compared as a short exact list.
  void PostReport(const std::string& url, const std::string& text) override {
    Add("report " + url);
    reports.push_back(text);
  }
  std::vector<std::string> calls;
  std::vector<std::string> reports;

 private:
  void Add(const std::string& call) { calls.push_back(call); }
};

// One installed layout: the browser's folder with the updater's folder
// "prog" in it, the process inside that folder, and the fake server as the
// management service.
class Layout {
 public:
  // The settings and the notifier belong to the whole process, not to this object. They are set up
  // here and put back in the destructor, so two layouts must not be alive at the same time.
  Layout() {
    prog = root / "prog";
    fs::create_directories(prog);
    // The process moves into the program folder. keepDir is a member and therefore already
    // constructed when this changes the current directory.
    fs::current_path(prog);
    service.exeDir = prog;
    ChangeClientValues([&](ClientValueSet& v) { v.updateUrl = bank.BaseUrl(); });
    bank.Script(kReportSuffix, {200, R"({"data":true})"});
    CommandNotifier::Instance().ResetForTest();
    InstallTool(prog);
  }
  // Clears the server's address from the settings and the counts from the notifier, so that the
  // next test does not start with those of this one.
  ~Layout() {
    ChangeClientValues([](ClientValueSet& v) { v = ClientValueSet(); });
    CommandNotifier::Instance().ResetForTest();
  }

  // A served file; returns its address.
  std::string Serve(const std::string& name, const std::string& bytes,
                    FakeBankServer::FileMode mode = FakeBankServer::FileMode::kRight) {
    // Serving a name a second time replaces its bytes and mode. Tests rely on this to break or
    // repair a difference file after Model() has served the right one.
    bank.AddFile("/files/" + name, bytes, mode);
    return bank.Origin() + "/files/" + name;
  }
  // A file model whose difference file is served from the fake.
  Json::Value Model(const std::string& cliPath, const std::string& op, const std::string& target,
                    const std::string& oldBytes, const std::string& newBytes,
                    const std::string& diffName = "") {
    // A deletion gets a dummy difference file, because there is no patch to make; the tests expect
    // that it is not requested.
    const std::string diff = op == "D" ? "x" : MakePatch(oldBytes, newBytes);
    // Without a given name the counter keeps two models of one target apart: "a.dll.1.diff", then
    // "a.dll.2.diff". Both forms end in ".diff", by which the failure test counts requests.
    const std::string name = diffName.empty() ? target + "." + std::to_string(++served_) + ".diff" : diffName;
    Json::Value m(Json::objectValue);
    m["cliPath"] = cliPath;
    m["oprMode"] = op;
    m["targetFileName"] = target;
    m["diffFileName"] = name;
    m["filePath"] = Serve(name, diff);
    m["diffFileMd5Code"] = Md5OfString(diff);
    // This is the digest of the wanted bytes, whatever the patch yields. When oldBytes differ from
    // the installed file, the merge cannot reach it, which some cases use on purpose.
    m["targetFileMd5Code"] = Md5OfString(newBytes);
    return m;
  }
  void Check(const std::string& version, const Json::Value& steps) {
    Json::Value reply(Json::objectValue);
    reply["code"] = "0";
    reply["data"]["recentBrowserVerNo"] = version;
    reply["data"]["updatePath"] = steps;
    bank.Script(kCheckSuffix, {200, reply.toStyledString()});
  }
  // Runs a whole pass on the calling thread, so its files, counts and report can be checked right
  // after the call. The installed version is 1.0.1 throughout, and the false goes with the
  // "manual" type in the report.
  void RunPass(PassObserver& observer = CommandNotifier::Instance()) {
    bool upToDate = false;
    CheckAndDownloadUpdate(service, "1.0.1", false, &upToDate, observer);
  }
  std::vector<Json::Value> Reports() const {
    std::vector<Json::Value> reports;
    for (const auto& r : bank.Requests()) {
      // Keeps the posts to the report address in the order received. A body that does not parse
      // still adds an element, so the number of reports stays right.
      if (r.method != "POST" || !r.path.ends_with(kReportSuffix)) continue;
      Json::Value v;
      ParseJsonText(r.body, v);
      reports.push_back(v);
    }
    return reports;
  }
  std::string Record() const { return ReadFile(prog + "/_fileupdate.json"); }

  // Members are destroyed from the last to the first, so keepDir outlives the temporary folder and
  // the server. prog is filled from root in the constructor.
  testing_support::KeepCurrentDirectory keepDir;
  testing_support::TempDir root;
  std::string prog;
  FakeBankServer bank;
  UpdateService service;

 private:
  int served_ = 0;
};

Json::Value Step(const std::string& version, std::vector<Json::Value> models) {
  Json::Value step(Json::objectValue);
  step["browserVerNo"] = version;
  // The list is made an array up front; a step without models then carries an empty list instead
  // of a missing one.
  step["fileModelList"] = Json::Value(Json::arrayValue);
  for (auto& m : models) step["fileModelList"].append(m);
  return step;
}

Json::Value Steps(std::vector<Json::Value> steps) {
  Json::Value list(Json::arrayValue);
  for (auto& s : steps) list.append(s);
  return list;
}

// The record's text as the library writes it: members by name, tabs.
std::string RecordEntry(const std::string& op, const std::string& source, const std::string& target,
                        const std::string& tmpbackup, const std::string& backup, const std::string& md5) {
  return "\t\t{\n\t\t\t\"backup\" : \"" + backup + "\",\n\t\t\t\"md5\" : \"" + md5 +
         "\",\n\t\t\t\"operation\" : \"" + op + "\",\n\t\t\t\"source\" : \"" + source +
         "\",\n\t\t\t\"target\" : \"" + target + "\",\n\t\t\t\"tmpbackup\" : \"" + tmpbackup + "\"\n\t\t}";
}

// Tests the choice of the base file with a script in place of the tool. Since the script copies
// the difference file to the result, the digest of "merged" is right whichever base was passed,
// and the noted arguments show which one it was.
TEST(PatchTool, RunsBesideTheProgramWithOldDiffAndNewFile) {
  testing_support::TempDir dir;
  UpdateService service;
  service.exeDir = dir.path();
  // The tool records its arguments and copies the difference file as the result.
  InstallTool(dir.path(),
              "printf '%s|%s|%s|%s\\n' \"$#\" \"$1\" \"$2\" \"$3\" >> \"$(dirname \"$0\")/args\"\n"
              "cp \"$2\" \"$3\"\n");
  const std::string installed = dir / "bin/a.dll", diff = dir / "a.diff";
  const std::string sub = "bin", result = dir / "Update/1.0.3/bin/a.dll";
  WriteFile(installed, "installed");
  WriteFile(diff, "merged");
  const std::string md5 = Md5OfString("merged");
  // Each call starts afresh: the old arguments are removed because the script appends to them, and
  // the difference file is written again because a failed merge deletes it. The result's folder
  // must exist for the script's copy.
  auto merge = [&](const char* op, std::vector<std::string> versions) {
    fs::remove(dir / "args");
    WriteFile(diff, "merged");
    fs::create_directories(dir / "Update/1.0.3/bin");
    const bool ok =
        MergeStagedFile(service, op, installed, diff, result, md5, dir.path(), sub, "a.dll", versions);
    return std::make_pair(ok, ReadFile(dir / "args"));
  };
  const std::string tail = "|" + diff + "|" + result + "\n";
  EXPECT_EQ(merge("M", {"1.0.3"}), std::make_pair(true, "3|" + installed + tail));
  // An added file has no base, yet the empty argument is still passed. The count stays 3, and the
  // two bars stand side by side.
  EXPECT_EQ(merge("A", {"1.0.3"}), std::make_pair(true, "3|" + tail));
  // Several steps: the newest copy an earlier step prepared is the base.
  WriteFile(dir / "Update/1.0.1/bin/a.dll", "older");
  // There is no copy under 1.0.2, so the search goes on back to 1.0.1. The result that earlier
  // calls left under 1.0.3 is not taken as a base, since that is the version being made.
  EXPECT_EQ(merge("M", {"1.0.1", "1.0.2", "1.0.3"}).second, "3|" + dir / "Update/1.0.1/bin/a.dll" + tail);
  WriteFile(dir / "Update/1.0.2/bin/a.dll", "old");
  // Now both earlier steps have a copy and the later one, 1.0.2, wins.
  EXPECT_EQ(merge("M", {"1.0.1", "1.0.2", "1.0.3"}).second, "3|" + dir / "Update/1.0.2/bin/a.dll" + tail);
  // A single step ignores copies of earlier passes.
  EXPECT_EQ(merge("M", {"1.0.3"}).second, "3|" + installed + tail);
  // An unknown operation is refused, and its difference file is removed as after other failed
  // merges.
  EXPECT_FALSE(merge("X", {"1.0.3"}).first);
  EXPECT_FALSE(fs::exists(diff));
}

// The tool's own exit is not trusted: a merge counts when the result has the expected digest. The
// cases go through wrong input, a missing or failing tool and unusable digests with the same
// checks for each.
TEST(PatchTool, OnlyTheNewFilesMd5DecidesAndFailuresLeaveNothing) {
  testing_support::TempDir dir;
  UpdateService service;
  service.exeDir = dir.path();
  const std::string oldFile = dir / "a.dll", diff = dir / "a.diff", result = dir / "new/a.dll";
  const std::string before = Bytes("old", 200), after = Bytes("new", 210);
  WriteFile(oldFile, before);
  fs::create_directories(dir / "new");
  // In md5, an empty text stands for the right digest in upper case, filled in by the loop, while
  // "null" is passed on as it is and must be refused.
  const struct {
    const char* name;
    std::string tool;  // empty: the stand-in; "-": none
    std::string diff, md5;
    bool merged;
  } cases[] = {
      {"stand-in", "", MakePatch(before, after), Md5OfString(after), true},
      {"digest in upper case", "", MakePatch(before, after), "", true},
      {"patch for another file", "", MakePatch(Bytes("other", 200), after), Md5OfString(after), false},
      {"not a patch", "", "plain bytes", Md5OfString(after), false},
      {"tool missing", "-", MakePatch(before, after), Md5OfString(after), false},
      {"tool fails", "exit 3\n", MakePatch(before, after), Md5OfString(after), false},
      {"tool writes other bytes", "echo wrong > \"$3\"\n", MakePatch(before, after), Md5OfString(after),
       false},
      // A stale result from an earlier run never counts.
      {"tool writes nothing", "exit 0\n", MakePatch(before, after), Md5OfString(after), false},
      {"no digest", "", MakePatch(before, after), "null", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir / "hpatchz");
    if (c.tool != "-") InstallTool(dir.path(), c.tool);
    WriteFile(diff, c.diff);
    // The result exists beforehand with exactly the right bytes. If the merge did not clear it
    // first, the missing tool and the tool that writes nothing would both pass the digest check.
    WriteFile(result, after);
    std::string md5 = c.md5;
    if (md5.empty())
      for (char ch : Md5OfString(after))
        md5 += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(MergeStagedFile(service, "M", oldFile, diff, result, md5, dir.path(), "", "a.dll", {"1.0.3"}),
              c.merged);
    EXPECT_EQ(fs::exists(result), c.merged);
    // Result and difference file share one fate: both stay after a success and both go after a
    // failure.
    EXPECT_EQ(fs::exists(diff), c.merged);
    if (c.merged) {
      EXPECT_EQ(ReadFile(result), after);
    }
  }
  // An added file is made from the difference file alone.
  InstallTool(dir.path());
  WriteFile(diff, MakePatch("", after));
  // Calls the inner function directly with an empty old file. The patch was made from empty bytes
  // too, so the difference file holds the whole content.
  EXPECT_TRUE(MergeDiffFile(service, "", diff, result, Md5OfString(after)));
  EXPECT_EQ(ReadFile(result), after);
}

TEST(PatchTool, ATimeLimitEndsATool) {
  testing_support::TempDir dir;
  InstallTool(dir.path(), "sleep 30\n");
  const auto start = std::chrono::steady_clock::now();
  // A tool that was started but cut off by the limit gives 0, and one that could not be started
  // gives -1. 0 is therefore no proof of a result, and the digest has to decide.
  EXPECT_EQ(RunPatchTool(dir.path(), "", dir / "d", dir / "n", std::chrono::milliseconds(300)), 0);
  // 20 s is far above the limit of 300 ms, to allow for a slow machine, and still below the 30 s
  // the script would sleep if nothing ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(RunPatchTool(dir / "missing", "", dir / "d", dir / "n", std::chrono::milliseconds(300)), -1);
}

// Tests the full package by itself, without a pass around it. The notifier is shared by the
// process, so it is reset before and after each test.
class ProgramZipTest : public ::testing::Test {
 protected:
  ProgramZipTest() {
    service_.exeDir = dir_.path();
    CommandNotifier::Instance().ResetForTest();
  }
  ~ProgramZipTest() override { CommandNotifier::Instance().ResetForTest(); }
  // The digest of the package travels in the field that holds the difference file's digest for
  // other models; there is no digest of a target file.
  Json::Value PackageStep(const std::string& url, const std::string& md5) {
    Json::Value m(Json::objectValue);
    m["targetFileName"] = "Program.zip";
    m["filePath"] = url;
    m["diffFileMd5Code"] = md5;
    return Step("1.0.3", {m});
  }
  // Starts with an empty record and an empty list of pauses, so the checks see this call alone.
  // Pauses are noted and not waited out, or ten attempts would take many minutes.
  bool Fetch(const Json::Value& step) {
    record_ = Json::Value(Json::objectValue);
    pauses_.clear();
    return DownloadProgramZip(service_, step, record_, CommandNotifier::Instance(),
                              [this](int s) { pauses_.push_back(s); });
  }

  testing_support::TempDir dir_;
  UpdateService service_;
  FakeBankServer bank_;
  Json::Value record_;
  std::vector<int> pauses_;
  // Both paths are built from dir_ and so must be declared after it. The archive and the folder it
  // is unpacked into lie side by side under the step's version.
  const std::string archive_ = dir_ / "DownLoadDiff/1.0.3/Program.zip";
  const std::string unpacked_ = dir_ / "DownLoadDiff/1.0.3/Program";
};

TEST_F(ProgramZipTest, PresentDownloadedAndRetried) {
  const std::string zip = testing_support::StoredZip({{"bin/a.dll", "A"}, {"readme.txt", "R"}});
  // No package in the step: nothing happens.
  EXPECT_FALSE(Fetch(Step("1.0.3", {})));
  EXPECT_FALSE(record_["find_program_zip"].asBool());
  // Without a package in the step, not even the download folder is created.
  EXPECT_FALSE(fs::exists(dir_ / "DownLoadDiff"));

  // Fetched once wrong, then right: one pause of a drawn length.
  bank_.AddFile("/Program.zip", zip, FakeBankServer::FileMode::kWrongOnce);
  ASSERT_TRUE(Fetch(PackageStep(bank_.Origin() + "/Program.zip", Md5OfString(zip))));
  // The count includes the first attempt: one wrong and one right download make 2, with a single
  // pause between them.
  EXPECT_EQ(record_["download_times"].asInt(), 2);
  ASSERT_EQ(pauses_.size(), 1u);
  // The length is drawn from three values, so the test accepts each of them.
  EXPECT_TRUE(pauses_[0] == 180 || pauses_[0] == 240 || pauses_[0] == 300);
  EXPECT_TRUE(record_["md5_check"].asBool() && record_["decompress"].asBool());
  // The local transfer takes far less than a second, yet the record shows at least 1.
  EXPECT_GE(record_["zip_download_seconds"].asInt(), 1);
  EXPECT_EQ(ReadFile(unpacked_ + "/bin/a.dll"), "A");
  // A finished package counts as one done file. The call before, without a package, added nothing.
  EXPECT_EQ(CommandNotifier::Instance().DoneCount(), 1);

  // Present with the right digest (any case): unpacked again, not fetched.
  std::string upper = Md5OfString(zip);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The archive itself stays. With its unpacked folder gone, a readme.txt found later must come
  // from a new unpacking.
  fs::remove_all(unpacked_);
  ASSERT_TRUE(Fetch(PackageStep(bank_.Origin() + "/Program.zip", upper)));
  EXPECT_TRUE(record_["program_zip_exist"].asBool());
  // The field is absent, not zero, when no download was needed.
  EXPECT_FALSE(record_.isMember("download_times"));
  // Still the two requests of the first download.
  EXPECT_EQ(bank_.CountRequests("/Program.zip"), 2u);
  EXPECT_EQ(ReadFile(unpacked_ + "/readme.txt"), "R");
}

TEST_F(ProgramZipTest, FailuresEndWithoutAPackage) {
  const std::string zip = testing_support::StoredZip({{"ok.txt", "ok"}});
  // Ten wrong downloads with a pause between each two, none after the last.
  bank_.AddFile("/wrong.zip", zip, FakeBankServer::FileMode::kWrong);
  EXPECT_FALSE(Fetch(PackageStep(bank_.Origin() + "/wrong.zip", Md5OfString(zip))));
  EXPECT_EQ(bank_.CountRequests("/wrong.zip"), 10u);
  // Ten attempts have nine gaps. A pause after the last one would delay the failure for nothing.
  EXPECT_EQ(pauses_.size(), 9u);
  EXPECT_FALSE(fs::exists(archive_));
  EXPECT_EQ(CommandNotifier::Instance().State(kGetUpdatePercent), 1002);

  // A package with an entry that climbs out is not used at all.
  CommandNotifier::Instance().ResetForTest();
  // From DownLoadDiff/1.0.3/Program the entry's two steps up lead to DownLoadDiff/escaped.txt. The
  // harmless first entry must not be left behind either, as the missing folder shows below.
  const std::string slip = testing_support::StoredZip({{"ok.txt", "ok"}, {"../../escaped.txt", "x"}});
  bank_.AddFile("/slip.zip", slip);
  EXPECT_FALSE(Fetch(PackageStep(bank_.Origin() + "/slip.zip", Md5OfString(slip))));
  // The digest was right, so another download would bring the same bytes; a bad content is not
  // tried again.
  EXPECT_EQ(bank_.CountRequests("/slip.zip"), 1u);
  EXPECT_FALSE(record_["decompress"].asBool());
  EXPECT_FALSE(fs::exists(unpacked_));
  EXPECT_FALSE(fs::exists(dir_ / "DownLoadDiff/escaped.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "escaped.txt"));
  EXPECT_EQ(CommandNotifier::Instance().State(kGetUpdatePercent), 1002);

  // Neither other schemes, nor a package without a digest, nor a step
  // version that names another folder fetch anything.
  const size_t before = bank_.Requests().size();
  EXPECT_FALSE(Fetch(PackageStep("file:///etc/hostname", Md5OfString(zip))));
  EXPECT_FALSE(fs::exists(archive_));
  EXPECT_FALSE(Fetch(PackageStep(bank_.Origin() + "/Program.zip", "")));
  Json::Value climbing = PackageStep(bank_.Origin() + "/Program.zip", Md5OfString(zip));
  // The version becomes a folder name under DownLoadDiff, so "../1.0.3" would lead out of it.
  climbing["browserVerNo"] = "../1.0.3";
  EXPECT_FALSE(Fetch(climbing));
  // The package was recognised in the step; it was refused before the transfer, not overlooked.
  EXPECT_TRUE(record_["find_program_zip"].asBool());
  EXPECT_EQ(bank_.Requests().size(), before);
}

// One pass over two steps: a.dll is changed in both, n.dll is added, old.dll deleted, keep.dll is
// already up to date and a full package comes along. Checked are the prepared files, the staged
// record, the notifier's counts and the report.
TEST(UpdatePassFiles, ModifyAddAndDeleteOverTwoSteps) {
  Layout l;
  const std::string a0 = Bytes("a0", 300), a1 = Bytes("a1", 310), a2 = Bytes("a2", 305);
  const std::string added = Bytes("new", 50), kept = Bytes("keep", 40);
  WriteFile(l.root / "bin/a.dll", a0);
  WriteFile(l.root / "bin/keep.dll", kept);
  WriteFile(l.root / "old.dll", "old");
  Json::Value first = l.Model("bin", "M", "a.dll", a0, a1, "a1.diff");
  // The same folder is written as "bin", "/bin/" and "bin\\" in these models, and all three must
  // lead to the same place.
  Json::Value add = l.Model("/bin/", "A", "n.dll", "", added, "n.diff");
  Json::Value deleted = l.Model("", "D", "old.dll", "", "", "old.diff");
  // A digest of no real file, to show that the record takes it over unchanged.
  deleted["targetFileMd5Code"] = "0123456789abcdef0123456789abcdef";
  // The installed keep.dll already has the wanted bytes, so its digest matches and nothing needs
  // to be fetched, although a difference file is offered.
  Json::Value keep = l.Model("bin", "M", "keep.dll", Bytes("keep0", 40), kept, "keep.diff");
  // The second step's patch applies to the first step's result.
  Json::Value second = l.Model("bin\\", "M", "a.dll", a1, a2, "a2.diff");
  // The second step also brings a full package, which is unpacked beside.
  const std::string zip = testing_support::StoredZip({{"Program/readme.txt", "R"}});
  Json::Value package(Json::objectValue);
  package["targetFileName"] = "Program.zip";
  package["filePath"] = l.Serve("Program.zip", zip);
  package["diffFileMd5Code"] = Md5OfString(zip);
  // The package stands before the file in the second step, so in the report it takes index 0 and
  // a.dll gets number 2.
  l.Check("1.0.3", Steps({Step("1.0.2", {first, add, deleted, keep}), Step("1.0.3", {package, second})}));
  Peer starter;
  // Registers a waiting client for the start command before the pass, which then answers it over
  // this socket.
  CommandNotifier::Instance().AddSocket(kStartUpdate, starter.server());
  l.RunPass();
  EXPECT_NE(starter.Received().find("START_UPDATE_NOW"), std::string::npos);

  const std::string p = l.prog;
  // Each step keeps its results in a folder of its own. The 1.0.2 copy of a.dll is the base for
  // the second patch and is still there afterwards.
  EXPECT_EQ(ReadFile(p + "/Update/1.0.2/bin/a.dll"), a1);
  EXPECT_EQ(ReadFile(p + "/Update/1.0.3/bin/a.dll"), a2);
  EXPECT_EQ(ReadFile(p + "/Update/1.0.2/bin/n.dll"), added);
  EXPECT_TRUE(fs::exists(p + "/DownLoadDiff/1.0.2/bin/a1.diff"));
  EXPECT_TRUE(fs::exists(p + "/DownLoadDiff/1.0.3/bin/a2.diff"));
  EXPECT_FALSE(fs::exists(p + "/Update/1.0.2/bin/keep.dll"));
  EXPECT_EQ(l.bank.CountRequests("/files/keep.diff"), 0u);
  EXPECT_EQ(l.bank.CountRequests("/files/old.diff"), 0u);
  EXPECT_EQ(ReadFile(l.root / "bin/a.dll"), a0);  // the installed browser is left alone

  // The backup folders carry the whole way from the installed to the newest version, not the
  // single steps.
  const std::string tag = "1.0.1to1.0.3";
  // Six models shrink to three entries. a.dll appears once, with the source and digest of the last
  // step; n.dll keeps its source in 1.0.2, the step that brought it; keep.dll and the package are
  // left out.
  const std::string expected =
      "{\n\t\"update\" : \n\t[\n" +
      RecordEntry("M", p + "/Update/1.0.3/bin/a.dll", l.root / "bin/a.dll",
                  p + "/Update_TmpBAK/" + tag + "/bin/a.dll", p + "/UpdateBak/" + tag + "/bin/a.dll",
                  Md5OfString(a2)) +
      ",\n" +
      RecordEntry("A", p + "/Update/1.0.2/bin/n.dll", l.root / "bin/n.dll",
                  p + "/Update_TmpBAK/" + tag + "/bin/n.dll", p + "/UpdateBak/" + tag + "/bin/n.dll",
                  Md5OfString(added)) +
      ",\n" +
      RecordEntry("D", "", l.root / "old.dll", p + "/Update_TmpBAK/" + tag + "/old.dll",
                  p + "/UpdateBak/" + tag + "/old.dll", "0123456789abcdef0123456789abcdef") +
      "\n\t],\n\t\"version\" : \"1.0.3\"\n}\n";
  EXPECT_EQ(l.Record(), expected);
  // The version in memory and the one read back from the record must agree.
  EXPECT_EQ(l.service.CachedVersion(), "1.0.3");
  EXPECT_EQ(ReadCachedVersion(p + "/_fileupdate.json"), "1.0.3");

  CommandNotifier& notifier = CommandNotifier::Instance();
  // Four models in the first step and two in the second make 6. The deletion, the file already
  // installed and the package are counted like the rest.
  EXPECT_EQ(notifier.TotalCount(), 6);
  EXPECT_EQ(notifier.DoneCount(), 6);
  // The archive's entry already begins with "Program/", and it is unpacked into a folder of that
  // name, so the name appears twice.
  EXPECT_EQ(ReadFile(p + "/DownLoadDiff/1.0.3/Program/Program/readme.txt"), "R");
  EXPECT_EQ(notifier.State(kGetUpdatePercent), 0);

  const auto reports = l.Reports();
  ASSERT_EQ(reports.size(), 1u);
  const Json::Value& info = reports[0]["Messages"][0]["value"];
  EXPECT_EQ(reports[0]["Messages"][0]["key"].asString(), "UpdateReportMessage");
  EXPECT_EQ(info["browserCurVerNo"].asString(), "1.0.1");
  EXPECT_EQ(info["browserNewVerNo"].asString(), "1.0.3");
  // The base address ends in a slash, so the path is appended without one.
  EXPECT_EQ(info["updateurl"].asString(), l.bank.BaseUrl() + "client/browser/upBrowserProb");
  EXPECT_EQ(info["updateType"].asString(), "manual");
  EXPECT_TRUE(info["programZipInfo"]["find_program_zip"].asBool());
  EXPECT_TRUE(info["programZipInfo"]["decompress"].asBool());
  ASSERT_EQ(info["versionList"].size(), 2u);
  const Json::Value& step = info["versionList"][0];
  EXPECT_EQ(step["versionNumber"].asString(), "1.0.2");
  ASSERT_EQ(step["fileList"].size(), 4u);
  // The key is spelled "fliename" in the report, and a check with another spelling would read an
  // empty value.
  EXPECT_EQ(step["fileList"][0]["fliename"].asString(), "a.dll");
  EXPECT_EQ(step["fileList"][0]["filenumber"].asInt(), 1);
  // The first attempt is counted, so 1 means that no retry was needed.
  EXPECT_EQ(step["fileList"][0]["downloadRetryNum"].asInt(), 1);
  EXPECT_TRUE(step["fileList"][0]["md5check"].asBool());
  EXPECT_TRUE(step["fileList"][0]["diffmerge"].asBool());
  EXPECT_GT(step["fileList"][0]["fileSize"].asDouble(), 0);
  EXPECT_FALSE(step["fileList"][3].isMember("downloadRetryNum"));  // already installed
  const Json::Value& packageEntry = info["versionList"][1]["fileList"][0];
  EXPECT_EQ(packageEntry["fliename"].asString(), "Program.zip");
  // The package is listed among the files, but its download details stand in programZipInfo.
  EXPECT_FALSE(packageEntry.isMember("downloadRetryNum"));
  // Numbers start at 1 in each step and include the package, so a.dll at index 1 is number 2.
  EXPECT_EQ(info["versionList"][1]["fileList"][1]["filenumber"].asInt(), 2);
  EXPECT_EQ(reports[0]["ClientInfo"]["browserVerNo"].asString(), "1.0.1");
}

TEST(UpdatePassFiles, EverythingAPassTellsGoesToItsObserver) {
  Layout l;
  const std::string a0 = Bytes("a0", 100), a1 = Bytes("a1", 100);
  WriteFile(l.root / "a.dll", a0);
  WriteFile(l.root / "b.dll", "b");
  // b.dll is installed with the wanted content. It still counts in the total and as done, though
  // it needs no download.
  Json::Value installed = l.Model("", "M", "b.dll", "b0", "b");
  l.Check("1.0.2", Steps({Step("1.0.2", {l.Model("", "M", "a.dll", a0, a1), installed})}));
  PassRecorder recorder;
  l.RunPass(recorder);
  const std::string reportUrl = l.bank.BaseUrl() + "client/browser/upBrowserProb";
  // A finished file tells the count of those before it; the staging tells all.
  const std::vector<std::string> expected = {
      "state 2 0", "state 1 0", "reply 1 0 START_UPDATE_NOW", "total 2", "done 0",
      "done 1",    "done 2",    "report " + reportUrl};
  // The exact list also fixes the order: states are cleared before the start is answered, the
  // total comes before the first done count, and the report is last. Here a.dll tells 0, b.dll
  // tells 1 and the staging tells 2.
  EXPECT_EQ(recorder.calls, expected);
  ASSERT_EQ(recorder.reports.size(), 1u);
  Json::Value report;
  ASSERT_EQ(ParseJsonText(recorder.reports[0], report), 0);
  EXPECT_EQ(report["Messages"][0]["value"]["versionList"][0]["fileList"].size(), 2u);
  // Nothing reached the service's notifier or the server's report address.
  EXPECT_EQ(CommandNotifier::Instance().TotalCount(), 0);
  EXPECT_TRUE(l.Reports().empty());
  // Only the messages went to the recorder; the files were staged on disk as in a normal pass.
  EXPECT_EQ(ReadCachedVersion(l.prog + "/_fileupdate.json"), "1.0.2");
}

// Three passes in one layout, each finding what the one before left: first b fails, then b is
// fetched while a is reused, and last a is merged again from the difference file on disk.
TEST(UpdatePassFiles, PreparedFilesAndDifferenceFilesServeTheNextPass) {
  Layout l;
  const std::string a0 = Bytes("a0", 100), a1 = Bytes("a1", 100), b0 = Bytes("b0", 100), b1 = Bytes("b1", 90);
  WriteFile(l.root / "a.dll", a0);
  WriteFile(l.root / "b.dll", b0);
  Json::Value a = l.Model("", "M", "a.dll", a0, a1, "a.diff");
  Json::Value b = l.Model("", "M", "b.dll", b0, b1, "b.diff");
  Json::Value c = l.Model("", "A", "c.dll", "", "c", "c.diff");
  // b's difference file is wrong on every attempt, then right on the next
  // pass's first.
  l.Serve("b.diff", MakePatch(b0, b1), FakeBankServer::FileMode::kWrong);
  l.Check("1.0.2", Steps({Step("1.0.2", {a, b})}));
  l.RunPass();
  // One failed file is enough to keep the record from being written, although a is already
  // prepared.
  EXPECT_FALSE(fs::exists(l.prog + "/_fileupdate.json"));
  EXPECT_EQ(l.bank.CountRequests("/files/b.diff"), 3u);
  EXPECT_EQ(CommandNotifier::Instance().State(kGetUpdatePercent), 1002);
  ASSERT_EQ(l.Reports().size(), 1u);
  // Taken as a copy, because Reports() returns a temporary list that is gone after this statement.
  const Json::Value failed = l.Reports()[0]["Messages"][0]["value"]["versionList"][0]["fileList"][1];
  EXPECT_EQ(failed["downloadRetryNum"].asInt(), 3);
  EXPECT_FALSE(failed["md5check"].asBool());
  EXPECT_FALSE(failed["downloadResult"].asBool());

  // a is reused as prepared; b is fetched again, once wrong and then right.
  l.Serve("b.diff", MakePatch(b0, b1), FakeBankServer::FileMode::kWrongOnce);
  l.RunPass();
  EXPECT_EQ(l.bank.CountRequests("/files/a.diff"), 1u);
  // Three failed requests in the first pass and two in the second make 5.
  EXPECT_EQ(l.bank.CountRequests("/files/b.diff"), 5u);
  EXPECT_EQ(ReadFile(l.prog + "/Update/1.0.2/b.dll"), b1);
  EXPECT_EQ(ReadCachedVersion(l.prog + "/_fileupdate.json"), "1.0.2");
  // A wrong file that a later attempt replaces is no error for the progress query.
  EXPECT_EQ(CommandNotifier::Instance().State(kGetUpdatePercent), 0);
  EXPECT_EQ(
      l.Reports()[1]["Messages"][0]["value"]["versionList"][0]["fileList"][1]["downloadRetryNum"].asInt(), 2);
  // Nothing of the first pass's report carries over into the second's.
  EXPECT_EQ(l.Reports()[1]["Messages"].size(), 1u);
  EXPECT_EQ(l.Reports()[1]["Messages"][0]["value"]["versionList"].size(), 1u);
  EXPECT_EQ(l.Reports()[1]["Messages"][0]["value"]["versionList"][0]["fileList"].size(), 2u);

  // A present difference file is merged without a transfer.
  fs::remove(l.prog + "/_fileupdate.json");
  // With a's prepared file gone but its difference file kept, the next pass has to merge again.
  fs::remove(l.prog + "/Update/1.0.2/a.dll");
  // The record was removed from the disk above and the version is cleared from memory here, so the
  // third pass begins as if nothing were staged.
  l.service.SetCachedVersion("");
  l.Check("1.0.2", Steps({Step("1.0.2", {a, c})}));
  l.RunPass();
  // The count still stands at the one request of the first pass, so the merge used the difference
  // file on disk.
  EXPECT_EQ(l.bank.CountRequests("/files/a.diff"), 1u);
  EXPECT_EQ(ReadFile(l.prog + "/Update/1.0.2/a.dll"), a1);
  EXPECT_EQ(ReadFile(l.prog + "/Update/1.0.2/c.dll"), "c");
  EXPECT_TRUE(fs::exists(l.prog + "/_fileupdate.json"));
}

// Each case spoils one thing in an otherwise good update. The progress code tells the groups
// apart: 1000 when the merge fails after a good download, 1002 when the download fails or the
// model is refused beforehand.
TEST(UpdatePassFiles, FailuresEndThePassWithNothingStaged) {
  const std::string a0 = Bytes("a0", 100), a1 = Bytes("a1", 100);
  const struct Case {
    const char* name;
    // Builds the case's steps inside the fresh layout, where it may also serve files or remove the
    // tool.
    std::function<Json::Value(Layout&)> steps;
    int state;             // the progress query's code afterwards
    bool requestsAnyFile;  // whether a difference file was asked for
  } cases[] = {
      {"wrong MD5 three times",
       [&](Layout& l) {
         Json::Value m = l.Model("bin", "M", "a.dll", a0, a1, "a.diff");
         l.Serve("a.diff", MakePatch(a0, a1), FakeBankServer::FileMode::kWrong);
         return Steps({Step("1.0.2", {m})});
       },
       1002, true},
      {"patch tool missing",
       [&](Layout& l) {
         // The layout has just installed the tool, so this affects the present case alone.
         fs::remove(l.prog + "/hpatchz");
         return Steps({Step("1.0.2", {l.Model("bin", "M", "a.dll", a0, a1)})});
       },
       1000, true},
      {"patch tool fails on a broken difference file",
       [&](Layout& l) {
         Json::Value m = l.Model("bin", "M", "a.dll", a0, a1, "a.diff");
         l.Serve("a.diff", "BSDIFF40 but broken");
         // The digest is adjusted to the broken bytes. The download therefore passes its check and
         // the failure happens in the patch tool, giving 1000 and not 1002.
         m["diffFileMd5Code"] = Md5OfString("BSDIFF40 but broken");
         return Steps({Step("1.0.2", {m})});
       },
       1000, true},
      {"patch gives other bytes",
       [&](Layout& l) { return Steps({Step("1.0.2", {l.Model("bin", "M", "a.dll", Bytes("x", 100), a1)})}); },
       1000, true},
      {"folder leaves the browser",
       [&](Layout& l) { return Steps({Step("1.0.2", {l.Model("../../outside", "M", "a.dll", a0, a1)})}); },
       1002, false},
      {"file name leaves its folder",
       [&](Layout& l) { return Steps({Step("1.0.2", {l.Model("bin", "A", "../../a.dll", "", a1)})}); }, 1002,
       false},
      {"deletion outside the browser",
       [&](Layout& l) { return Steps({Step("1.0.2", {l.Model("C:\\Windows", "D", "a.dll", "", "x")})}); },
       1002, false},
      {"step version leaves its folder",
       [&](Layout& l) { return Steps({Step("../../1.0.2", {l.Model("bin", "M", "a.dll", a0, a1)})}); }, 1002,
       false},
      {"address of another scheme",
       [&](Layout& l) {
         Json::Value m = l.Model("bin", "M", "a.dll", a0, a1);
         // The address names a file that exists, so a refusal can come only from the scheme.
         m["filePath"] = "file://" + l.prog + "/hpatchz";
         return Steps({Step("1.0.2", {m})});
       },
       1002, false},
      {"no digest of the new file",
       [&](Layout& l) {
         Json::Value m = l.Model("bin", "M", "a.dll", a0, a1);
         // The word "NULL" counts as a missing digest, not as a wrong one: the model is refused
         // before its difference file is requested.
         m["targetFileMd5Code"] = "NULL";
         return Steps({Step("1.0.2", {m})});
       },
       1002, false},
      {"full package with an entry outside its folder",
       [&](Layout& l) {
         // With backslashes read as separators, three steps up from DownLoadDiff/1.0.2/Program
         // lead to escaped.txt in the program folder, which is checked in the loop.
         const std::string zip =
             testing_support::StoredZip({{"ok.txt", "ok"}, {"..\\..\\..\\escaped.txt", "x"}});
         Json::Value package(Json::objectValue);
         package["targetFileName"] = "Program.zip";
         package["filePath"] = l.Serve("Program.zip", zip);
         package["diffFileMd5Code"] = Md5OfString(zip);
         // The package comes first and its failure ends the pass, so the difference file after it
         // is not requested. The package's own request ends in ".zip" and is not counted.
         return Steps({Step("1.0.2", {package, l.Model("bin", "M", "a.dll", a0, a1)})});
       },
       1002, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new layout for each case, so no prepared file, count or report of the case before can hide
    // a failure.
    Layout l;
    WriteFile(l.root / "bin/a.dll", a0);
    // The case's function runs here, before the pass, and its steps become the server's reply.
    l.Check("1.0.2", c.steps(l));
    l.RunPass();
    EXPECT_FALSE(fs::exists(l.prog + "/_fileupdate.json"));
    EXPECT_EQ(CommandNotifier::Instance().State(kGetUpdatePercent), c.state);
    EXPECT_EQ(l.service.CachedVersion(), "");
    // A failed pass reports too, and exactly once.
    EXPECT_EQ(l.Reports().size(), 1u);
    size_t fileRequests = 0;
    for (const auto& r : l.bank.Requests())
      if (r.path.ends_with(".diff")) ++fileRequests;
    // Compares with the expectation in both directions: refused models must cause no request,
    // while failing merges must have got as far as the download.
    EXPECT_EQ(fileRequests > 0, c.requestsAnyFile);
    // Nothing of a merge that failed stays to be mistaken for a prepared file.
    EXPECT_FALSE(fs::exists(l.prog + "/Update/1.0.2/bin/a.dll"));
    EXPECT_FALSE(fs::exists(l.root / "outside"));
    EXPECT_FALSE(fs::exists(fs::path(l.root.path()).parent_path() / "escaped.txt"));
    EXPECT_FALSE(fs::exists(l.prog + "/escaped.txt"));
    // The installed file keeps its bytes even when the pass fails halfway.
    EXPECT_EQ(ReadFile(l.root / "bin/a.dll"), a0);
    // A failed merge takes its difference file along, for a fresh download.
    if (c.state == 1000) {
      EXPECT_EQ(testing_support::ReadAllFiles(l.prog + "/DownLoadDiff/1.0.2/bin"), "");
    }
  }
}

TEST(UpdatePassFiles, OnceAnUpdateScriptWasMadeEveryReportSaysSo) {
  // The apply step has completed an update script earlier in this process.
  ReportUpdateResult = true;
  // Both flags are global to the process and must be set before the pass, which copies their state
  // into its report.
  ReportCreateScriptFile = true;
  {
    Layout l;
    Json::Value m = l.Model("", "M", "a.dll", "a0", "a1");
    // The model carries no digest for its new file. The pass posts its report all the same, and
    // that report shows both flags.
    m["targetFileMd5Code"] = "";
    l.Check("1.0.2", Steps({Step("1.0.2", {m})}));
    l.RunPass();
    const auto reports = l.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0]["Messages"][0]["value"]["updateResult"].asBool());
    EXPECT_TRUE(reports[0]["Messages"][0]["value"]["createScriptFile"].asBool());
    // The two versions of the update are also written to a file in the program folder.
    EXPECT_EQ(ReadFile(l.prog + "/UpdateVersion_temp.json"),
              "{\n\t\"browserCurVerNo\" : \"1.0.1\",\n\t\"browserNewVerNo\" : \"1.0.2\"\n}\n");
  }
  // Puts the flags back, or reports of later tests in this process would claim an update script as
  // well.
  ReportUpdateResult = false;
  ReportCreateScriptFile = false;
}

}  // namespace
