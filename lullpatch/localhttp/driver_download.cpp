#include "lullpatch/localhttp/driver_download.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "lullpatch/config/client_config.h"
#include "lullpatch/core/common_utils.h"
#include "lullpatch/core/curl_client.h"
#include "lullpatch/core/terminal_identity.h"
#include "lullpatch/core/text_json.h"
#include "lullpatch/core/update_layout.h"
#include "lullpatch/core/update_log.h"
#include "lullpatch/core/verified_download.h"
#include "lullpatch/core/wide_text.h"
#include "lullpatch/localhttp/local_http_server.h"
#include "platform/clock.h"
#include "platform/guid.h"
#include "platform/outside_path.h"
#include "platform/program_dir.h"
#include "platform/zip_unpack.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kTaskLockMs = 10000;
constexpr int kDriverDownloadAttempts = 3;

// The task table and its lock are never destroyed: download threads run detached and may still
// update their task while the process exits.
platform::OwnedMutex& TaskMutex() {
  static auto* mutex = new platform::OwnedMutex;
  return *mutex;
}

std::vector<DriverDownloadTask>& Tasks() {
  static auto* tasks = new std::vector<DriverDownloadTask>;
  return *tasks;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string ExeFolder() { return platform::ProgramDirectory(); }

std::string Join(const std::string& folder, const std::string& name) {
  return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool SetTaskField(const std::string& requestId, const std::string& value,
                  std::string DriverDownloadTask::*field, const char* lockFailure) {
  MutexLock lock(TaskMutex(), kTaskLockMs);
  if (!lock.IsLocked()) {
    WriteLogLine("ERROR", "%s", FormatLogText(lockFailure, requestId.c_str(), value.c_str()).c_str());
    return false;
  }
  for (auto& task : Tasks()) {
    if (task.requestId == requestId) {
      task.*field = value;
      return true;
    }
  }
  WriteLogLine("INFO", "线程[%d]未找到待操作记录", platform::CurrentThreadId());
  return false;
}

// A member as text: missing or null as empty, numbers as their text.
std::string TextOf(const Json::Value& v, const char* key) {
  if (!v.isObject()) return std::string();
  const Json::Value& m = v[key];
  if (m.isNull() || m.isObject() || m.isArray()) return std::string();
  return m.asString();
}

// The decimal value of a code text as the terminals read it: leading blanks,
// an optional sign, then digits; anything else reads as 0.
long CodeValue(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long v = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && v < 100000000; ++i)
    v = v * 10 + (text[i] - '0');
  return negative ? -v : v;
}

std::string Stamp() {
  const platform::LocalTime t = platform::NowLocal();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%4d%02d%02d%02d%02d%02d%03d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.millisecond);
  return buf;
}

int Fail(const DownloadJob& job) {
  SetDownloadTaskStatus(job.requestId, "failed");
  return -1;
}

// Every entry of the package below folder; true only when all of them landed.
bool Unpack(const std::string& package, const std::string& folder, bool& opened) {
  const platform::UnpackResult r =
      platform::UnpackZip(package, folder, EntryPathBelow, [](const std::string& name, const char* why) {
        WriteLogLine("ERROR", "压缩包条目[%s]未解压: %s", name.c_str(), why);
      });
  opened = r.opened;
  if (r.overLimit) WriteLogLine("ERROR", "压缩包[%s]超出解压上限，已停止解压", package.c_str());
  return r.opened && !r.overLimit && r.refused == 0 && r.failed == 0;
}

Json::Value TaskNotStartedReply() {
  Json::Value reply(Json::objectValue);
  reply["ReturnCode"] = "-507";
  reply["ReturnMessage"] = "创建下载任务失败";
  return reply;
}

}  // namespace

std::string NewGuidText() { return platform::GuidCompactText(platform::NewGuid()); }

std::string ProgressText(long long bytes) {
  char buf[64];
  const float size = static_cast<float>(bytes);
  if (bytes < 1048576)
    std::snprintf(buf, sizeof buf, "%.1fKB", size / 1024);
  else
    std::snprintf(buf, sizeof buf, "%.1fMB", size / 1024 / 1024);
  return buf;
}

