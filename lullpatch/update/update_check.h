#pragma once
// The update check: asks the management server for the current browser
// version, decides whether anything is to be done, and (in an update pass)
// hands a new version on to the file plan. The version-only check answers
// the "GetRemoteVersion" connections.
#include <string>
#include <vector>

#include "lullpatch/core/update_layout.h"

struct UpdateService;

inline constexpr const char* kCheckPath = "client/browser/patchUpdateCheck";
// Check URLs (and address entries) are built in areas of this many characters.
inline constexpr size_t kMaxCheckUrl = 2048;

class PassObserver;

// One update pass (automatic from the scheduler, manual for "StartUpdate"):
// the check, then the file stages when a new version brings files, then the
// pass's end. Progress, answers and the report go to the observer.
void CheckAndDownloadUpdate(UpdateService& service, const std::string& localVersion, bool automatic,
                            bool* upToDate, PassObserver& observer);
// The version-only check; answers the "GetRemoteVersion" connections.
void CheckVersion(UpdateService& service, const std::string& localVersion, bool* upToDate,
                  PassObserver& observer);

// The entries of the management address list ("|" or blanks between them).
// False when the list is empty or yields no entry.
bool SplitAddressList(const std::string& updateUrl, std::vector<std::string>& entries);
// The check request's URL for a base address ("http://" put in front unless
// it names http or https in any case).
std::string BuildCheckUrl(const std::string& baseAddress, const std::string& localVersion,
                          const std::string& mac, const std::string& hostIp, const std::string& provinceIp,
                          bool automatic);
