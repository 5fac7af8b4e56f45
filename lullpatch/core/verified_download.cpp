/*
 * Downloads a file until its MD5 matches the expected one or the attempts run out. The caller's
 * hooks run around each attempt and receive its times, result and error.
 */
#include "lullpatch/core/verified_download.h"

#include <cctype>

#include "lullpatch/core/common_utils.h"
#include "lullpatch/core/curl_client.h"
#include "lullpatch/core/md5_digest.h"

bool IsMissingCode(const std::string& code) { return code.empty() || code == "null" || code == "NULL"; }

bool SameMd5(const std::string& actual, const std::string& expected) {
  // An empty digest matches nothing, not even an empty expectation, so a failed read never passes.
  if (actual.empty() || actual.size() != expected.size()) return false;
  for (size_t i = 0; i < actual.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(actual[i])) !=
        std::toupper(static_cast<unsigned char>(expected[i])))
      return false;
  return true;
}

bool FileHasMd5(const std::string& path, const std::string& expected) {
  return PathExists(path) && SameMd5(Md5OfFile(path), expected);
}

bool DownloadVerified(const VerifiedDownload& job) {
  // With attempts at 0 or below nothing is fetched and the result is false.
  for (int number = 1; number <= job.attempts; ++number) {
    if (job.beforeAttempt) job.beforeAttempt(number);
    // An older file must not be left to pass for this attempt's download.
    if (PathExists(job.path)) RemoveFileQuietly(job.path);
    DownloadAttempt attempt;
    attempt.number = number;
    GetCurrentTimeText(attempt.startSeconds, attempt.startText);
    attempt.httpAddress = IsHttpUrl(job.url);
    // The digest is worked out while the bytes arrive: the file is not read again.
    attempt.result = attempt.httpAddress ? SharedCurlClient().DownloadToFile(job.url, job.path, attempt.error,
                                                                             attempt.actualMd5)
                                         : -1;
    GetCurrentTimeText(attempt.endSeconds, attempt.endText);
    if (attempt.result == 0) attempt.verified = SameMd5(attempt.actualMd5, job.expectedMd5);
    // Runs before a rejected file is removed, so the hook can still look at it.
    if (job.afterAttempt) job.afterAttempt(attempt);
    if (attempt.verified) return true;
    if (job.removeRejected && PathExists(job.path)) RemoveFileQuietly(job.path);
    // Pauses fall only between attempts: three failed attempts make two pauses.
    if (number < job.attempts && job.pause) job.pause();
  }
  return false;
}
