/*
 * Gathers what identifies a terminal and writes it into the JSON request it was called with. One
 * part reads host address, MAC, processor id and system name from the MachineFacts it is handed;
 * the processor id is cached in a locked ProcessorIdState, the rest is looked up on each call. The
 * other part runs a report program once on a detached thread. The first Handle call starts that
 * thread and answers at once, and later calls answer from the State both sides share under its
 * mutex: still running, failed, or the finished text.
 */
#include "perisvc/dispatch/terminal_info.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "perisvc/core/locks.h"
#include "perisvc/core/request_members.h"
#include "perisvc/core/service_log.h"
#include "perisvc/core/text_codec.h"
#include "perisvc/core/md5.h"

namespace {

// TER900030 and TER900040 answer in UTF-8 as they stand; the report's own
// messages are held in the ANSI code page like every other method's.
constexpr const char* kCodeOk = "0";
constexpr const char* kTerminalInfoOk = "获取终端信息成功";
constexpr const char* kCodeNoHostIp = "-94";
constexpr const char* kNoHostIp = "获取主机ip失败";
constexpr const char* kCodeNoMac = "-93";
constexpr const char* kNoMac = "获取MAC地址失败";
constexpr const char* kCodeNoProcessorId = "-92";
constexpr const char* kNoProcessorId = "获取CPU序列号失败";
constexpr const char* kOsNameOk = "获取操作系统的名称成功";
constexpr const char* kOsBitsOk = "获取操作系统的位数成功";
constexpr const char* kUnknownOs = "unknown OperatingSystem.";

constexpr const char* kCollectStarted = "启动终端信息获取进程";
constexpr const char* kCodeCollectFailed = "-97";
constexpr const char* kCollectFailed = "获取终端信息失败";
// The English texts go into ErrorMessage of the nested RespondOutjson, while the Chinese ones pass
// through AnsiText into the request's own return message.
constexpr const char* kStartedText = "start systeminfo process.";
constexpr const char* kSuccessText = "success";
constexpr const char* kTimeoutText = "error! waiting for timeout";
constexpr const char* kUnreadableText = "error! reading Pipedata failed";

constexpr const char* kReportProgram = "systeminfo";
// Used by RequestedCollectTimeout for a missing value or the exact text "0". Seconds, like the
// next one.
constexpr int kTimeoutWhenUnset = 60;
// Used by RunSysteminfo when the parsed value is zero or negative, so "abc" parses to 0 and ends
// up as 40, not 60.
constexpr int kTimeoutWhenZero = 40;
// The report has always been read into 102400 bytes with its NUL.
constexpr size_t kReportBuffer = 102400;

constexpr size_t kProcessorIdMax = 63;
// Counts the closing NUL, so the longest instance id accepted has 249 characters.
constexpr size_t kMaxInstanceIdBytes = 250;
// Room for eight address bytes: two digits each and seven colons make 23. A six-byte MAC takes 17.
constexpr size_t kMaxMacText = 23;
// Size of one adapter record in the adapter list the MAC log lines have
// always counted in.
constexpr long kAdapterRecordSize = 648;

// The order is the preference: a USB adapter is considered only when no PCI Ethernet adapter was
// found, and WLAN only after both.
constexpr const char* kAdapterKinds[] = {"PCI", "USB", "WLAN"};

std::string MacText(const std::vector<uint8_t>& address) {
  std::string text;
  size_t n = std::min(address.size(), platform::kMaxHardwareAddress);
  for (size_t i = 0; i < n; ++i) {
    // Fits the longest piece, a colon, two digits and the NUL.
    char byte[4];
    std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : ":%02X", address[i]);
    text += byte;
  }
  return text;
}

