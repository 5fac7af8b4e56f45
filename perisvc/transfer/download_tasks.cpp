#include "perisvc/transfer/download_tasks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "perisvc/core/json_value.h"
#include "perisvc/core/locks.h"
#include "perisvc/core/service_log.h"
#include "perisvc/core/text_codec.h"
#include "perisvc/core/md5.h"
#include "perisvc/transfer/archive_unpack.h"
#include "perisvc/transfer/http_transfer.h"
#include "perisvc/core/path_parts.h"

namespace fs = std::filesystem;

namespace {

// Answers of DEV290010 downloads. Unlike elsewhere in the service, ReturnCode
// and ErrorCode are JSON integers here.
struct Answer {
  int code;
  const char* message;
};
constexpr Answer kUnknownError{-99, "未知错误"};
constexpr Answer kUnparsableRequest{-505, "解析报文失败"};
constexpr Answer kEmptyField{-22, "数据长度域语法检查错"};
constexpr Answer kIrregularFileName{-507, "文件名不规范"};
constexpr Answer kHostNotAllowed{-506, "服务器地址不合法"};
constexpr Answer kRetryLater{-500, "请求失败，请重试"};
constexpr Answer kAlreadyDownloading{0, "downloading"};
constexpr Answer kAlreadyDownloaded{0, "文件已下载，无需重复下载"};
constexpr Answer kFileAlreadyPresent{-504, "文件已存在"};
constexpr Answer kTaskStarted{0, "ready"};
constexpr Answer kDownloadFailed{-501, "下载失败"};
constexpr Answer kNoSuchTask{-503, "下载任务不存在"};
constexpr Answer kFileMissing{-12, "文件不存在"};
constexpr Answer kProgressFound{0, "交易成功"};
constexpr Answer kInnerSuccess{0, "success"};

// Task states.
constexpr const char* kReady = "ready";
constexpr const char* kDownloading = "downloading";
constexpr const char* kSucceeded = "success";
constexpr const char* kFailed = "failed";
constexpr const char* kUnzipFailed = "unzip failed";

constexpr uint32_t kTaskLockWaitMs = 10000;
constexpr int kDownloadAttempts = 3;
constexpr const char* kDownloadFolder = "DownloadFile";
// Hosts of this length or shorter cannot be one of ours.
constexpr size_t kShortestHostRefused = 7;

struct DownloadTask {
  std::string taskId;
  std::string brand;
  std::string fileName;  // ANSI, the form the log shows
  std::string md5;
  std::string state;
  int32_t fileSize = 0;
  std::string url;
  std::string diskName;  // the UTF-8 name: names on disk are UTF-8 here
};

struct TaskTable {
  platform::OwnedMutex lock;
  std::vector<DownloadTask> tasks;
};

// Never destroyed: detached download threads may still use it while the
// program ends.
TaskTable& Tasks() {
  static TaskTable* table = new TaskTable;
  return *table;
}

DownloadTask* FindTask(const std::string& taskId) {
  for (DownloadTask& task : Tasks().tasks) {
    if (task.taskId == taskId) return &task;
  }
  return nullptr;
}

std::string BrandFolder(const std::string& brand) {
  return GetModuleDir() + "/" + kDownloadFolder + "/" + brand;
}

std::string TargetFile(const std::string& brand, const std::string& diskName) {
  return BrandFolder(brand) + "/" + diskName;
}

std::string UpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Like atoi, but a number beyond the 32-bit range stops at its end.
int32_t LeadingDecimal(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t{INT32_MAX} + 1);
  }
  if (negative) return static_cast<int32_t>(-value);
  return static_cast<int32_t>(std::min<int64_t>(value, INT32_MAX));
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

