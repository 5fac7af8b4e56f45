#pragma once
// Unpacking downloaded zip packages.
#include <string>

// Extracts every entry of the archive under baseDir at the relative path it
// carries, creating folders as needed. Entries that could land outside baseDir
// (absolute names, "..", links, a path through an existing link) are skipped;
// a failed entry does not stop the others. False only when the archive cannot
// be opened.
bool UnpackArchive(const std::string& archivePath, const std::string& baseDir);
