#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace platform {
namespace {

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The process's umask, read without changing it (umask() would, for every thread at once).
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
  return 022;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A file's access ACL, as the kernel keeps it: a 4-byte version (2), then 8-byte entries
// {u16 tag, u16 permissions, u32 id}, little-endian.
constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr size_t kAclHeader = 4, kAclEntry = 8;
constexpr uint16_t kAclGroupObj = 0x04, kAclOther = 0x20;

// The access ACL of the file at path into acl, empty where it has none or its file system keeps
// none; false when that cannot be told.
bool ReadAccessAcl(const std::string& path, std::string& acl) {
  acl.clear();
  for (int attempt = 0; attempt < 4; ++attempt) {  // it may grow between asking its size and reading it
    const ssize_t size = ::lgetxattr(path.c_str(), kAccessAcl, nullptr, 0);
    if (size < 0) return errno == ENODATA || errno == ENOTSUP;
    acl.resize(static_cast<size_t>(size));
    const ssize_t n = ::lgetxattr(path.c_str(), kAccessAcl, acl.data(), acl.size());
    if (n >= 0) {
      acl.resize(static_cast<size_t>(n));
      return true;
    }
    if (errno != ERANGE) return false;
  }
  return false;
}

// Lowers the owning group's entry to what the ACL gives others; false when acl is no ACL.
bool NarrowOwningGroup(std::string& acl) {
  const auto u16 = [&acl](size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(acl[at]) | static_cast<unsigned char>(acl[at + 1]) << 8);
  };
  if (acl.size() < kAclHeader || (acl.size() - kAclHeader) % kAclEntry != 0 || u16(0) != 2 || u16(2) != 0) return false;
  size_t group = 0, other = 0;
  for (size_t at = kAclHeader; at < acl.size(); at += kAclEntry) {
    if (u16(at) == kAclGroupObj) group = at;
    if (u16(at) == kAclOther) other = at;
  }
  if (group == 0 || other == 0) return false;
  acl[group + 2] = static_cast<char>(acl[group + 2] & acl[other + 2]);
  acl[group + 3] = 0;
  return true;
}

// Gives the new file what the file it replaces had: its owner and group where the writer may give
// them (root any; anyone else keeps the file as their own and may give a group they belong to), its
// permission bits (not the set-user and set-group bits, which a write to the file would drop as
// well) and its access ACL. Where the group cannot be given, the group keeps only what the file
// gave to others, so the writer's own group gains nothing the file did not grant it. Where no file
// is replaced, or a link is, the new file gets the mode a plain create gives, 0666 less the umask.
bool TakeOver(int fd, const std::string& path) {
  struct stat old;
  if (::lstat(path.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return ::fchmod(fd, 0666 & ~CurrentUmask()) == 0;
  std::string acl;
  if (!ReadAccessAcl(path, acl)) return false;
  struct stat now;
  if (::fstat(fd, &now) != 0) return false;
  mode_t mode = old.st_mode & 0777;
  const bool groupGiven = (now.st_uid == old.st_uid && now.st_gid == old.st_gid) ||
                          ::fchown(fd, old.st_uid, old.st_gid) == 0 ||
                          ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
  if (!groupGiven) mode = (mode & ~mode_t{070}) | (mode & ((mode & 07) << 3));
  if (::fchmod(fd, mode) != 0) return false;
  // Without its ACL the mask would become group bits for the whole group and the named entries
  // would be lost, so an ACL that cannot be given fails the write. A file without one gets none,
  // not even its folder's default, whose named entries would grant what the file did not.
  if (acl.empty()) return ::fremovexattr(fd, kAccessAcl) == 0 || errno == ENODATA || errno == ENOTSUP;
  if (!groupGiven && !NarrowOwningGroup(acl)) {
    errno = EINVAL;
    return false;
  }
  return ::fsetxattr(fd, kAccessAcl, acl.data(), acl.size(), 0) == 0;
}

bool Failed(std::string* error, const std::string& text) {
  if (error) *error = text + ": " + std::strerror(errno);
  return false;
}

}  // namespace

bool ReplaceFileContents(const std::string& path, const void* data, size_t size, std::string* error) {
  ReplacingFile file(path);
  if (!file.IsOpen()) {
    if (error) *error = file.error();
    return false;
  }
  file.WriteAt(0, data, size);  // a failed write makes Commit fail and keeps path as it was
  return file.Commit(error);
}

ReplacingFile::ReplacingFile(const std::string& path) : path_(path) {
  if (path.empty() || path.back() == '/') {
    errno = EINVAL;
    Failed(&error_, "no file name");
    return;
  }
  constexpr size_t kLongestName = 255, kSuffix = 7;  // ".XXXXXX"
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const size_t nameLength = path.size() - folder.size();
  sibling_ = (nameLength + kSuffix <= kLongestName ? path : folder + ".part") + ".XXXXXX";
  fd_ = ::mkostemp(sibling_.data(), O_CLOEXEC);
  if (fd_ < 0) Failed(&error_, "cannot create a file beside " + path);
}

ReplacingFile::~ReplacingFile() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(sibling_.c_str());
}