// The MAC choice proper: a lone Ethernet adapter, else the greatest MAC among
// the Ethernet adapters of the first kind that has any.
bool ChooseMac(const platform::MachineFacts& facts, const std::vector<platform::NetworkAdapter>& adapters,
               std::string& mac) {
  // A lone adapter is judged by its type only; its instance id is not looked up, so it may be of a
  // kind outside kAdapterKinds.
  if (adapters.size() == 1) {
    const platform::NetworkAdapter& only = adapters.front();
    if (only.type != platform::kIfTypeEthernet) {
      WriteLog('D', "唯一网卡类型[%d]", only.type);
      return false;
    }
    mac = MacText(only.hardwareAddress);
    WriteLog('D', "唯一网卡，MAC[%s]", mac.c_str());
    return true;
  }
  if (adapters.empty()) {
    WriteLog('D', "无法获取有效网卡MAC");
    return false;
  }
  for (const char* kind : kAdapterKinds) {
    std::vector<std::string> found;
    for (const platform::NetworkAdapter& a : adapters) {
      WriteLog('D', "开始查找%s网卡", kind);
      if (a.type == platform::kIfTypeEthernet && IsAdapterOfKind(facts, a.name, kind)) {
        found.push_back(MacText(a.hardwareAddress));
      }
    }
    if (found.empty()) continue;
    // The texts are compared as strings: of "00:1A:2B:3C:4D:5E" and "A0:00:00:00:00:01" the second
    // wins. Taking the greatest makes the choice independent of the order in which the adapters
    // are listed, so the terminal keeps the same MAC between calls.
    mac = *std::max_element(found.begin(), found.end());
    WriteLog('D', "%s网卡，数量[%d], MAC[%s]", kind, static_cast<int>(found.size()), mac.c_str());
    return true;
  }
  WriteLog('D', "无法获取有效网卡MAC");
  return false;
}

// Length of s without a multi-byte UTF-8 character cut off at its end.
size_t WithoutCutCharacter(std::string_view s) {
  size_t n = s.size();
  // Walks back over continuation bytes to the last lead byte and compares the length it announces
  // with the bytes present. For "abc" followed by E4 BD, the lead E4 is found at back = 2 and
  // needs 3, so 3 is returned; with the third byte there, nothing is cut. Three steps are enough,
  // since a cut character has at most three bytes left.
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    auto c = static_cast<unsigned char>(s[n - back]);
    if ((c & 0xC0) == 0x80) continue;
    size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return need > back ? n - back : n;
  }
  return n;
}

std::string ReportProgramPath(const std::string& configured) {
  // A configured path is returned unchecked; only the program beside the service is tested before
  // it is preferred to the bare name.
  if (!configured.empty()) return configured;
  std::string beside = GetModuleDir() + "/" + kReportProgram;
  return platform::IsRunnableProgram(beside) ? beside : std::string(kReportProgram);
}

}  // namespace

// ---- processor id ----

ProcessorIdState& ProcessorIdState::Process() {
  // Never deleted, so a thread still running while the process exits cannot find it destroyed.
  static ProcessorIdState* state = new ProcessorIdState();
  return *state;
}

void ProcessorIdState::Ensure(const platform::MachineFacts& facts) {
  std::lock_guard<std::mutex> lock(lock_);
  // A failed query leaves obtained_ false, so the next call asks again. The lock is held during
  // the query, which makes Get wait for its result.
  if (!obtained_) {
    std::string id;
    if (QueryProcessorId(facts, id)) {
      text_ = std::move(id);
      obtained_ = true;
    }
  }
  WriteLog('T', "CPUID[%s]", text_.c_str());
}

bool ProcessorIdState::Get(std::string& text) const {
  std::lock_guard<std::mutex> lock(lock_);
  text = text_;
  return obtained_;
}

bool QueryProcessorId(const platform::MachineFacts& facts, std::string& out) {
  std::string id;
  if (!facts.ProcessorId(id)) return false;
  // Written only when the query succeeded. An empty id is a success too, and is then kept by
  // ProcessorIdState like any other.
  out = id.substr(0, kProcessorIdMax);
  if (out.empty()) {
    WriteLog('T', "获取CPUID为空");
  } else {
    WriteLog('T', "已获取CPUID");
  }
  return true;
}

// ---- host address and MAC ----

bool GetHostIp(const platform::MachineFacts& facts, std::string& out) {
  std::string ip;
  // An empty address counts as a failure, and out is left as it was.
  if (!facts.HostAddress(ip) || ip.empty()) return false;
  out = ip.substr(0, 63);
  return true;
}