std::string PackageFileName(const std::string& serverName) {
  const size_t slash = serverName.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? serverName : serverName.substr(slash + 1);
  return platform::OutsideRelativePath(name, {.drive = platform::OutsidePathRules::Drive::kName, .allowNul = true})
      .value_or(std::string());
}

std::optional<std::string> EntryPathBelow(const std::string& entryName) {
  // Packages are unpacked leniently: what would lead outside is dropped,
  // the rest of the entry stays.
  using Rules = platform::OutsidePathRules;
  return platform::OutsideRelativePath(entryName,
                                       {.root = Rules::Root::kDrop, .drive = Rules::Drive::kDrop, .dropClimbs = true});
}

bool SetDownloadTaskStatus(const std::string& requestId, const std::string& status) {
  return SetTaskField(requestId, status, &DriverDownloadTask::status,
                      "加锁失败，无法设置请求ID[%s]的状态[%s]");
}

bool SetDownloadTaskUnzipPath(const std::string& requestId, const std::string& path) {
  return SetTaskField(requestId, path, &DriverDownloadTask::unzipPath,
                      "加锁失败，无法设置请求ID[%s]的解压路径[%s]");
}

bool SetDownloadTaskFileName(const std::string& requestId, const std::string& fileName) {
  return SetTaskField(requestId, fileName, &DriverDownloadTask::fileName,
                      "加锁失败，无法设置请求ID[%s]的文件名[%s]");
}

std::vector<DriverDownloadTask> DriverDownloadTasksSnapshot() {
  MutexLock lock(TaskMutex(), kTaskLockMs);
  return Tasks();
}

void HandleDownload(const httplib::Request& request, httplib::Response& response) {
  const int tid = platform::CurrentThreadId();
  const std::string target = request.target;
  WriteLogLine("INFO", "HandleThread[%d], HTTP Server收到下载消息：[%s]", tid, target.c_str());
  if (!HasNonEmptyParam(request, "brand")) {
    WriteLogLine("ERROR", "HandleThread[%d]：[请求参数brand不能为空]", tid);
    return SetJsonReply(response, ResultReply(-1));
  }
  const std::string version =
      HasNonEmptyParam(request, "version") ? request.get_param_value("version", 0) : "0.0.0";
  const std::string brand = request.get_param_value("brand", 0);
  const std::string requestId = NewGuidText();
  {
    MutexLock lock(TaskMutex(), kTaskLockMs);
    if (!lock.IsLocked()) {
      WriteLogLine("ERROR", "加锁失败，无法查询请求ID[%s]的厂商", requestId.c_str());
      return SetJsonReply(response, ResultReply(-10));
    }
    for (const auto& task : Tasks()) {
      if (task.brand == brand && task.version == version &&
          (task.status == "downloading" || task.status == "success")) {
        Json::Value reply = ResultReply(0);
        reply["ReturnPort"] = HttpPort.load();
        reply["ReturnReqId"] = task.requestId;
        reply["ReturnFilename"] = task.fileName;
        reply["ReturnUnzipPath"] = task.unzipPath;
        return SetJsonReply(response, reply);
      }
    }
    const auto running = std::count_if(Tasks().begin(), Tasks().end(),
                                       [](const DriverDownloadTask& t) { return t.status == "downloading"; });
    if (static_cast<size_t>(running) >= kMaxRunningDriverDownloads) {
      WriteLogLine("ERROR", "已有[%d]个下载任务进行中，拒绝新任务", static_cast<int>(running));
      return SetJsonReply(response, TaskNotStartedReply());
    }
    if (Tasks().size() >= kMaxDriverDownloadTasks) {
      const auto finished = std::find_if(Tasks().begin(), Tasks().end(), [](const DriverDownloadTask& t) {
        return t.status != "downloading";
      });
      if (finished != Tasks().end()) Tasks().erase(finished);
    }
    Tasks().push_back({brand, "downloading", requestId, version, "", ""});
  }
  WriteLogLine("INFO", "新增下载记录RequestID：[%s]", requestId.c_str());
  try {
    std::thread(DriverDownloadThread, DownloadJob{requestId, brand, version}).detach();
  } catch (const std::system_error&) {
    WriteLogLine("INFO", "创建下载线程[%s]失败", requestId.c_str());
    return SetJsonReply(response, TaskNotStartedReply());
  }
  Json::Value reply = ResultReply(0);
  reply["ReturnPort"] = HttpPort.load();
  reply["ReturnReqId"] = requestId;
  SetJsonReply(response, reply);
}

