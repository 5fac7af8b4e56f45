#pragma once
// Files fetched against a digest: the one rule by which a file "has" an MD5,
// and the one download-check-retry loop every fetch of the updater runs
// (difference files, full packages, driver packages).
#include <cstdint>
#include <functional>
#include <string>

// True for the empty text, "null" and "NULL": a digest (or code) the server
// left out.
bool IsMissingCode(const std::string& code);
// True when both digests are given and equal in any case.
bool SameMd5(const std::string& actual, const std::string& expected);
// True when the file exists and its MD5 is the expected one (SameMd5).
bool FileHasMd5(const std::string& path, const std::string& expected);

// What one attempt did.
struct DownloadAttempt {
  int number = 0;  // from 1
  int result = 0;  // the HTTP client's: 0 fetched; -1 failed or not an http(s) address
  std::string error;
  bool httpAddress = true;
  int64_t startSeconds = 0, endSeconds = 0;
  std::string startText, endText;
  bool verified = false;  // fetched and SameMd5
  std::string actualMd5;  // of the fetched file, lower case; empty when not fetched
};

struct VerifiedDownload {
  std::string url, path, expectedMd5;
  int attempts = 3;
  // Waits between two attempts (never after the last); none when empty.
  std::function<void()> pause;
  // Delete the file after an attempt that did not verify (else the next
  // attempt deletes it before it starts).
  bool removeRejected = false;
  // Called before each attempt starts, and with each attempt's outcome.
  std::function<void(int number)> beforeAttempt;
  std::function<void(const DownloadAttempt&)> afterAttempt;
};

// Runs the attempts until one verifies; true then. The file is deleted
// before every attempt; only http and https addresses are fetched.
bool DownloadVerified(const VerifiedDownload& job);