void RemoveFile(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

bool SetTaskState(const std::string& taskId, const char* state) {
  MutexLock lock(Tasks().lock, kTaskLockWaitMs);
  if (!lock.locked()) {
    WriteLog('T', "加锁失败，无法设置task_id[%s]的状态[%s]", taskId.c_str(), state);
    return false;
  }
  DownloadTask* task = FindTask(taskId);
  if (task == nullptr) {
    WriteLog('T', "未找到task_id[%s]的待操作记录", taskId.c_str());
    return false;
  }
  task->state = state;
  return true;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    WriteLog('T', "Read [%s] Failed !!", path.c_str());
    return std::string();
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "PKG+0123ABCD.zip" gives "0123ABCD"; empty when the name carries no MD5.
std::string Md5FromFileName(const std::string& fileName) {
  size_t plus = fileName.find('+');
  if (plus == std::string::npos || fileName.find('+', plus + 1) != std::string::npos) return std::string();
  size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || dot < plus) return std::string();
  return fileName.substr(plus + 1, dot - plus - 1);
}

// The host that the pattern
//   (?:(?:http|https))://([^:/]+)(?::(\d+))?(?:/[^ ]*)?
// captures when matched from the URL's first character, case-sensitively;
// false when it does not match there. Everything after the host is optional,
// so the longest run of characters other than ':' and '/' is the capture. A
// scan instead of std::regex: its recursive matcher can exhaust the stack on
// a long text.
bool HostByUrlPattern(const std::string& url, std::string& host) {
  size_t start;
  if (url.compare(0, 7, "http://") == 0) {
    start = 7;
  } else if (url.compare(0, 8, "https://") == 0) {
    start = 8;
  } else {
    return false;
  }
  size_t end = url.find_first_of(":/", start);
  if (end == std::string::npos) end = url.size();
  if (end == start) return false;
  host = url.substr(start, end - start);
  return true;
}

bool IsDownloadHostAllowed(const std::string& url) {
  WriteLog('T', "Input Download url:[%s].", url.c_str());
  std::string host;
  if (!HostByUrlPattern(url, host)) return false;
  if (host.size() <= kShortestHostRefused) {
    WriteLog('T', "Get Input Download url Host Failed!!");
    return false;
  }
  WriteLog('T', "Get Input Download url Host [%s].", host.c_str());

  // The pattern stops at the first ':' or '/', so "http://listed:80@other/"
  // reads as "listed" while the transfer would go to "other". Only a URL whose
  // host libcurl reads the same way is let through.
  std::string contacted;
  if (!TransferHost(url, contacted) || contacted != host) {
    WriteLog('T', "Input Download url Host [%s] is not the host to be contacted [%s]!!", host.c_str(),
             contacted.c_str());
    return false;
  }

  std::string path = GetModuleDir() + "/" + kIpListName;
  std::string text = ReadWholeFile(path);
  if (text.empty()) {
    WriteLog('T', "Read [%s] to Empty.", path.c_str());
    return false;
  }
  JsonValue doc;
  doc.parse(text);
  const JsonValue& list = doc.get("iplist");
  if (!list.isArray()) {
    WriteLog('T', "Read iplist_array Failed! iplist_array = [%s].",
             list.isString() ? list.asCString() : "(null)");
    return false;
  }
  for (size_t i = 0; i < list.size(); ++i) {
    const JsonValue& server = list.at(static_cast<int>(i));
    std::string ipData = server.get("ipData").toString();
    if (ipData == host) {
      std::string region = server.get("regionName").toString();
      WriteLog('T', "Find Input Download url Host, Province [%s], IP:[%s].", region.c_str(), ipData.c_str());
      return true;
    }
  }
  WriteLog('T', "Did Not Find Input Download url Host [%s]!!", host.c_str());
  return false;
}

// Inner answer object with its members in answer order, all null.
JsonValue InnerAnswer(std::initializer_list<const char*> members) {
  JsonValue inner;
  inner.createObject();
  for (const char* name : members) inner.member(name);
  return inner;
}

void SetInnerCode(JsonValue& inner, int code, const std::string& message) {
  inner.member("ErrorCode").setInt(code);
  inner.member("ErrorMessage").assignString(message);
}

void SetOuterCode(JsonValue& request, int code, const std::string& message) {
  request.member("ReturnCode").setInt(code);
  request.member("ReturnMessage").assignString(message);
}

// DownLoad answers repeat the outer code and message inside.
void AnswerDownload(JsonValue& request, JsonValue& inner, const Answer& answer,
                    const std::string* taskId = nullptr) {
  SetInnerCode(inner, answer.code, answer.message);
  if (taskId != nullptr) inner.member("ReturnTaskId").assignString(*taskId);
  SetOuterCode(request, answer.code, answer.message);
  request.member("RespondOutjson") = inner;
}

// A final state is written after the task's last log line, so that whoever
// sees it sees a finished task (only the archive's removal may follow).
void DownloadWorker(std::string taskId) {
  DownloadTask task;
  bool found = false;
  {
    MutexLock lock(Tasks().lock, kTaskLockWaitMs);
    if (!lock.locked()) {
      WriteLog('T', "加锁失败，查询TaskId：[%s]失败，请稍后再试", taskId.c_str());
      SetTaskState(taskId, kFailed);
      return;
    }
    if (const DownloadTask* record = FindTask(taskId)) {
      task = *record;
      found = true;
    }
  }
  if (!found || task.brand.empty()) {
    WriteLog('T', "TaskId：[%s]不存在，请重新下载", taskId.c_str());
    SetTaskState(taskId, kFailed);
    return;
  }
  // The brand becomes a folder name: anything but a plain name could lead
  // the files elsewhere.
  if (!IsPlainFolderName(task.brand)) {
    WriteLog('T', "品牌名[%s]不规范，TaskId：[%s]无法下载", task.brand.c_str(), taskId.c_str());
    SetTaskState(taskId, kFailed);
    return;
  }

  std::string brandFolder = BrandFolder(task.brand);
  std::string target = TargetFile(task.brand, task.diskName);
  if (!FileExists(brandFolder) && !CreateDirectoryTree(brandFolder)) {
    WriteLog('T', "创建目录树[%s]失败", brandFolder.c_str());
    SetTaskState(taskId, kFailed);
    return;
  }
  SetTaskState(taskId, kDownloading);

  bool verified = false;
  if (FileExists(target)) {
    if (Md5FileHex(target) == task.md5) {
      SetTaskState(taskId, kSucceeded);
      WriteLog('T', "文件已存在，MD5值与远端相同，无需重新下载");
      verified = true;
    } else {
      RemoveFile(target);
    }
  }

  WriteLog('T', "开始下载文件[%s]", task.diskName.c_str());
  if (!verified) {
    std::string error;
    int64_t size = 0;
    if (HttpQueryContentLength(task.url, error, size) == 0 && size > 0) {
      int32_t expected = static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
      MutexLock lock(Tasks().lock, kTaskLockWaitMs);
      if (lock.locked()) {
        if (DownloadTask* record = FindTask(taskId)) record->fileSize = expected;
        WriteLog('T', "设置task_id[%s]的大小[%d]", taskId.c_str(), expected);
      } else {
        WriteLog('T', "加锁失败，无法设置task_id[%s]的大小[%ul]", taskId.c_str(),
                 static_cast<unsigned>(expected));
      }
    }

    const char* name = task.fileName.c_str();
    for (int attempt = 1; attempt <= kDownloadAttempts && !verified; ++attempt) {
      WriteLog('T', "准备下载文件[%s]，第[%d]次下载", name, attempt);
      RemoveFile(target);
      std::string downloadedMd5;
      if (HttpDownloadToFile(task.url, target, error, &downloadedMd5) != 0) {
        WriteLog('T', "文件[%s]第[%d]次下载失败", name, attempt);
        continue;
      }
      WriteLog('T', "文件[%s]下载完成，准备校验MD5", name);
      std::string expectedMd5 = UpperAscii(task.md5);
      std::string actualMd5 = UpperAscii(downloadedMd5);
      if (actualMd5 == expectedMd5) {
        WriteLog('T', "文件[%s],MD5校验成功", name);
        verified = true;
      } else {
        WriteLog('T', "文件校验失败, 文件名中获取的MD5为[%s], 下载后的文件MD5为[%s], 即将重新下载。。。",
                 expectedMd5.c_str(), actualMd5.c_str());
      }
    }
    if (!verified) {
      WriteLog('T', "3次尝试下载失败，请检查网络或本地磁盘是否已满，下载url为[%s]", task.url.c_str());
      WriteLog('T', "task_id[%s][%s]文件下载失败", taskId.c_str(), name);
      SetTaskState(taskId, kFailed);
      return;
    }
  }

  if (!UnpackArchive(target, brandFolder)) {
    WriteLog('T', "打开压缩包文件[%s]失败", task.fileName.c_str());
    SetTaskState(taskId, kUnzipFailed);
    return;
  }
  WriteLog('T', "task_id[%s][%s]文件下载成功", taskId.c_str(), task.fileName.c_str());
  SetTaskState(taskId, kSucceeded);
  RemoveFile(target);
}

// Percentage with one decimal, cut rather than rounded: 2 of 3 shows 66.6%.
std::string PercentText(int64_t downloaded, int32_t expected) {
  float percent = static_cast<float>(downloaded) / static_cast<float>(expected) * 100.0f;
  double shown = std::trunc(static_cast<double>(percent) * 10.0) / 10.0;
  char text[64];
  std::snprintf(text, sizeof text, "%.1f%%", shown);
  return text;
}

}  // namespace