void HandleDevice(const httplib::Request& request, httplib::Response& response) {
  if (!HasNonEmptyParam(request, "requestid")) {
    SetJsonReply(response, ResultReply(-1));
    WriteLogLine("ERROR", "param requestid is null");
    return;
  }
  const std::string id = request.get_param_value("requestid", 0);
  WriteLogLine("INFO", "开始查找下载记录任务[%s]", id.c_str());
  MutexLock lock(TaskMutex(), kTaskLockMs);
  if (!lock.IsLocked()) {
    WriteLogLine("ERROR", "加锁失败，无法查询进度");
    return SetJsonReply(response, ResultReply(-9));
  }
  const auto it =
      std::find_if(Tasks().begin(), Tasks().end(), [&](const auto& t) { return t.requestId == id; });
  if (it == Tasks().end()) {
    SetJsonReply(response, ResultReply(-8));
    WriteLogLine("INFO", "任务[%s]不存在", id.c_str());
    return;
  }
  if (it->status == "downloading") {
    struct stat st {};
    const std::string path = Join(Join(ExeFolder(), kDownloadFolder), it->fileName);
    if (!it->fileName.empty() && ::stat(path.c_str(), &st) == 0) {
      const std::string progress = ProgressText(static_cast<long long>(st.st_size));
      WriteLogLine("INFO", "任务[%s]已下载[%s]", id.c_str(), progress.c_str());
      Json::Value reply = ResultReply(0);
      reply["ReturnStatus"] = progress;
      return SetJsonReply(response, reply);
    }
  } else if (it->status == "success") {
    Json::Value reply = ResultReply(0);
    reply["ReturnStatus"] = "100%";
    reply["ReturnUnzipPath"] = it->unzipPath;
    SetJsonReply(response, reply);
    WriteLogLine("INFO", "任务[%s]已下载[100%%],解压至[%s]", id.c_str(), it->unzipPath.c_str());
    return;
  }
  Json::Value reply(Json::objectValue);
  reply["ReturnCode"] = -1;
  reply["ReturnMessage"] = it->status;
  SetJsonReply(response, reply);
  WriteLogLine("INFO", "任务[%s]下载失败[%s]", id.c_str(), it->status.c_str());
}

std::string DriverCheckAddress(const std::string& brand, const std::string& version) {
  const ClientValueSet values = ClientValues();
  std::string ip;
  GetLocalIpAddress(ip);
  return values.updateUrl + "client/browser/patchUpdateCheckNew?browserVerNo=" + UrlEncode(version) +
         "&brhCode=" + values.brhCode + "&browserId=" + BrowserId +
         "&oprSystem=Windows&proBits=32&cpuArch=X86&kernelVersion=79&MAC=" + UrlEncode(GetLocalMacAddress()) +
         "&hostIP=" + ip + "&networkEnv=" + values.networkEnv + "&areaIP=" + UrlEncode(values.provinceIp) +
         "&patchType=" + UrlEncode(brand);
}

