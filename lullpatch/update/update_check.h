#pragma once
// The update check: asks the management server for the current browser
// version, decides whether anything is to be done, and (in an update pass)
// hands a new version on to the file plan. The version-only check answers
// the "GetRemoteVersion" connections.
#include <json/json.h>

#include <string>
#include <vector>

struct UpdateService;

inline constexpr const char* kCheckPath = "client/browser/patchUpdateCheck";
// Check URLs (and address entries) are built in areas of this many characters.
inline constexpr size_t kMaxCheckUrl = 2048;

// State of one update pass, shared by its stages.
struct UpdatePass {
  UpdateService* service = nullptr;
  bool automatic = false;
  bool* upToDate = nullptr;
  std::string localVersion;
  std::string baseAddress;
  std::string checkUrl;
  int requestResult = 0;
  std::string requestError;
  std::string macText;  // percent-encoded once the request is built
  std::string hostIp;
  std::string encodedProvinceIp;
  std::string responseBody;
  std::string responseText;
  std::string exeDir;
  Json::Value reply;
  std::string replyCode;
  Json::Value replyData;
  std::string serverVersion;
  Json::Value updatePath;
  bool updateReportPending = false;
  // Filled by the file plan and the stages after it.
  Json::Value stagedRecord{Json::objectValue};  // becomes _fileupdate.json
  Json::Value updateList{Json::arrayValue};     // the staged operations
  Json::Value programZipInfo{Json::objectValue};
  std::vector<std::string> stepVersions;  // the steps so far, in order
  int totalFileCount = 0;
  int finishedFileCount = 0;
  unsigned stepIndex = 0;
  unsigned fileIndex = 0;
};

// One update pass (automatic from the scheduler, manual for "StartUpdate").
void CheckAndDownloadUpdate(UpdateService& service, const std::string& localVersion, bool automatic,
                            bool* upToDate);
// The version-only check; answers the "GetRemoteVersion" connections.
void CheckVersionImpl(UpdateService& service, const std::string& localVersion, int runKind, bool* upToDate);

// The entries of the management address list ("|" or blanks between them).
// False when the list is empty or yields no entry.
bool SplitAddressList(const std::string& updateUrl, std::vector<std::string>& entries);
// The check request's URL for a base address ("http://" put in front unless
// it names http or https in any case).
std::string BuildCheckUrl(const std::string& baseAddress, const std::string& localVersion,
                          const std::string& mac, const std::string& hostIp, const std::string& provinceIp,
                          bool automatic);
// Letters, digits, '.', '_' and '-', not empty and without "..": the only
// versions that may name a folder or reach a script.
bool IsPlainVersionText(const std::string& version);

// The stages after the check, for a pass that found a new version with
// files to fetch; and the common end of every pass that got a reply.
void RunUpdateFilePlan(UpdatePass& pass);
void EndUpdatePass(UpdatePass& pass);
