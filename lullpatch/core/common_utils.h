#pragma once
// Small helpers the updater's parts share: the scoped mutex guard, the time
// text, folders, query encoding and a few file and text functions.
#include <json/json.h>

#include <cstdint>
#include <string>

#include "platform/owned_mutex.h"

// The scoped guard of the service's mutexes (see platform/owned_mutex.h).
using MutexLock = platform::OwnedMutexLock;

// "%Y-%m-%d %H:%M:%S" of the local time now; seconds gets the time since 1970.
std::string GetCurrentTimeText(int64_t& seconds, std::string& text);
namespace lullpatch {
// True when the path exists afterwards (as a folder, or already as anything).
bool CreateDirectoryTree(const std::string& path);
}  // namespace lullpatch
// Removes the folder with everything in it; what cannot be removed stays.
void DeleteDirectoryTree(const std::string& path);
// True when something exists at the path; a path that cannot be looked at counts as absent.
bool PathExists(const std::string& path);
// Removes the file; a failure is ignored.
void RemoveFileQuietly(const std::string& path);
// Query-value encoding: A-Z a-z 0-9 - _ . ! ~ * ' ( ) kept, blank as '+',
// every other byte as %XX (upper-case).
std::string UrlEncode(const std::string& text);
// True when every character is 0-9 (and for the empty text).
bool IsAllDigits(const std::string& text);
// Size in KiB with fraction; 0 when the file cannot be opened.
double GetFileSizeKB(const std::string& path);
// The text after the last '.', empty when there is none or it ends the path.
std::string GetFileExtension(const std::string& path);
// Replaces the file's content with text; false when it cannot be opened.
bool WriteTextFile(const std::string& text, const std::string& path);
// The value as JSON text with non-ASCII characters written as UTF-8.
std::string JsonToText(const Json::Value& value);