bool ReplacingFile::WriteAt(uint64_t offset, const void* data, size_t size) {
  if (fd_ < 0 || failed_) return false;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd_, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      Failed(&error_, "cannot write " + path_);
      return false;
    }
    p += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReplacingFile::Resize(uint64_t size) {
  if (fd_ < 0 || failed_) return false;
  if (::ftruncate(fd_, static_cast<off_t>(size)) == 0) return true;
  failed_ = true;
  Failed(&error_, "cannot write " + path_);
  return false;
}

bool ReplacingFile::Commit(std::string* error) {
  if (fd_ < 0) {
    if (error) *error = error_;
    return false;
  }
  bool written = !failed_ && TakeOver(fd_, path_) && ::fsync(fd_) == 0;
  int writeError = errno;
  if (::close(fd_) != 0 && written) {
    written = false;
    writeError = errno;
  }
  fd_ = -1;
  if (!written) {
    ::unlink(sibling_.c_str());
    errno = writeError;
    return Failed(error, "cannot write " + path_);
  }
  if (::rename(sibling_.c_str(), path_.c_str()) != 0) {
    const int renameError = errno;
    ::unlink(sibling_.c_str());
    errno = renameError;
    return Failed(error, "cannot write " + path_);
  }
  return true;
}

bool CreateDirectoryTree(const std::string& path) {
  if (path.empty()) return false;
  if (IsDirectory(path)) return true;
  std::string parent = path;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  auto slash = parent.find_last_of('/');
  if (slash == std::string::npos) {
    parent.clear();  // a relative name: the parent is the current folder
  } else {
    parent.resize(slash == 0 ? 1 : slash);
  }
  if (parent == path) return false;
  if (!parent.empty() && !CreateDirectoryTree(parent)) return false;
  if (::mkdir(path.c_str(), 0755) == 0) return true;
  return errno == EEXIST && IsDirectory(path);
}

int OpenRegularFile(const std::string& path, std::uint64_t* size) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int why = S_ISREG(st.st_mode) ? errno : EINVAL;
    ::close(fd);
    errno = why;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (size) *size = static_cast<std::uint64_t>(st.st_size);
  return fd;
}

bool ReadWholeFile(const std::string& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const size_t expected = regular && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  // Room for one byte more than the file holds: a read of a plain file that
  // does not fill it has reached the end, so such a file takes one read.
  text.resize(expected + 1);
  size_t have = 0;
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, &text[have], text.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
    if (regular && have < text.size()) break;  // the end of the file
    if (have == text.size()) text.resize(text.size() * 2);  // more than expected
  }
  ::close(fd);
  text.resize(ok ? have : 0);
  return ok;
}

AppendFile::AppendFile(const std::string& path)
    : fd_(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666)) {}

AppendFile::~AppendFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool AppendFile::Append(const char* data, size_t size) const { return WriteAll(fd_, data, size); }

bool AppendFile::Removed() const {
  struct stat st;
  return fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_nlink == 0;
}

FileNameWatch::FileNameWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FileNameWatch::~FileNameWatch() {
  if (fd_ >= 0) ::close(fd_);
}

int FileNameWatch::Watch(const std::string& path) {
  if (fd_ < 0) return -1;
  // A deletion or a file renamed over this one lowers its link count (an
  // attribute change); its own removal and renaming are reported as well.
  return ::inotify_add_watch(fd_, path.c_str(), IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF);
}

void FileNameWatch::Forget(int id) {
  if (fd_ >= 0 && id >= 0) ::inotify_rm_watch(fd_, id);
}

std::vector<int> FileNameWatch::TakeChanged() {
  std::vector<int> changed;
  if (fd_ < 0) return changed;
  alignas(struct inotify_event) char events[4096];
  for (;;) {
    const ssize_t n = ::read(fd_, events, sizeof events);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= n;) {
      struct inotify_event event;
      std::memcpy(&event, events + at, sizeof event);
      changed.push_back((event.mask & IN_Q_OVERFLOW) ? kAll : event.wd);
      at += static_cast<ssize_t>(sizeof event + event.len);
    }
  }
  return changed;
}

}  // namespace platform
