#pragma once
// Who and what the terminal is: host address, MAC, processor id and terminal
// id (TER900030), the system's name and word width (TER900040), and the system
// report gathered once per service run (DEV290010 "CollectTerminalInfo").
// The methods take the machine facts (and state) to use, so a test can give
// them a machine of its own.
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "perisvc/core/json_value.h"
#include "platform/machine_facts.h"
#include "platform/process_runner.h"

// ---- processor id ----

// Obtained once a query succeeds (its text may be empty), then kept for the
// life of the process. Queried under a lock, so concurrent callers neither
// query twice nor see half a text.
class ProcessorIdState {
 public:
  static ProcessorIdState& Process();

  // Queries unless obtained already; logs "CPUID[...]" with the current text.
  void Ensure(const platform::MachineFacts& facts);
  // True when obtained, with the text.
  bool Get(std::string& text) const;

 private:
  mutable std::mutex lock_;
  bool obtained_ = false;
  std::string text_;
};

// At most 63 characters, as the id has always been kept in 64 bytes.
bool QueryProcessorId(const platform::MachineFacts& facts, std::string& out);

// ---- host address and MAC ----

bool GetHostIp(const platform::MachineFacts& facts, std::string& out);
// Chooses the terminal's MAC ("00:1A:2B:3C:4D:5E", at most 23 characters) and
// logs how. 1 when one was chosen and fits into out (capacity bytes with the
// NUL), -1 otherwise.
int GetMacAddress(const platform::MachineFacts& facts, char* out, size_t capacity);
// Whether the adapter's device instance id begins with word ("PCI", "USB", "WLAN").
bool IsAdapterOfKind(const platform::MachineFacts& facts, const std::string& adapterName, const char* word);

// ---- service methods ----

void GetTerminalInfo(JsonValue& request, const platform::MachineFacts& facts, ProcessorIdState& processorId);

void GetOsInfo(JsonValue& request, const platform::MachineFacts& facts);
// Never empty: "unknown OperatingSystem." when the system gives no name.
std::string GetOsName(const platform::MachineFacts& facts);

// How Windows versions have always been named, for terminals that report one.
struct WindowsVersion {
  int major = 0;
  int minor = 0;
  int platformId = 2;       // 2 NT family, 1 the 95 family
  bool workstation = true;  // product type workstation, not server
  bool amd64 = false;       // native processor architecture AMD64
  bool serverR2 = false;    // the system metric that marks Server 2003 R2
};
std::string WindowsVersionName(const WindowsVersion& version);

// TER900030 and TER900040 on one machine, as the service runs them.
class TerminalIdentity {
 public:
  TerminalIdentity(const platform::MachineFacts& facts, ProcessorIdState& processorId)
      : facts_(facts), processorId_(processorId) {}

  void GetTerminalInfo(JsonValue& request) { ::GetTerminalInfo(request, facts_, processorId_); }
  void GetOsInfo(JsonValue& request) { ::GetOsInfo(request, facts_); }
  // At start-up: obtains the processor id, and runs the MAC choice once for
  // its log lines.
  void CheckAtStartup();

 private:
  const platform::MachineFacts& facts_;
  ProcessorIdState& processorId_;
};

// ---- system report ----

// Runs the system report program once per service run and answers its
// outcome to every later call.
class TerminalInfoCollector {
 public:
  // Status of the run as answered in ErrorCode.
  static constexpr int kReportRead = 0;
  static constexpr int kCannotStart = -1;
  static constexpr int kOutputUnreadable = -2;
  static constexpr int kTimedOut = -3;
  static constexpr int kRunning = -4;

  // programPath empty: our "systeminfo" beside the service, else on PATH.
  explicit TerminalInfoCollector(std::string programPath = "");
  static TerminalInfoCollector& Process();

  void Handle(JsonValue& request);
  // For tests: waits until the run has finished; false when it has not
  // within limit (or never started).
  bool WaitUntilFinished(std::chrono::milliseconds limit);

 private:
  struct State;
  // The collector thread's body.
  static void RunSysteminfo(std::shared_ptr<State> state, int timeoutSeconds);

  std::shared_ptr<State> state_;
};

void HandleCollectTerminalInfo(JsonValue& request);
// RequestTimeOut of the request's RequestInjson: 60 when missing or "0",
// otherwise its decimal value (0 for a text that is not a number).
int RequestedCollectTimeout(const JsonValue& request);
// True when the run gave at least one byte; text is what came before any NUL.
bool ReadPipeText(const platform::ProcessRun& run, std::string& text);
// The report as answered: in UTF-8 (converted from the ANSI code page unless
// it is UTF-8 already), at most 102399 bytes, lines run together.
std::string ReportTextForAnswer(const std::string& raw);