int GetMacAddress(const platform::MachineFacts& facts, char* out, size_t capacity) {
  // The adapter list used to come in records of a fixed size, first into room
  // for one; the log lines still count that way.
  WriteLog('D', "默认网卡信息大小[%ld]", kAdapterRecordSize);
  std::vector<platform::NetworkAdapter> adapters;
  if (!facts.Adapters(adapters)) adapters.clear();
  if (adapters.size() > 1) {
    // For three adapters this logs 1944, that is 3 times 648; nothing of that size is allocated
    // here.
    WriteLog('D', "重新申请网卡信息存储空间[%ld]", kAdapterRecordSize * static_cast<long>(adapters.size()));
  }
  WriteLog('D', "网卡数量[%d]", static_cast<int>(adapters.size()));

  std::string mac;
  // From here on -1 means that out was not touched, so callers must test for 1 before they read
  // it.
  if (!ChooseMac(facts, adapters, mac)) return -1;
  // A cut MAC would name another terminal: refuse rather than shorten.
  if (out == nullptr || mac.size() > kMaxMacText || mac.size() + 1 > capacity) return -1;
  std::memcpy(out, mac.c_str(), mac.size() + 1);
  return 1;
}

bool IsAdapterOfKind(const platform::MachineFacts& facts, const std::string& adapterName, const char* word) {
  std::string id;
  if (word == nullptr || !facts.AdapterInstanceId(adapterName, id)) return false;
  // An id that is too long is refused whole, even if its beginning would match.
  if (id.size() + 1 > kMaxInstanceIdBytes) return false;
  // The comparison is case-sensitive, and an id shorter than word does not match.
  return id.compare(0, std::strlen(word), word) == 0;
}

// ---- service methods ----

void GetTerminalInfo(JsonValue& request, const platform::MachineFacts& facts, ProcessorIdState& processorId) {
  WriteLog('T', "开始获取终端信息 ");
  // Success is set first and each failing step below overwrites it, so the last failure is the one
  // answered: with neither host address nor MAC the code is "-93", not "-94". The steps after a
  // failure still run and fill in their members.
  SetReturn(request, kCodeOk, kTerminalInfoOk);

  std::string ip;
  if (GetHostIp(facts, ip)) {
    SetText(request, "IP", ip);
  } else {
    SetReturn(request, kCodeNoHostIp, kNoHostIp);
  }

  char mac[64] = {};
  if (GetMacAddress(facts, mac, sizeof mac) == 1) {
    SetText(request, "MAC", mac);
    WriteLog('T', "local mac is: [%s]", mac);
  } else {
    SetReturn(request, kCodeNoMac, kNoMac);
  }

  std::string cpu;
  // Normally the id was obtained at start-up. If that query failed it is tried again here, and the
  // second Get tells whether it worked.
  if (!processorId.Get(cpu)) {
    processorId.Ensure(facts);
  }
  if (processorId.Get(cpu)) {
    SetText(request, "CPU", cpu);
  } else {
    SetReturn(request, kCodeNoProcessorId, kNoProcessorId);
  }

  SetText(request, "RespondTerminalID", Md5Hex(ip));
  WriteLog('T', "获取终端信息结束 ");
}

std::string GetOsName(const platform::MachineFacts& facts) {
  std::string name = facts.OsName();
  return name.empty() ? std::string(kUnknownOs) : name;
}

void GetOsInfo(JsonValue& request, const platform::MachineFacts& facts) {
  WriteLog('T', "获取操作系统的名称开始 ");
  SetText(request, "osname", GetOsName(facts));
  SetReturn(request, kCodeOk, kOsNameOk);
  // Whatever is not 64 is reported as 32.
  int bits = facts.OsBits() == 64 ? 64 : 32;
  WriteLog('T', "获取操作系统的名称结束 ");
  request.member("systemBits").setInt(bits);
  SetReturn(request, kCodeOk, kOsBitsOk);
}