void StartDownloadTask(JsonValue& request) {
  WriteLog('T', "收到文件下载请求");
  request.member("RespondOutjson");
  JsonValue inner = InnerAnswer({"ErrorCode", "ErrorMessage", "ReturnTaskId"});

  std::string injson = request.get("RequestInjson").toString();
  JsonValue fields;
  if (!fields.parse(injson)) {
    AnswerDownload(request, inner, kUnparsableRequest);
    WriteLog('T', "解析RequestInjson[%s]失败", injson.c_str());
    return;
  }
  SetInnerCode(inner, kUnknownError.code, kUnknownError.message);
  request.removeMember("RequestInjson");

  std::string fileName = fields.get("RequestFileName").toString();
  std::string url = fields.get("RequestFileURL").toString();
  int32_t fileSize = LeadingDecimal(fields.get("RequestFileSize").toString());
  std::string brand = request.get("RequestBrand").toString();

  if (fileName.empty() || url.empty()) {
    AnswerDownload(request, inner, kEmptyField);
    WriteLog('T', "请求报文的sFilename/sFileURL全都不能为空");
    return;
  }
  std::string md5 = Md5FromFileName(fileName);
  if (md5.empty()) {
    AnswerDownload(request, inner, kIrregularFileName);
    WriteLog('T', "文件名不规范，获取文件名中的MD5失败");
    return;
  }
  // The name becomes part of a path: only a plain name may.
  if (!IsPlainFileName(fileName)) {
    AnswerDownload(request, inner, kIrregularFileName);
    WriteLog('T', "文件名[%s]不规范，不能用作文件名", fileName.c_str());
    return;
  }
  if (!IsDownloadHostAllowed(url)) {
    AnswerDownload(request, inner, kHostNotAllowed);
    WriteLog('T', "下载链接的服务器地址不合法");
    return;
  }

  std::string taskId;
  {
    MutexLock lock(Tasks().lock, kTaskLockWaitMs);
    if (!lock.locked()) {
      AnswerDownload(request, inner, kRetryLater);
      WriteLog('T', "加锁失败，无法查询文件是否正在下载");
      return;
    }
    for (const DownloadTask& task : Tasks().tasks) {
      if (task.url != url) continue;
      if (task.state == kReady || task.state == kDownloading) {
        std::string id = task.taskId;
        AnswerDownload(request, inner, kAlreadyDownloading, &id);
        WriteLog('T', "请求的下载链接正在下载，task_id[%s]", id.c_str());
        return;
      }
      if (task.state == kSucceeded) {
        std::string id = task.taskId;
        AnswerDownload(request, inner, kAlreadyDownloaded, &id);
        WriteLog('T', "文件已下载，无需重复下载，task_id[%s]", id.c_str());
        return;
      }
    }

    WriteLog('T', "校验本地文件[%s]是否存在", fileName.c_str());
    // A brand that is not a plain name names no folder of ours; its task
    // fails in the worker.
    if (IsPlainFolderName(brand)) {
      std::string target = TargetFile(brand, fileName);
      if (FileExists(target)) {
        std::string localMd5 = UpperAscii(Md5FileHex(target));
        md5 = UpperAscii(md5);
        if (localMd5 == md5) {
          WriteLog('T', "文件已存在，MD5值与远端相同，无需重新下载");
          AnswerDownload(request, inner, kFileAlreadyPresent);
          WriteLog('T', "文件[%s]已存在，MD5值与远端相同，无需重新下载【%s】【%s】", fileName.c_str(),
                   localMd5.c_str(), md5.c_str());
          return;
        }
        RemoveFile(target);
      }
    }

    NewGuidText(taskId);
    Tasks().tasks.push_back(
        DownloadTask{taskId, brand, Utf8ToAnsi(fileName), md5, kReady, fileSize, url, fileName});
  }
  WriteLog('T', "新增下载请求TaskId：[%s][%s]", taskId.c_str(), fileName.c_str());

  try {
    std::thread(DownloadWorker, taskId).detach();
  } catch (const std::system_error&) {
    // Nothing would ever move the task on from "ready".
    SetTaskState(taskId, kFailed);
    WriteLog('T', "下载线程启动失败，task_id[%s]", taskId.c_str());
    AnswerDownload(request, inner, kRetryLater);
    return;
  }
  AnswerDownload(request, inner, kTaskStarted, &taskId);
}

