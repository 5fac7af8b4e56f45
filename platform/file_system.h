#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// Creates the folder and every missing parent, top down; true when the folder
// exists afterwards.
bool CreateDirectoryTree(const std::string& path);

// The whole file into text; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& text);

// A regular file opened for reading (close-on-exec), with its size: anything else a name may give
// (a FIFO without a writer, a device, a folder) is refused at once, never waited on. -1 with errno
// set (EINVAL for a name that is not a regular file).
int OpenRegularFile(const std::string& path, std::uint64_t* size = nullptr);

// Puts the bytes under path through a new file made beside it and renamed over it, so a failed
// write leaves what was there and a reader never meets half a file. The new file is created
// exclusively (a link planted beside the target is never followed). A file that was there keeps
// its permission bits and its access ACL (or lack of one), and its owner and group where the
// writer may give them (root may, so a file of another account stays that account's); where the
// writer may not give the group, the group gets no more than the file gave to others. An ACL that
// cannot be read or given fails the write, leaving the file as it was. A new file, or one that
// replaces a link, gets the mode a plain create would give it, 0666 less the umask. False (and
// *error, when given) on any failure.
bool ReplaceFileContents(const std::string& path, const void* data, size_t size, std::string* error = nullptr);

// ReplaceFileContents written in parts, for a writer that produces the bytes as it goes and should
// not hold them all: the new file beside path takes path's name (with the same owner, group and
// permission rules) only at Commit; destroyed uncommitted, it is removed and path keeps what it had.
class ReplacingFile {
 public:
  explicit ReplacingFile(const std::string& path);
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // False when the new file could not be made (error() says why).
  bool IsOpen() const { return fd_ >= 0; }
  // Writes at a place of the file (a writer may go back to fill in what it learnt later); the
  // file grows as needed.
  bool WriteAt(uint64_t offset, const void* data, size_t size);
  // Makes the file size bytes long: cut, or grown with zeros.
  bool Resize(uint64_t size);
  // Puts the file in place of path; false (and *error, when given) on any failure, path then keeps
  // what it had. Nothing may be written after.
  bool Commit(std::string* error = nullptr);
  const std::string& error() const { return error_; }

 private:
  std::string path_, sibling_, error_;
  int fd_ = -1;
  bool failed_ = false;
};

// A file opened for appending (created when missing). Each Append is one
// write at the file's end, so several threads may append at once without
// mixing their texts.
class AppendFile {
 public:
  explicit AppendFile(const std::string& path);
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  bool Append(const char* data, size_t size) const;
  // True when the file no longer has a name in any folder, or when that
  // cannot be told.
  bool Removed() const;

 private:
  int fd_ = -1;
};

// Tells which watched files lost a name (deleted, renamed away, replaced,
// their folder removed) without looking at the files themselves, so asking
// costs one system call and leaves the files' times alone. Any change of a
// file's attributes counts too; asking the file again is up to the caller.
class FileNameWatch {
 public:
  static constexpr int kAll = -1;  // events were lost: every watched file may have changed

  FileNameWatch();
  ~FileNameWatch();
  FileNameWatch(const FileNameWatch&) = delete;
  FileNameWatch& operator=(const FileNameWatch&) = delete;

  // False when the system gives no watch; callers then ask the files.
  bool works() const { return fd_ >= 0; }
  // An id for the file at path, or -1.
  int Watch(const std::string& path);
  void Forget(int id);
  // The ids that changed since the last call (kAll among them when events
  // were lost); empty, without allocating, when nothing happened. Safe to
  // call from several threads: each change is reported once.
  std::vector<int> TakeChanged();

 private:
  int fd_ = -1;
};

}  // namespace platform