std::string WindowsVersionName(const WindowsVersion& v) {
  // Versions are matched on the exact major and minor pair; a pair not listed below ends at the
  // unknown text.
  auto is = [&](int major, int minor) { return v.major == major && v.minor == minor; };
  if (is(4, 0)) {
    // Windows NT 4.0 and Windows 95 share the number 4.0, so only the platform id tells them
    // apart.
    if (v.platformId == 2) return "Microsoft Windows NT 4.0";
    if (v.platformId == 1) return "Microsoft Windows 95";
    return kUnknownOs;
  }
  if (is(4, 10)) return "Microsoft Windows 98";
  if (is(4, 90)) return "Microsoft Windows Me";
  if (is(5, 0)) return "Microsoft Windows 2000";
  if (is(5, 1)) return "Microsoft Windows XP";
  if (is(5, 2)) {
    // Version 5.2 is shared by the x64 edition of XP and Server 2003, hence the look at product
    // type and architecture.
    if (v.workstation && v.amd64) return "Microsoft Windows XP Professional x64 Edition";
    return v.serverR2 ? "Microsoft Windows Server 2003 R2" : "Microsoft Windows Server 2003";
  }
  if (is(6, 0)) return v.workstation ? "Microsoft Windows Vista" : "Microsoft Windows Server 2008";
  if (is(6, 1) || is(6, 2)) {
    if (!v.workstation) return "Microsoft Windows Server 2008 R2";
    return v.minor == 1 ? "Microsoft Windows 7" : "Microsoft Windows 10";
  }
  return kUnknownOs;
}

void TerminalIdentity::CheckAtStartup() {
  processorId_.Ensure(facts_);
  // Only for its log lines; start-up has always passed 20 bytes.
  char mac[20] = {};
  // The result is ignored, as the choice is logged before the length check. Twenty bytes hold a
  // six-byte MAC, which needs 18 with its NUL.
  GetMacAddress(facts_, mac, sizeof mac);
}

// ---- system report ----

struct TerminalInfoCollector::State {
  std::string programPath;
  std::mutex lock;
  std::condition_variable finished;
  bool started = false;
  int status = kRunning;
  std::string text;
};

TerminalInfoCollector::TerminalInfoCollector(std::string programPath) : state_(std::make_shared<State>()) {
  state_->programPath = std::move(programPath);
}

TerminalInfoCollector& TerminalInfoCollector::Process() {
  // Kept to the end of the process: its collector thread is never waited for.
  static TerminalInfoCollector* collector = new TerminalInfoCollector();
  return *collector;
}

void TerminalInfoCollector::RunSysteminfo(std::shared_ptr<State> state, int timeoutSeconds) {
  platform::ProcessOptions options;
  options.timeout = std::chrono::seconds(timeoutSeconds > 0 ? timeoutSeconds : kTimeoutWhenZero);
  options.maxOutput = kReportBuffer - 1;
  // Runs without the lock, so Handle can answer kRunning meanwhile instead of blocking for the
  // whole timeout.
  platform::ProcessRun run = platform::RunProcess({ReportProgramPath(state->programPath)}, options);

  // These starting values are the answer for a program that was not started: -1 with no text.
  int status = kCannotStart;
  std::string text;
  switch (run.outcome) {
    case platform::ProcessRun::Outcome::kNotStarted:
      break;
    case platform::ProcessRun::Outcome::kTimedOut:
      WriteLog('T', "强制结束systeminfo进程");
      text = kTimeoutText;
      status = kTimedOut;
      break;
    case platform::ProcessRun::Outcome::kExited:
      WriteLog('T', "systeminfo进程已结束");
      if (ReadPipeText(run, text)) {
        status = kReportRead;
      } else {
        text = kUnreadableText;
        status = kOutputUnreadable;
      }
      break;
  }
  text = ReportTextForAnswer(text);

  // Text and status change under one lock, so a caller that sees kReportRead also gets the
  // complete report.
  std::lock_guard<std::mutex> lock(state->lock);
  state->text = std::move(text);
  state->status = status;
  state->finished.notify_all();
}

