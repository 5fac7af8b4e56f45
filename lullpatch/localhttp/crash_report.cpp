#include "lullpatch/localhttp/crash_report.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <thread>

#include "lullpatch/config/client_config.h"
#include "lullpatch/core/curl_client.h"
#include "lullpatch/core/md5_digest.h"
#include "lullpatch/core/text_json.h"
#include "lullpatch/core/update_log.h"
#include "lullpatch/core/wide_text.h"
#include "lullpatch/localhttp/local_http_server.h"

namespace {

constexpr const char* kCrashLogSource = "kwep_crash_file_report";
constexpr const char* kParamName = "CrashFileReport";

std::mutex& CrashUploaderStartLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

void RefuseCrashReport(httplib::Response& response, const char* message) {
  Json::Value reply(Json::objectValue);
  reply["ReturnCode"] = -1;
  reply["ReturnMessage"] = message;
  SetJsonReply(response, reply);
}

// Objects and arrays have no text form; everything else reads as text.
bool ReadAsText(const Json::Value& value, std::string& text) {
  if (value.isObject() || value.isArray()) return false;
  text = value.asString();
  return true;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void HandleCrashFileReport(const httplib::Request& request, httplib::Response& response) {
  if (!HasNonEmptyParam(request, kParamName)) {
    SetJsonReply(response, ResultReply(-1));
    WriteLogLine("ERROR", "param %s is null", kParamName);
    return;
  }
  Json::Value report;
  if (ParseJsonText(request.get_param_value(kParamName), report) != 0) {
    RefuseCrashReport(response, "CrashFileReport is not json");
    return;
  }
  // A single text or number passes (and names no file); an object names no
  // file either and is refused.
  static constexpr std::string_view kNamesKey = "filename";
  const Json::Value* names =
      report.isObject() ? report.find(kNamesKey.data(), kNamesKey.data() + kNamesKey.size()) : nullptr;
  if (!names || names->isNull() || names->isObject() || (names->isArray() && names->empty())) {
    RefuseCrashReport(response, "filename is required");
    return;
  }
  std::string clientId;
  const Json::Value client = report.isObject() ? report.get("clientid", Json::Value()) : Json::Value();
  if (!ReadAsText(client, clientId) || clientId.empty()) {
    RefuseCrashReport(response, "clientid is required");
    return;
  }
  if (!CrashReportUploader::Instance().Enqueue(report)) {
    WriteLogLine("ERROR", "%s", kCrashQueueFullText);
    RefuseCrashReport(response, kCrashQueueFullText);
    return;
  }
  SetJsonReply(response, ResultReply(0));
}

CrashReportUploader& CrashReportUploader::Instance() {
  static CrashReportUploader* instance = new CrashReportUploader();
  return *instance;
}

CrashReportUploader::CrashReportUploader() : updateUrl_([] { return ClientValues().updateUrl; }) {
  std::lock_guard<std::mutex> hold(CrashUploaderStartLock());
  std::thread(CrashUploadThread).detach();
}

CrashReportUploader::CrashReportUploader(std::function<std::string()> updateUrl)
    : updateUrl_(std::move(updateUrl)) {}

void CrashReportUploader::SetBaseDir(const std::string& folder) {
  std::lock_guard<std::mutex> hold(mutex_);
  baseDir_ = folder + kCrashReportFolder;
}

std::string CrashReportUploader::BaseDir() {
  std::lock_guard<std::mutex> hold(mutex_);
  return baseDir_;
}

std::string CrashReportUploader::UploadUrl() {
  std::lock_guard<std::mutex> hold(mutex_);
  return uploadUrl_;
}

bool CrashReportUploader::Enqueue(const Json::Value& request) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (requests_.size() >= kMaxQueuedCrashReports) return false;
    requests_.push_back(request);
  }
  condition_.notify_all();
  return true;
}

Json::Value CrashReportUploader::Pop() {
  std::unique_lock<std::mutex> hold(mutex_);
  condition_.wait(hold, [this] { return !requests_.empty(); });
  Json::Value front = std::move(requests_.front());
  requests_.pop_front();
  return front;
}

bool CrashReportUploader::IsCrashZipName(const std::string& name) {
  constexpr std::string_view kExtension = ".zip";
  if (name.size() <= kExtension.size() || !name.ends_with(kExtension)) return false;
  return std::all_of(name.begin(), name.end() - kExtension.size(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

bool CrashReportUploader::ParseUploadReply(const std::string& reply) {
  if (reply.empty()) return false;
  Json::Value value;
  if (ParseJsonText(reply, value) != 0 || !value.isObject() || !value.isMember("code")) return false;
  const Json::Value& code = value["code"];
  // A code that reads as no integer (text, object, out of range) keeps the file.
  if (!code.isConvertibleTo(Json::intValue)) return false;
  if (code.asInt() == 0) return true;
  std::string message;
  if (ReadAsText(value.get("message", Json::Value()), message) && !message.empty() && IsValidUtf8(message))
    WriteLogLineFrom(kCrashLogSource, "ERROR", "report failed message is %s, code is %d", message.c_str(),
                     code.asInt());
  return false;
}

void CrashReportUploader::UploadCrashFile() {
  std::string url;
  std::string base;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    url = uploadUrl_;
  }
  if (url.empty()) {
    const std::string updateUrl = updateUrl_();
    if (updateUrl.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      return;
    }
    std::lock_guard<std::mutex> hold(mutex_);
    uploadUrl_ = url = updateUrl + kCrashUploadPath;
  }
  const Json::Value request = Pop();
  base = BaseDir();
  std::string clientId;
  ReadAsText(request.get("clientid", Json::Value()), clientId);
  const Json::Value names = request.get("filename", Json::Value());
  if (!names.isArray()) return;
  for (const Json::Value& element : names) {
    std::string name;
    if (!ReadAsText(element, name) || name.empty() || !IsCrashZipName(name)) continue;
    const std::string path = base + "/" + name;
    if (!IsRegularFile(path)) {
      WriteLogLineFrom(kCrashLogSource, "ERROR", "CrashReport filefullpath [%s] is not exist", path.c_str());
      continue;
    }
    CurlClient client;
    std::string reply;
    std::string error;
    client.UploadFile(url, clientId, path, Md5OfFile(path), reply, error, kCrashUploadTimeoutSeconds);
    if (ParseUploadReply(reply)) ::unlink(path.c_str());
  }
}

void CrashUploadThread() {
  { std::lock_guard<std::mutex> hold(CrashUploaderStartLock()); }
  CrashReportUploader& uploader = CrashReportUploader::Instance();
  for (;;) uploader.UploadCrashFile();
}
