#pragma once
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// Creates the folder and every missing parent, top down; true when the folder
// exists afterwards.
bool CreateDirectoryTree(const std::string& path);

// The whole file into text; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& text);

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