int DriverDownloadThread(DownloadJob job) {
  const std::string address = DriverCheckAddress(job.brand, job.version);
  // Without a management address the query would name no server: never let a bare path be
  // taken for a host name.
  if (!IsHttpUrl(address)) {
    WriteLogLine("ERROR", "请求地址无效[%s]", address.c_str());
    return Fail(job);
  }
  if (address.size() > kMaxRequestAddress) {
    WriteLogLine("ERROR", "请求地址过长[%s]", address.c_str());
    return Fail(job);
  }
  WriteLogLine("INFO", "向[%s]获取外设驱动版本", address.c_str());
  std::string reply, error;
  if (SharedCurlClient().GetJson(address, reply, error) != 0) {
    WriteLogLine("ERROR", "请求失败[%s]，错误[%s]", address.c_str(), error.c_str());
    return Fail(job);
  }
  if (reply.empty() || !IsValidUtf8(reply)) {
    WriteLogLine("ERROR", "[%s] 返回报文UTF8转GBK失败[%s]", address.c_str(), error.c_str());
    return Fail(job);
  }
  Json::Value doc;
  if (ParseJsonText(reply, doc) != 0 || !doc.isObject()) {
    WriteLogLine("ERROR", "解析服务器报文失败");
    return Fail(job);
  }
  if (CodeValue(TextOf(doc, "code")) != 0) {
    WriteLogLine("DEBUG", "返回码不为零[%s]，返回信息[%s]", address.c_str(), TextOf(doc, "message").c_str());
    return Fail(job);
  }
  const Json::Value& data = doc["data"];
  const Json::Value& list = data.isObject() ? data["fileModelList"] : data;
  const Json::Value first = list.isArray() && !list.empty() ? list[0] : Json::Value();
  const std::string filePath = TextOf(first, "filePath");
  const std::string md5 = TextOf(first, "fileMd5Code");
  if (filePath.empty() || filePath == "null") {
    WriteLogLine("ERROR", "服务器返回下载路径为空");
    return Fail(job);
  }
  // Only http and https are fetched, and the package stays directly in
  // DownloadTmp under a plain name.
  const std::string fileName = PackageFileName(TextOf(first, "fileName"));
  if (!IsHttpUrl(filePath) || fileName.empty()) {
    WriteLogLine("ERROR", "服务器返回的下载地址[%s]或文件名[%s]无效", filePath.c_str(),
                 TextOf(first, "fileName").c_str());
    return Fail(job);
  }

  SetDownloadTaskStatus(job.requestId, "downloading");
  const std::string device = Join(ExeFolder(), kDeviceFolder);
  const std::string downloads = Join(ExeFolder(), kDownloadFolder);
  for (const std::string& folder : {device, downloads}) {
    if (!lullpatch::CreateDirectoryTree(folder)) {
      WriteLogLine("ERROR", "创建目录树[%s]失败", folder.c_str());
      return Fail(job);
    }
  }
  const std::string package = Join(downloads, fileName);
  // Counted in bytes, which is never fewer than characters.
  if (package.size() > kMaxPathChars) {
    WriteLogLine("ERROR", "文件路径过长[%s]", package.c_str());
    return Fail(job);
  }
  SetDownloadTaskFileName(job.requestId, fileName);
  WriteLogLine("INFO", "本地文件路径[%s]", package.c_str());
  std::error_code ec;
  bool downloaded = false;
  if (fs::exists(package, ec)) {
    if (FileHasMd5(package, md5)) {
      WriteLogLine("INFO", "文件已存在，MD5值与远端相同，无需重新下载");
      downloaded = true;
    } else {
      fs::remove(package, ec);
    }
  }
  if (!downloaded) {
    VerifiedDownload job;
    job.url = filePath;
    job.path = package;
    job.expectedMd5 = md5;
    job.attempts = kDriverDownloadAttempts;
    job.beforeAttempt = [&](int number) {
      WriteLogLine("INFO", "准备下载文件[%s]，第[%d]次下载", package.c_str(), number);
    };
    job.afterAttempt = [&](const DownloadAttempt& attempt) {
      if (attempt.result != 0) {
        WriteLogLine("DEBUG", "文件[%s]第[%d]次下载失败", package.c_str(), attempt.number);
        return;
      }
      WriteLogLine("INFO", "文件[%s]下载完成，准备校验MD5", package.c_str());
      if (attempt.verified)
        WriteLogLine("INFO", "下载文件[%s]MD5校验成功", package.c_str());
      else
        WriteLogLine("DEBUG", "文件校验失败, 报文MD5为[%s], 下载后的文件MD5为[%s], 即将重新下载。。。",
                     Upper(md5).c_str(), Upper(attempt.actualMd5).c_str());
    };
    downloaded = DownloadVerified(job);
  }
  if (!downloaded) {
    WriteLogLine("ERROR", "3次尝试下载失败，请检查网络或发布的更新文件，下载url为[%s]", filePath.c_str());
    SetDownloadTaskStatus(job.requestId, "failed");
    WriteLogLine("INFO", "请求号[%s]文件下载失败", job.requestId.c_str());
    return -1;
  }
  if (Lower(GetFileExtension(package)) != "zip") {
    SetDownloadTaskStatus(job.requestId, "success");
    WriteLogLine("INFO", "请求号[%s]文件下载成功", job.requestId.c_str());
    return 0;
  }
  const std::string unzipFolder = Join(downloads, Stamp());
  if (!lullpatch::CreateDirectoryTree(unzipFolder)) {
    WriteLogLine("ERROR", "创建目录树[%s]失败", unzipFolder.c_str());
    return Fail(job);
  }
  bool opened = false;
  // Success is told once, after both folders hold the whole package.
  const bool firstWhole = Unpack(package, unzipFolder, opened);
  if (!opened) {
    WriteLogLine("ERROR", "打开压缩包文件[%s]失败", package.c_str());
    return Fail(job);
  }
  SetDownloadTaskUnzipPath(job.requestId, unzipFolder);
  const bool secondWhole = Unpack(package, device, opened);
  if (!opened) {
    WriteLogLine("ERROR", "打开压缩包文件[%s]失败", package.c_str());
    return Fail(job);
  }
  if (!firstWhole || !secondWhole) {
    WriteLogLine("ERROR", "压缩包文件[%s]未能全部解压", package.c_str());
    return Fail(job);
  }
  SetDownloadTaskStatus(job.requestId, "success");
  WriteLogLine("INFO", "请求号[%s]文件下载成功", job.requestId.c_str());
  fs::remove(package, ec);
  return 0;
}