void QueryDownloadProgress(JsonValue& request) {
  request.member("RespondOutjson");
  JsonValue inner =
      InnerAnswer({"ErrorCode", "ErrorMessage", "ReturnDownloadedPercent", "ReturnDownloadedSize"});

  std::string injson = request.get("RequestInjson").toString();
  JsonValue fields;
  if (!fields.parse(injson)) {
    SetInnerCode(inner, kUnparsableRequest.code, kUnparsableRequest.message);
    SetOuterCode(request, kUnparsableRequest.code, kUnparsableRequest.message);
    request.member("RespondOutjson") = inner;
    WriteLog('T', "解析RequestInjson[%s]失败", injson.c_str());
    return;
  }
  SetInnerCode(inner, kUnknownError.code, kUnknownError.message);
  inner.member("ReturnDownloadedPercent").setInt(0);
  inner.member("ReturnDownloadedSize").setInt(0);
  request.removeMember("RequestInjson");

  // Both answered with the same code inside and out.
  auto answer = [&](int code, const std::string& message) {
    SetInnerCode(inner, code, message);
    SetOuterCode(request, code, message);
    request.member("RespondOutjson") = inner;
  };

  std::string taskId = fields.get("RequestTaskId").toString();
  if (taskId.empty()) {
    WriteLog('T', "查询下载进度失败，RequestTaskId为空");
    answer(kEmptyField.code, kEmptyField.message);
    WriteLog('T', "查询下载进度失败，RequestTaskId为空");
    return;
  }

  WriteLog('T', "开始查找下载记录TaskId：[%s]", taskId.c_str());
  MutexLock lock(Tasks().lock, kTaskLockWaitMs);
  if (!lock.locked()) {
    SetInnerCode(inner, kRetryLater.code, kRetryLater.message);
    SetOuterCode(request, kDownloadFailed.code, kDownloadFailed.message);
    request.member("RespondOutjson") = inner;
    WriteLog('T', "加锁失败，无法查询TaskId：[%s]进度，请稍后再试", taskId.c_str());
    return;
  }
  const DownloadTask* task = FindTask(taskId);
  if (task == nullptr) {
    answer(kNoSuchTask.code, kNoSuchTask.message);
    WriteLog('T', "TaskId[%s]不存在", taskId.c_str());
    return;
  }

  if (task->state == kDownloading) {
    std::error_code ec;
    uintmax_t size = fs::file_size(TargetFile(task->brand, task->diskName), ec);
    if (ec) {
      answer(kFileMissing.code, kFileMissing.message);
      return;
    }
    int64_t downloaded = static_cast<int64_t>(size);
    if (task->fileSize < 1) {
      inner.member("ReturnDownloadedPercent").setInt(0);
    } else {
      inner.member("ReturnDownloadedPercent").assignString(PercentText(downloaded, task->fileSize));
    }
    std::string sizeText = std::to_string(downloaded);
    inner.member("ReturnDownloadedSize").assignString(sizeText);
    SetInnerCode(inner, kInnerSuccess.code, kInnerSuccess.message);
    SetOuterCode(request, kProgressFound.code, kProgressFound.message);
    request.member("RespondOutjson") = inner;
    WriteLog('T', "TaskID[%s]已下载大小[%s]字节", taskId.c_str(), sizeText.c_str());
    return;
  }
  if (task->state == kSucceeded) {
    inner.member("ReturnDownloadedPercent").setString("100%");
    inner.member("ReturnDownloadedSize").setInt(task->fileSize);
    answer(kInnerSuccess.code, kInnerSuccess.message);
    WriteLog('T', "TaskId[%s]已下载完成", taskId.c_str());
    return;
  }
  // "ready", "failed" and "unzip failed" go out with the inner answer as text.
  std::string state = task->state;
  SetInnerCode(inner, kDownloadFailed.code, state);
  SetOuterCode(request, kDownloadFailed.code, state);
  request.member("RespondOutjson").assignString(inner.toString());
  WriteLog('T', "TaskId[%s]下载失败", taskId.c_str());
}
