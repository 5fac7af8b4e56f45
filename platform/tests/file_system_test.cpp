/*
 * Exercises the file helpers on real files in temporary folders: making folder trees, reading and
 * replacing whole files, appending from several threads and noticing when a file loses its name.
 * The replace tests go from content to mode, group, owner and access ACL. Those that change
 * account or make a system call fail do so in a forked child, because the test process could not
 * undo it, and then judge the child's exit code and the file left on disk. Tests that need root,
 * ACLs or a system call filter skip themselves where these are not to be had. Program folder and
 * GUID text are checked on the way.
 */
#include "platform/file_system.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/guid.h"
#include "platform/program_dir.h"
#include "testing/access_acl.h"
#include "testing/failing_call.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

TEST(CreateDirectoryTree, CreatesEveryMissingLevel) {
  testing_support::TempDir tmp;
  std::string deep = tmp / "a/b/c";
  EXPECT_TRUE(platform::CreateDirectoryTree(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  // A tree that already exists counts as success, also with a trailing slash, and so does the
  // root.
  EXPECT_TRUE(platform::CreateDirectoryTree(deep + "/"));
  EXPECT_TRUE(platform::CreateDirectoryTree("/"));
  EXPECT_FALSE(platform::CreateDirectoryTree(""));
}

TEST(CreateDirectoryTree, FailsBelowAFile) {
  testing_support::TempDir tmp;
  std::ofstream(tmp / "file") << "x";
  EXPECT_FALSE(platform::CreateDirectoryTree(tmp / "file/sub"));
  // That the path exists is not enough: a file where the last folder should be is a failure.
  EXPECT_FALSE(platform::CreateDirectoryTree(tmp / "file"));
}

TEST(ProgramDirectory, IsTheTestBinarysFolderUnlessOverridden) {
  std::string dir = platform::ProgramDirectory();
  EXPECT_EQ(fs::path(platform::ProgramPath()).parent_path().string(), dir);
  // The override outlives this test unless it is taken back, so the last step restores the
  // computed folder. The trailing slash is dropped from what ProgramDirectory() answers.
  platform::OverrideProgramDirectory("/opt/terminal/Device/");
  EXPECT_EQ(platform::ProgramDirectory(), "/opt/terminal/Device");
  platform::OverrideProgramDirectory("");
  EXPECT_EQ(platform::ProgramDirectory(), dir);
}

TEST(Guid, CompactTextIs32UpperHexDigitsAndUnique) {
  std::string a = platform::GuidCompactText(platform::NewGuid());
  std::string b = platform::GuidCompactText(platform::NewGuid());
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789ABCDEF"), std::string::npos);

  // Each field is written with its highest digit first and padded with zeros, which gives 8 + 4 +
  // 4 + 16 = 32 digits; 0x0123ABCD keeps its leading 0 and the byte 1 becomes "01".
  platform::Guid g{0x0123ABCD, 0x4567, 0x89EF, {0, 1, 2, 3, 0xA4, 0xB5, 0xC6, 0xD7}};
  EXPECT_EQ(platform::GuidCompactText(g), "0123ABCD456789EF00010203A4B5C6D7");
}

TEST(ReadWholeFile, ReadsEveryByteOrFails) {
  testing_support::TempDir tmp;
  std::string big(100000, '\0');
  // 7 and 256 share no factor, so the low byte of i * 7 runs through all 256 values, zero bytes
  // and line ends among them; a reader that stops at or converts one of these fails.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {{"empty", ""}, {"small", "<Root/>\r\n"}, {"big", big}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(tmp / c.name, std::ios::binary) << c.bytes;
    // Starting with other text shows that the content is replaced, not added to.
    std::string text = "old";
    EXPECT_TRUE(platform::ReadWholeFile(tmp / c.name, text));
    EXPECT_EQ(text, c.bytes);
  }
  std::string text = "old";
  EXPECT_FALSE(platform::ReadWholeFile(tmp / "missing", text));
  // Linux lets a folder be opened for reading and refuses only the read, so a successful open must
  // not be taken for success.
  EXPECT_FALSE(platform::ReadWholeFile(tmp.path(), text)) << "a folder";
}

// Names of every length a folder takes, relative ones, and places no file can go.
TEST(ReplaceFileContents, ReplacesWholeOrNotAtAll) {
  testing_support::TempDir dir;
  // 255 bytes is the longest name common Linux file systems take. A temporary name made by adding
  // to the file's own name would be too long here.
  const std::string longest = dir / std::string(255, 'n');
  for (const std::string& path : {dir / "a.ini", longest}) {
    std::ofstream(path) << "old";
    ASSERT_TRUE(platform::ReplaceFileContents(path, "new", 3)) << path.size();
    std::string text;
    ASSERT_TRUE(platform::ReadWholeFile(path, text));
    EXPECT_EQ(text, "new");
  }
  // A relative name has no folder part, so the current folder is changed for this one call. The
  // check before the way back is an EXPECT, which goes on after a failure, so the old folder is
  // restored either way.
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  EXPECT_TRUE(platform::ReplaceFileContents("relative.txt", "", 0));
  std::filesystem::current_path(here);
  EXPECT_TRUE(std::filesystem::exists(dir / "relative.txt"));
  std::string error;
  EXPECT_FALSE(platform::ReplaceFileContents(dir / "missing/a.ini", "x", 1, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(platform::ReplaceFileContents(dir.path() + "/", "x", 1));
  // Here the parent is a regular file, so nothing can be created below it.
  EXPECT_FALSE(platform::ReplaceFileContents(dir / "a.ini/inside", "x", 1));
  size_t files = 0;  // nothing left over beside them
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files += entry.is_regular_file();
  // The three are a.ini, the file with the longest name and relative.txt; a temporary file left by
  // one of the failed writes would raise the count.
  EXPECT_EQ(files, 3u);
}

// A file that exists keeps its permission bits and, where its owner may give it, its group; a
// new file gets 0666 less the umask.
TEST(ReplaceFileContents, AFileKeepsItsModeAndGroup) {
  testing_support::TempDir dir;
  // A group other than the process's own that it may give a file: any for root, else one of its
  // supplementary groups; none leaves the group unchecked.
  gid_t other = static_cast<gid_t>(-1);
  // Room for 64 groups: with more, getgroups() returns -1, the loop below does not run, and only
  // root still gets another group.
  std::vector<gid_t> groups(64);
  const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
  for (int i = 0; i < count && other == static_cast<gid_t>(-1); ++i)
    if (groups[i] != ::getegid()) other = groups[i];
  // Root may give a file any group number, even one that no group has, so the next number will do.
  if (other == static_cast<gid_t>(-1) && ::geteuid() == 0) other = ::getegid() + 1;

  // A fixed umask makes the new file's mode predictable: 0666 less 022 is 0644. The old value is
  // put back before that mode is checked.
  const mode_t umask = ::umask(022);
  for (mode_t mode : {0600, 0640}) {
    SCOPED_TRACE(mode);
    // The name holds the mode in decimal, so 0600 gives "kept384" and 0640 gives "kept416".
    const std::string path = dir / ("kept" + std::to_string(mode));
    std::ofstream(path) << "old";
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    // To chown(), -1 means "leave as it is" and would succeed without changing anything, so it is
    // ruled out first. Where the change is refused, only mode and content are checked.
    const bool regrouped = other != static_cast<gid_t>(-1) && ::chown(path.c_str(), -1, other) == 0;
    ASSERT_TRUE(platform::ReplaceFileContents(path, "new", 3));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask takes off the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 07777, mode);
    if (regrouped) {
      EXPECT_EQ(st.st_gid, other);
    }
    EXPECT_EQ(testing_support::ReadFile(path), "new");
  }
  const std::string fresh = dir / "fresh";
  ASSERT_TRUE(platform::ReplaceFileContents(fresh, "new", 3));
  ::umask(umask);
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// Root rewriting a file of another account (a service's settings file, say) leaves it that
// account's, so a file only its owner may read stays readable to its owner. A writer that may not
// give the file's group (its owner outside that group) leaves the group no more than the file gave
// to others. Each write runs in a child as the row's writer.
TEST(ReplaceFileContents, KeepsAnotherAccountsOwnerAndNeverWidensTheGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to other accounts and to write as one";
  const auto Octal = [](mode_t mode) {
    std::ostringstream text;
    text << std::oct << mode;
    return text.str();
  };
  constexpr uid_t kAccount = 4321;
  constexpr gid_t kAccountGroup = 4321, kStrangeGroup = 4322;
  testing_support::TempDir dir;
  // The writer that is not root has to create files in this folder, so the folder is given to its
  // account.
  ASSERT_EQ(::chown(dir.path().c_str(), kAccount, kAccountGroup), 0);
  // Where the writer cannot keep the group, the file falls to the writer's own group, whose bits
  // are those that both the old group and others had. 0664 gives 6 & 4 = 4, so 0644; 0604 gives 0
  // & 4 = 0 and stays; 0660 gives 6 & 0 = 0, so 0600. Root keeps owner, group and mode unchanged.
  const struct Case {
    const char* name;
    uid_t writer;
    gid_t group;  // the file's group before
    mode_t mode, expectedMode;
    gid_t expectedGroup;
  } cases[] = {
      {"root, owner only", 0, kAccountGroup, 0600, 0600, kAccountGroup},
      {"root, group reads", 0, kAccountGroup, 0640, 0640, kAccountGroup},
      {"owner, group reads more than others", kAccount, kStrangeGroup, 0664, 0644, kAccountGroup},
      {"owner, group reads less than others", kAccount, kStrangeGroup, 0604, 0604, kAccountGroup},
      {"owner, others read nothing", kAccount, kStrangeGroup, 0660, 0600, kAccountGroup},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "device.ini";
    std::ofstream(path) << "old";
    // Rows share one path and the file of the row before is still there, so owner, group and mode
    // are all set anew.
    ASSERT_EQ(::chown(path.c_str(), kAccount, c.group), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // setuid() comes last because the process needs root's rights for the two calls before it.
      // Emptying the supplementary groups matters too: a writer that belonged to kStrangeGroup
      // could give the file that group, and the row would test nothing.
      const bool dropped = c.writer == 0 || (::setgroups(0, nullptr) == 0 && ::setgid(kAccountGroup) == 0 &&
                                             ::setuid(c.writer) == 0);
      ::_exit(dropped && platform::ReplaceFileContents(path, "new", 3) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kAccount);
    EXPECT_EQ(st.st_gid, c.expectedGroup);
    EXPECT_EQ(Octal(st.st_mode & 07777), Octal(c.expectedMode));
    EXPECT_EQ(testing_support::ReadFile(path), "new");
  }
}

// A file with an access ACL keeps it: a named account that could read the file still can, and
// the group class gains nothing through the mask turning into group bits. A file without an ACL
// gets none, also in a folder whose default ACL a new file would inherit. A writer that may not
// give the file's group leaves the owning group's entry no more than others get, as above.
TEST(ReplaceFileContents, KeepsTheAccessAclAndNeverWidensIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to other accounts and to write as one";
  testing_support::TempDir dir;
  if (!testing_support::AclsWorkIn(dir.path())) GTEST_SKIP() << "no ACLs on the temporary folder's file system";
  using E = testing_support::AclEntry;
  constexpr uid_t kAccount = 4321, kReader = 4330;
  constexpr gid_t kAccountGroup = 4321, kStrangeGroup = 4322, kReaders = 4331;
  ASSERT_EQ(::chown(dir.path().c_str(), kAccount, kAccountGroup), 0);
  // Stands for "no ACL" in the rows; the step that would set one is then passed over.
  const std::string none;
  // Permissions are the usual digits: 4 read, 2 write, 1 execute. Once an ACL has a mask, the
  // group digit of the mode shows the mask, not the owning group's entry. In the first row the
  // mode is 0640 although the group has nothing, so carrying over the mode alone would let the
  // group read.
  const struct Case {
    const char* name;
    uid_t writer;
    gid_t group;  // the file's group before
    mode_t mode;
    std::string acl, folderDefault, expectedAcl;
    // In the last row the owning group's entry falls to 6 & 4 = 4, r--, while the mask stays rw-,
    // so the mode remains 0664 although the group can only read.
    mode_t expectedMode;
    gid_t expectedGroup;
  } cases[] = {
      {"root; a named account reads, the group nothing", 0, kAccountGroup, 0640,
       testing_support::AclBytes({{E::kUserObj, 6}, {E::kUser, 4, kReader}, {E::kGroupObj, 0}, {E::kMask, 4}, {E::kOther, 0}}),
       none, "u::rw-,u:4330:r--,g::---,m::r--,o::---", 0640, kAccountGroup},
      {"root; a named group writes", 0, kAccountGroup, 0660,
       testing_support::AclBytes({{E::kUserObj, 6}, {E::kGroupObj, 4}, {E::kGroup, 6, kReaders}, {E::kMask, 6}, {E::kOther, 0}}),
       none, "u::rw-,g::r--,g:4331:rw-,m::rw-,o::---", 0660, kAccountGroup},
      {"root; a named account is refused what others get", 0, kAccountGroup, 0644,
       testing_support::AclBytes({{E::kUserObj, 6}, {E::kUser, 0, kReader}, {E::kGroupObj, 4}, {E::kMask, 4}, {E::kOther, 4}}),
       none, "u::rw-,u:4330:---,g::r--,m::r--,o::r--", 0644, kAccountGroup},
      {"root; no ACL in a folder whose default grants more", 0, kAccountGroup, 0640, none,
       testing_support::AclBytes({{E::kUserObj, 7}, {E::kUser, 7, kReader}, {E::kGroupObj, 7}, {E::kMask, 7}, {E::kOther, 0}}),
       "none", 0640, kAccountGroup},
      {"owner who may not give the group", kAccount, kStrangeGroup, 0664,
       testing_support::AclBytes({{E::kUserObj, 6}, {E::kUser, 4, kReader}, {E::kGroupObj, 6}, {E::kMask, 6}, {E::kOther, 4}}),
       none, "u::rw-,u:4330:r--,g::r--,m::rw-,o::r--", 0664, kAccountGroup},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "device.ini";
    std::ofstream(path) << "old";
    ASSERT_EQ(::chown(path.c_str(), kAccount, c.group), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    // Set after chmod(), which on a file with an ACL would rewrite the mask. Setting the ACL in
    // turn rewrites the mode bits, and each row's mode agrees with its ACL.
    if (!c.acl.empty()) {
      ASSERT_TRUE(testing_support::SetAcl(path, c.acl));
    }
    // A default ACL acts only on files created later. Set now, it leaves device.ini without an ACL
    // and reaches just what the child creates in the folder.
    if (!c.folderDefault.empty()) {
      ASSERT_TRUE(testing_support::SetAcl(dir.path(), c.folderDefault, testing_support::kDefaultAcl));
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The same one-way drop of rights as in the owner test above: groups first, account last.
      const bool dropped = c.writer == 0 || (::setgroups(0, nullptr) == 0 && ::setgid(kAccountGroup) == 0 &&
                                             ::setuid(c.writer) == 0);
      ::_exit(dropped && platform::ReplaceFileContents(path, "new", 3) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Taken off before the checks that may leave the test, and before the next row creates its
    // file, which would otherwise inherit it.
    if (!c.folderDefault.empty()) ::removexattr(dir.path().c_str(), testing_support::kDefaultAcl);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(testing_support::AclText(testing_support::GetAcl(path)), c.expectedAcl);
    EXPECT_EQ(st.st_uid, kAccount);
    EXPECT_EQ(st.st_gid, c.expectedGroup);
    EXPECT_EQ(st.st_mode & 07777, c.expectedMode);
    EXPECT_EQ(testing_support::ReadFile(path), "new");
    // Opening an existing file for writing keeps its ACL, so the next row needs a file made from
    // nothing.
    ASSERT_EQ(::unlink(path.c_str()), 0);
  }
}

namespace {

using testing_support::FailSystemCall;

}  // namespace

// Where the file's ACL cannot be read, or cannot be given to the new file, the write fails and
// leaves the file as it was rather than put a file there that grants more or less than it did.
// A file system without ACLs writes as it always did.
TEST(ReplaceFileContents, AnAclThatCannotBeKeptFailsTheWrite) {
  testing_support::TempDir dir;
  if (!testing_support::AclsWorkIn(dir.path())) GTEST_SKIP() << "no ACLs on the temporary folder's file system";
  using E = testing_support::AclEntry;
  const std::string acl =
      testing_support::AclBytes({{E::kUserObj, 6}, {E::kUser, 4, 4330}, {E::kGroupObj, 0}, {E::kMask, 4}, {E::kOther, 0}});
  const struct Case {
    const char* name;
    // The system call that fails in the child, with err as its errno. The first two rows rely on
    // ReplaceFileContents using these very calls to set and read the ACL; were it to use others,
    // the write would succeed and the rows would fail.
    long call;
    int err;
    bool withAcl, written;
  } cases[] = {
      {"the ACL cannot be set", SYS_fsetxattr, EPERM, true, false},
      {"the ACL cannot be read", SYS_lgetxattr, EIO, true, false},
      {"no ACLs on the file system", SYS_lgetxattr, EOPNOTSUPP, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "device.ini";
    std::ofstream(path) << "old";
    // 0640 agrees with the ACL above (owner 6, mask 4, others 0), so the mode check at the end
    // holds with and without it.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    if (c.withAcl) {
      ASSERT_TRUE(testing_support::SetAcl(path, acl));
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A seccomp filter cannot be taken off again, so it is installed in the child; the parent's
      // own ACL calls below still work. Exit code 2 means that it could not be installed, which
      // skips the test.
      if (!FailSystemCall(c.call, c.err)) ::_exit(2);
      std::string error;
      const bool written = platform::ReplaceFileContents(path, "new", 3, &error);
      ::_exit(written ? 0 : error.find(std::strerror(c.err)) != std::string::npos ? 1 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no seccomp filter here";
    EXPECT_EQ(WEXITSTATUS(status), c.written ? 0 : 1) << "1: failed naming the error, 3: failed naming another";
    EXPECT_EQ(testing_support::ReadFile(path), c.written ? "new" : "old");
    EXPECT_EQ(testing_support::AclText(testing_support::GetAcl(path)), c.withAcl ? testing_support::AclText(acl) : "none");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    size_t files = 0;  // nothing left beside it
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);
    ASSERT_EQ(::unlink(path.c_str()), 0);
  }
}

TEST(AppendFile, AppendsFromManyThreadsStayWholeAndInOrder) {
  testing_support::TempDir tmp;
  std::ofstream(tmp / "log", std::ios::binary) << "start\n";
  // 6 threads with 500 lines each make the 3000 lines counted at the end.
  constexpr int kThreads = 6, kEach = 500;
  {
    platform::AppendFile file(tmp / "log");
    ASSERT_TRUE(file.IsOpen());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&file, t] {
        for (int i = 0; i < kEach; ++i) {
          // Letter and length both depend on the thread: thread 0 writes 200 times 'a', thread 5
          // writes 205 times 'f'. A line torn or mixed with another cannot match. Each line goes
          // out in a single Append(), the unit that has to stay whole.
          std::string line = std::to_string(t) + ":" + std::to_string(i) + ":" + std::string(200 + t, 'a' + t) + "\n";
          ASSERT_TRUE(file.Append(line.data(), line.size()));
        }
      });
    }
    for (auto& th : threads) th.join();
  }
  std::istringstream lines(testing_support::ReadFile(tmp / "log"));
  std::string line;
  std::getline(lines, line);
  // Opening for append must keep what the file already held.
  EXPECT_EQ(line, "start");
  std::vector<int> next(kThreads, 0);
  int count = 0;
  while (std::getline(lines, line)) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d:%d:", &t, &i), 2) << line.substr(0, 40);
    // Checked before t is used as an index into next.
    ASSERT_TRUE(t >= 0 && t < kThreads);
    // Each thread's numbers must come in order without a gap or a repeat; how the threads' lines
    // interleave is left open.
    EXPECT_EQ(i, next[t]++);
    EXPECT_EQ(line.substr(line.rfind(':') + 1), std::string(200 + t, 'a' + t));
    ++count;
  }
  EXPECT_EQ(count, kThreads * kEach);
}

TEST(AppendFile, TellsWhenItsFileLostItsName) {
  testing_support::TempDir tmp;
  platform::AppendFile file(tmp / "log");
  ASSERT_TRUE(file.IsOpen());
  EXPECT_FALSE(file.Removed());
  // The AppendFile still holds its file open here, so Removed() has to notice the lost name, not a
  // failing write.
  fs::remove(tmp / "log");
  EXPECT_TRUE(file.Removed());
  EXPECT_FALSE(platform::AppendFile(tmp / "no/such/folder/log").IsOpen());
}

// Each way a file can lose its name is reported for that file only, once.
TEST(FileNameWatch, ReportsDeletedRenamedAndReplacedFiles) {
  testing_support::TempDir tmp;
  platform::FileNameWatch watch;
  ASSERT_TRUE(watch.works());
  const struct {
    const char* name;
    // Makes the file lose its name; other is a free path in the same folder, for the rows that
    // need a second name.
    void (*change)(const std::string& file, const std::string& other);
  } cases[] = {
      {"deleted", [](const std::string& f, const std::string&) { fs::remove(f); }},
      {"renamed away", [](const std::string& f, const std::string& o) { fs::rename(f, o); }},
      {"replaced", [](const std::string& f, const std::string& o) {
         // Afterwards the name still exists but leads to another file, so looking whether the path
         // is there would miss this case.
         std::ofstream(o) << "new";
         fs::rename(o, f);
       }},
      {"folder removed", [](const std::string& f, const std::string&) {
         fs::remove_all(fs::path(f).parent_path());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = tmp / c.name;
    fs::create_directories(folder);
    const std::string file = folder + "/watched", other = folder + "/other", bystander = folder + "/bystander";
    std::ofstream(file) << "x";
    std::ofstream(bystander) << "x";
    // A removed file lives on while it is open, so the watch has to report the loss of the name,
    // not the end of the file.
    platform::AppendFile open(file);  // kept open, as the log keeps its files
    const int id = watch.Watch(file);
    const int bystanderId = watch.Watch(bystander);
    ASSERT_GE(id, 0);
    EXPECT_TRUE(watch.TakeChanged().empty());
    EXPECT_TRUE(open.Append("y", 1)) << "writing is no change of name";
    EXPECT_TRUE(watch.TakeChanged().empty());
    c.change(file, other);
    // Read straight after the change with no wait, so the report has to be ready by then.
    std::vector<int> changed = watch.TakeChanged();
    EXPECT_NE(std::find(changed.begin(), changed.end(), id), changed.end());
    // Removing the folder takes the bystander's name as well, so only the other rows can demand
    // that it goes unreported.
    if (std::string(c.name) != "folder removed") {
      EXPECT_EQ(std::find(changed.begin(), changed.end(), bystanderId), changed.end());
    }
    // Both watches end before the list is emptied, so anything their ending raises is not carried
    // into the next row.
    watch.Forget(id);
    watch.Forget(bystanderId);
    watch.TakeChanged();
  }
}

TEST(FileNameWatch, ForgottenFilesAreNotReported) {
  testing_support::TempDir tmp;
  platform::FileNameWatch watch;
  std::ofstream(tmp / "a") << "x";
  const int id = watch.Watch(tmp / "a");
  ASSERT_GE(id, 0);
  watch.Forget(id);
  watch.TakeChanged();  // the watch's own end
  fs::remove(tmp / "a");
  std::vector<int> changed = watch.TakeChanged();
  EXPECT_EQ(std::find(changed.begin(), changed.end(), id), changed.end());
  // Watch() answers -1 for a file that is not there; ids of real watches start at 0 or above.
  EXPECT_EQ(watch.Watch(tmp / "missing"), -1);
}