void HandleCheckDriver(const httplib::Request& request, httplib::Response& response) {
  const int tid = platform::CurrentThreadId();
  const std::string target = request.target;
  WriteLogLine("INFO", "HandleThread[%d], HTTP Server收到检查驱动更新的消息：[%s]", tid, target.c_str());
  if (!HasNonEmptyParam(request, "brand")) {
    WriteLogLine("ERROR", "HandleThread[%d]：[请求参数brand不能为空]", tid);
    return SetJsonReply(response, ResultReply(-1));
  }
  const std::string brand = request.get_param_value("brand", 0);
  const std::string version =
      HasNonEmptyParam(request, "version") ? request.get_param_value("version", 0) : "0.0.0";
  const std::string address = DriverCheckAddress(brand, version);
  if (address.size() > kMaxRequestAddress) return SetJsonReply(response, ResultReply(-1));
  WriteLogLine("INFO", "向[%s]获取外设驱动版本", address.c_str());
  std::string reply, error;
  if (SharedCurlClient().GetJson(address, reply, error) != 0) {
    WriteLogLine("ERROR", "请求失败[%s]，错误[%s]", address.c_str(), error.c_str());
    return SetJsonReply(response, ResultReply(-11));
  }
  if (reply.empty() || !IsValidUtf8(reply)) {
    WriteLogLine("ERROR", "[%s] 返回报文UTF8转GBK失败[%s]", address.c_str(), error.c_str());
    return SetJsonReply(response, ResultReply(-4));
  }
  Json::Value doc;
  ParseJsonText(reply, doc);
  Json::Value answer(Json::objectValue);
  answer["ReturnCode"] = TextOf(doc, "code");
  answer["ReturnRemoteVersion"] = TextOf(doc.isObject() ? doc["data"] : Json::Value(), "browserVerNo");
  SetJsonReply(response, answer);
}
