#pragma once
// Extracting zip archives below one folder. Every entry name goes through the
// caller's mapping to a relative path; links and devices are never made, and
// nothing is written through a link that already lies below the folder.
#include <functional>
#include <optional>
#include <string>

namespace platform {

struct UnpackResult {
  bool opened = false;  // false: not a readable archive
  int extracted = 0;    // files and folders written
  int refused = 0;      // entries the mapping or the link rules turned away
  int failed = 0;       // entries that could not be written
};

// entryName (UTF-8, or converted from the packer's code page) -> the relative
// path to write it at, with '/' separators; nullopt refuses the entry.
using EntryMapping = std::function<std::optional<std::string>(const std::string& entryName)>;
// Told of every refused entry: its name and why ("not a regular file",
// "outside the folder").
using RefusalNotice = std::function<void(const std::string& entryName, const char* why)>;

UnpackResult UnpackZip(const std::string& archivePath, const std::string& baseDir,
                       const EntryMapping& mapping, const RefusalNotice& notice = {});

}  // namespace platform
