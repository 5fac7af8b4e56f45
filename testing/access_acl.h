#pragma once
// POSIX ACLs as the kernel keeps them in a file's system.posix_acl_access (and a folder's
// system.posix_acl_default) attribute: a version 2 header, then one entry {tag, perm, id} per
// line of the ACL, little-endian, sorted by tag and then id. Tests build and read them here, with
// neither libacl nor setfacl.
#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <string>

namespace testing_support {

struct AclEntry {
  enum Tag : uint16_t { kUserObj = 1, kUser = 2, kGroupObj = 4, kGroup = 8, kMask = 0x10, kOther = 0x20 };
  static constexpr uint32_t kNoId = 0xFFFFFFFF;  // the owner, group, mask and other entries
  uint16_t tag;
  uint16_t perm;  // 4 read, 2 write, 1 execute
  uint32_t id = kNoId;
};

constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr const char* kDefaultAcl = "system.posix_acl_default";

// The attribute's bytes; entries are given in the kernel's order.
inline std::string AclBytes(std::initializer_list<AclEntry> entries) {
  std::string bytes;
  const auto put = [&bytes](uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  put(2, 4);
  for (const AclEntry& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return bytes;
}

// The ACL as getfacl's short form ("u::rw-,u:4330:r--,g::---,m::r--,o::---"), "none" without
// one, or what was wrong with the bytes; for comparisons that read well when they fail.
inline std::string AclText(const std::string& bytes) {
  if (bytes.empty()) return "none";
  const auto get = [&bytes](size_t at, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  if (bytes.size() < 4 || (bytes.size() - 4) % 8 != 0 || get(0, 4) != 2) return "malformed";
  std::string text;
  for (size_t at = 4; at < bytes.size(); at += 8) {
    const uint32_t tag = get(at, 2), perm = get(at + 2, 2), id = get(at + 4, 4);
    const char* name = tag <= AclEntry::kUser ? "u" : tag <= AclEntry::kGroup ? "g" : tag == AclEntry::kMask ? "m" : "o";
    if (!text.empty()) text += ',';
    text += std::string(name) + ":" + (tag == AclEntry::kUser || tag == AclEntry::kGroup ? std::to_string(id) : "") +
            ":" + (perm & 4 ? "r" : "-") + (perm & 2 ? "w" : "-") + (perm & 1 ? "x" : "-");
  }
  return text;
}

inline bool SetAcl(const std::string& path, const std::string& bytes, const char* which = kAccessAcl) {
  return ::setxattr(path.c_str(), which, bytes.data(), bytes.size(), 0) == 0;
}

// The attribute's bytes; empty when the file has none (or it cannot be read).
inline std::string GetAcl(const std::string& path, const char* which = kAccessAcl) {
  char bytes[4096];
  const ssize_t n = ::getxattr(path.c_str(), which, bytes, sizeof bytes);
  return n > 0 ? std::string(bytes, static_cast<size_t>(n)) : std::string();
}

// True when files in folder take an ACL with a named entry.
inline bool AclsWorkIn(const std::string& folder) {
  const std::string probe = folder + "/.acl-probe";
  std::ofstream(probe) << "";
  const bool works = SetAcl(probe, AclBytes({{AclEntry::kUserObj, 6},
                                             {AclEntry::kUser, 4, 4330},
                                             {AclEntry::kGroupObj, 0},
                                             {AclEntry::kMask, 4},
                                             {AclEntry::kOther, 0}}));
  std::remove(probe.c_str());
  return works;
}

}  // namespace testing_support