void TerminalInfoCollector::Handle(JsonValue& request) {
  JsonValue answer;
  answer.createObject();
  answer.member("ErrorCode");
  answer.member("ErrorMessage");
  answer.member("ReturnTerminalInfo");

  bool startNow = false;
  int status = kRunning;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(state_->lock);
    // Testing and setting started under the lock lets just one of several simultaneous first calls
    // start the thread. It is never reset, so a failed run is not repeated.
    if (!state_->started) {
      state_->started = true;
      state_->status = kRunning;
      startNow = true;
    } else {
      status = state_->status;
      text = state_->text;
    }
  }

  // The lock has been released by now, and must be: the catch block below takes the same
  // non-recursive mutex again.
  if (startNow) {
    int timeout = RequestedCollectTimeout(request);
    try {
      std::thread(RunSysteminfo, state_, timeout).detach();
    } catch (const std::system_error&) {
      std::lock_guard<std::mutex> lock(state_->lock);
      // Without this, later calls would answer kRunning for good. This call still answers that
      // collection was started; the failure shows from the next call on.
      state_->status = kCannotStart;
      state_->finished.notify_all();
    }
    SetReturn(request, kCodeOk, AnsiText(kCollectStarted));
    answer.member("ReturnTerminalInfo").setString("");
    answer.member("ErrorCode").setInt(0);
    answer.member("ErrorMessage").setString(kStartedText);
  } else if (status == kReportRead) {
    SetReturn(request, kCodeOk, AnsiText(kTerminalInfoOk));
    answer.member("ReturnTerminalInfo").assignString(text);
    // ErrorCode is the text "0" here but a number in the other two branches; whoever reads the
    // answer meets both forms.
    answer.member("ErrorCode").setString("0");
    answer.member("ErrorMessage").setString(kSuccessText);
  } else {
    // Also the answer while the report is still being gathered: the request gets "-97" and
    // ErrorCode is -4, so a caller that polls must look at ErrorCode to tell running from failed.
    SetReturn(request, kCodeCollectFailed, AnsiText(kCollectFailed));
    answer.member("ReturnTerminalInfo").setString("");
    answer.member("ErrorCode").setInt(status);
    answer.member("ErrorMessage").assignString(text);
  }
  if (request.isObject()) request.member("RespondOutjson") = answer;
}

bool TerminalInfoCollector::WaitUntilFinished(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(state_->lock);
  // The condition is tested before waiting, so a run that has already finished returns true at
  // once.
  return state_->finished.wait_for(lock, limit,
                                   [&] { return state_->started && state_->status != kRunning; });
}

void HandleCollectTerminalInfo(JsonValue& request) { TerminalInfoCollector::Process().Handle(request); }

int RequestedCollectTimeout(const JsonValue& request) {
  JsonValue injson;
  injson.parse(RequestText(request, "RequestInjson"));
  std::string text = injson.get("RequestTimeOut").toString();
  // "null" is how a missing member reads as text. Only the exact text "0" gets 60 here; "00" goes
  // on and yields 0.
  if (text == "null" || text == "0") return kTimeoutWhenUnset;
  long long value = std::strtoll(text.c_str(), nullptr, 10);
  // Clamped before narrowing, so a huge number becomes INT_MAX instead of wrapping round to a
  // small or negative timeout. "45s" gives 45, as strtoll stops at the first character that is not
  // a digit.
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

bool ReadPipeText(const platform::ProcessRun& run, std::string& text) {
  if (run.output.empty()) return false;
  // Output that begins with a NUL therefore counts as read, with an empty text.
  text.assign(run.output.c_str());  // the text ends at its first NUL
  return true;
}

std::string ReportTextForAnswer(const std::string& raw) {
  std::string_view limited(raw.data(), std::min(raw.size(), kReportBuffer - 1));
  // The size limit may split the last character, and one half character would make a good UTF-8
  // report look like ANSI text. So the check is made on the text without it.
  std::string_view whole = limited.substr(0, WithoutCutCharacter(limited));
  std::string utf8;
  if (IsWellFormedUtf8(whole.data(), whole.size())) {
    // Our report program writes UTF-8; converting it again would garble it.
    utf8.assign(whole);
  } else {
    std::vector<char> converted(kReportBuffer);
    // Converts the uncut text, because the trimming above only makes sense for UTF-8.
    AnsiToUtf8(std::string(limited).c_str(), converted.data(), converted.size());
    utf8 = converted.data();
  }
  // Removed after the conversion, so both branches give a report without line breaks.
  utf8.erase(std::remove_if(utf8.begin(), utf8.end(), [](char c) { return c == '\r' || c == '\n'; }),
             utf8.end());
  return utf8;
}
