/*
 * Checks how the service describes its machine (MAC, host address, processor id, operating system)
 * and how it collects the report of a separate systeminfo program. The machine tests set the
 * fields of a FakeFacts, pass it to the function under test, and read the answer out of the same
 * JSON request, which is filled in place. The collection tests run shell scripts instead: one call
 * starts the program, WaitUntilFinished blocks until it has ended, and later calls fetch the
 * outcome. The fixture points the program directory at a temporary folder, where those scripts
 * live and the debug log can be read back.
 */
#include "perisvc/dispatch/terminal_info.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "perisvc/core/text_codec.h"
#include "perisvc/core/md5.h"
#include "perisvc/service_assembly.h"
#include "platform/code_page.h"
#include "platform/program_dir.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

platform::NetworkAdapter Adapter(const std::string& name, int type, std::vector<uint8_t> address) {
  platform::NetworkAdapter a;
  a.name = name;
  a.type = type;
  a.hardwareAddress = std::move(address);
  return a;
}

constexpr int kEth = platform::kIfTypeEthernet;
constexpr int kWifi = platform::kIfTypeWireless;

// A machine as the test describes it.
class FakeFacts : public platform::MachineFacts {
 public:
  // An empty optional makes the matching getter return false, which stands for a failed query. A
  // present but empty value is a successful query with nothing in it, and the tests treat the two
  // differently.
  std::optional<std::string> hostAddress = "10.1.2.3";
  std::optional<std::vector<platform::NetworkAdapter>> adapters =
      std::vector<platform::NetworkAdapter>{Adapter("eth0", kEth, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E})};
  // Maps an adapter name to its instance id. An adapter without an entry fails the lookup, so a
  // test leaves one out to describe hardware whose bus can't be told.
  std::map<std::string, std::string> instanceIds;
  std::optional<std::string> processorId = "BFEBFBFF000906EA";
  std::string osName;
  int bits = 64;
  // Mutable because ProcessorId is const, and atomic because the concurrency test may call it from
  // several threads at once.
  mutable std::atomic<int> processorQueries{0};

  bool HostName(std::string& out) const override {
    out = "terminal";
    return true;
  }
  bool HostAddress(std::string& out) const override {
    if (hostAddress) out = *hostAddress;
    return hostAddress.has_value();
  }
  bool Adapters(std::vector<platform::NetworkAdapter>& out) const override {
    if (adapters) out = *adapters;
    return adapters.has_value();
  }
  bool AdapterInstanceId(const std::string& name, std::string& out) const override {
    auto it = instanceIds.find(name);
    if (it == instanceIds.end()) return false;
    out = it->second;
    return true;
  }
  bool ProcessorId(std::string& out) const override {
    // Counted before the sleep and before the outcome is known, so failed and overlapping queries
    // show up in the total as well.
    ++processorQueries;
    std::this_thread::sleep_for(1ms);  // room for a second caller to slip in
    if (processorId) out = *processorId;
    return processorId.has_value();
  }
  std::string OsName() const override { return osName; }
  int OsBits() const override { return bits; }
};

// Uses EXPECT rather than ASSERT because an ASSERT can only return from a void function. A bad
// literal is therefore reported, and the test goes on with whatever was parsed.
JsonValue Request(const char* text) {
  JsonValue request;
  EXPECT_TRUE(request.parse(text)) << text;
  return request;
}

std::string Text(const JsonValue& v, const char* key) { return v.get(key).toString(); }
// Tells a member that is absent from one that is present with empty text, which Text alone would
// show alike.
bool Has(const JsonValue& v, const char* key) { return !v.get(key).isSharedNull(); }

std::string ReadFile(const std::string& path) {
  // Binary mode keeps the bytes as they are on disk. A file that can't be opened reads as empty
  // text.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Logs and programs beside the program go to a temporary folder.
class TerminalInfoTest : public ::testing::Test {
 protected:
  // The folder member is built before this body runs and removed after the destructor body, so the
  // override is in place only while the folder exists.
  TerminalInfoTest() { platform::OverrideProgramDirectory(dir_.path()); }
  ~TerminalInfoTest() override { platform::OverrideProgramDirectory(""); }

  std::string DebugLog() {
    std::string all;
    std::error_code ec;
    // With the error code argument a missing Log folder gives an empty loop instead of an
    // exception, so the result is simply empty.
    for (const auto& f : fs::directory_iterator(dir_ / "Log", ec)) {
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test on the file name.
      if (f.path().filename().string().rfind("DEBUG", 0) == 0) all += ReadFile(f.path().string());
    }
    // The log is written in GBK while the literals in these tests are UTF-8, so a search would
    // miss the Chinese text without this conversion.
    return platform::GbkToUtf8(all);
  }

  std::string Script(const std::string& name, const std::string& body) {
    std::string path = dir_ / name;
    // The temporary stream closes at the end of this statement. The script is then complete before
    // it is made executable, and no open write handle keeps it from being run.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }

  testing_support::TempDir dir_;
};

// ---- MAC choice ----

TEST_F(TerminalInfoTest, MacChoice) {
  // The three six-byte addresses rise by their first byte, 00, 5C, AA. The USB one is the
  // greatest, so a choice by value alone would fail the case where PCI has to win.
  const std::vector<uint8_t> kPciLow = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  const std::vector<uint8_t> kPciHigh = {0x5C, 0x11, 0x22, 0x33, 0x44, 0x55};
  const std::vector<uint8_t> kUsb = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  const std::vector<uint8_t> kLong = {1, 2, 3, 4, 5, 6, 7, 8};
  using Adapters = std::vector<platform::NetworkAdapter>;
  const struct {
    const char* what;
    std::optional<Adapters> adapters;
    // Instance ids by adapter name, whose prefix decides the group: PCI, then USB, then WLAN. With
    // a single Ethernet adapter no id is needed. The overlong id below has 250 characters, 4 for
    // the prefix and 246 of filler, and its adapter isn't chosen although it starts with PCI.
    std::map<std::string, std::string> ids;
    // The size told to the function, not that of the real buffer. Eight bytes print as 16 digits
    // and 7 colons, 23 characters, so with the terminator they just fit in 24 and are refused at
    // 20.
    size_t capacity;
    int result;
    const char* mac;
  } cases[] = {
      {"one Ethernet adapter, whatever its bus",
       Adapters{Adapter("a", kEth, kPciLow)},
       {},
       64,
       1,
       "00:11:22:33:44:55"},
      {"one wireless adapter", Adapters{Adapter("w", kWifi, kPciLow)}, {{"w", "PCI\\1"}}, 64, -1, ""},
      {"no adapters", Adapters{}, {}, 64, -1, ""},
      {"adapter list unreadable", std::nullopt, {}, 64, -1, ""},
      {"PCI before a greater USB",
       Adapters{Adapter("u", kEth, kUsb), Adapter("p", kEth, kPciLow)},
       {{"u", "USB\\1-2:1.0"}, {"p", "PCI\\0000:00:1f.6"}},
       64,
       1,
       "00:11:22:33:44:55"},
      {"greatest of two PCI",
       Adapters{Adapter("p1", kEth, kPciLow), Adapter("p2", kEth, kPciHigh)},
       {{"p1", "PCI\\a"}, {"p2", "PCI\\b"}},
       64,
       1,
       "5C:11:22:33:44:55"},
      {"a PCI wireless adapter does not count, the USB one does",
       Adapters{Adapter("w", kWifi, kPciHigh), Adapter("u", kEth, kUsb)},
       {{"w", "PCI\\a"}, {"u", "USB\\b"}},
       64,
       1,
       "AA:BB:CC:DD:EE:FF"},
      {"WLAN comes last",
       Adapters{Adapter("v", kEth, kPciLow), Adapter("l", kEth, kPciHigh)},
       {{"l", "WLAN\\x"}},
       64,
       1,
       "5C:11:22:33:44:55"},
      {"none PCI, USB or WLAN (case counts)",
       Adapters{Adapter("v", kEth, kPciLow), Adapter("r", kEth, kPciHigh), Adapter("q", kEth, kUsb)},
       {{"r", "ROOT\\NET\\0000"}, {"q", "pci\\lower"}},
       64,
       -1,
       ""},
      {"instance id too long",
       Adapters{Adapter("p", kEth, kPciLow), Adapter("v", kEth, kUsb)},
       {{"p", "PCI\\" + std::string(246, 'x')}},
       64,
       -1,
       ""},
      {"eight-byte address", Adapters{Adapter("a", kEth, kLong)}, {}, 24, 1, "01:02:03:04:05:06:07:08"},
      {"eight-byte address into start-up's 20 bytes", Adapters{Adapter("a", kEth, kLong)}, {}, 20, -1, ""},
  };
  for (const auto& c : cases) {
    FakeFacts facts;
    facts.adapters = c.adapters;
    facts.instanceIds = c.ids;
    char out[64];
    // Failure cases compare the buffer with empty text, so it has to start out zeroed for a call
    // that writes nothing to pass.
    std::memset(out, 0, sizeof out);
    EXPECT_EQ(GetMacAddress(facts, out, c.capacity), c.result) << c.what;
    EXPECT_STREQ(out, c.mac) << c.what;
  }
}

TEST_F(TerminalInfoTest, MacChoiceLogsEachStep) {
  FakeFacts facts;
  // Only two of the three adapters get a PCI id. The log should then report a count of 2 and the
  // greater of their addresses, the one starting with 5C.
  facts.adapters = {Adapter("v", kEth, {1, 2, 3, 4, 5, 6}), Adapter("p1", kEth, {0, 0, 0, 0, 0, 1}),
                    Adapter("p2", kEth, {0x5C, 0, 0, 0, 0, 2})};
  facts.instanceIds = {{"p1", "PCI\\a"}, {"p2", "PCI\\b"}};
  char out[24] = {};
  ASSERT_EQ(GetMacAddress(facts, out, sizeof out), 1);

  std::string log = DebugLog();
  // Each search starts just after the previous hit. That checks the order of the lines and makes
  // the repeated PCI line count three times, once for each adapter. The second size, 1944, is 3
  // times 648.
  size_t at = 0;
  for (const char* line :
       {"默认网卡信息大小[648]", "重新申请网卡信息存储空间[1944]", "网卡数量[3]", "开始查找PCI网卡",
        "开始查找PCI网卡", "开始查找PCI网卡", "PCI网卡，数量[2], MAC[5C:00:00:00:00:02]"}) {
    size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << log;
    at = found + 1;
  }
  // A PCI adapter was found, so the USB pass must not have begun.
  EXPECT_EQ(log.find("开始查找USB网卡"), std::string::npos);
}

// ---- TER900030 ----

TEST_F(TerminalInfoTest, TerminalInfoAnswers) {
  // The terminal id is the MD5 of the host address. When the address can't be read the answer
  // still carries an id, made from empty text.
  const std::string kNoIpId = Md5Hex(std::string());
  const struct {
    const char* what;
    bool hostAddress, mac;
    // Without a value the query fails and CPU is left out with code -92. With an empty value it
    // succeeds, and CPU is present but empty.
    std::optional<std::string> processorId;
    const char* code;
    const char* message;
  } cases[] = {
      {"everything there", true, true, "BFEBFBFF000906EA", "0", "获取终端信息成功"},
      {"no processor object", true, true, "", "0", "获取终端信息成功"},
      {"no host address", false, true, "BFEBFBFF000906EA", "-94", "获取主机ip失败"},
      {"no MAC", true, false, "BFEBFBFF000906EA", "-93", "获取MAC地址失败"},
      {"processor query fails", true, true, std::nullopt, "-92", "获取CPU序列号失败"},
      {"the last failure is answered", false, false, std::nullopt, "-92", "获取CPU序列号失败"},
  };
  for (const auto& c : cases) {
    FakeFacts facts;
    if (!c.hostAddress) facts.hostAddress.reset();
    // The list stays readable and merely has no adapters, which is enough for the MAC lookup to
    // fail.
    if (!c.mac) facts.adapters->clear();
    facts.processorId = c.processorId;
    // A new state for each case. A shared one would keep the id from the first case and hide the
    // later failures.
    ProcessorIdState processorId;
    // Starts with a code and message already set, to show that both are overwritten on success as
    // well as on failure.
    JsonValue request = Request(R"({"InvokeMethod":"TER900030","ReturnCode":"-99","ReturnMessage":"x"})");
    GetTerminalInfo(request, facts, processorId);

    // A failed step doesn't stop the ones after it; each failure replaces the code. With all three
    // failing, -94 and -93 give way to -92 from the processor query, which comes last.
    EXPECT_EQ(Text(request, "ReturnCode"), c.code) << c.what;
    EXPECT_EQ(Text(request, "ReturnMessage"), c.message) << c.what;
    EXPECT_EQ(Has(request, "IP"), c.hostAddress) << c.what;
    if (c.hostAddress) {
      EXPECT_EQ(Text(request, "IP"), "10.1.2.3");
    }
    EXPECT_EQ(Has(request, "MAC"), c.mac) << c.what;
    if (c.mac) {
      EXPECT_EQ(Text(request, "MAC"), "00:1A:2B:3C:4D:5E");
    }
    EXPECT_EQ(Has(request, "CPU"), c.processorId.has_value()) << c.what;
    if (c.processorId) {
      EXPECT_EQ(Text(request, "CPU"), *c.processorId);
    }
    EXPECT_EQ(Text(request, "RespondTerminalID"), c.hostAddress ? Md5Hex("10.1.2.3") : kNoIpId) << c.what;
    EXPECT_TRUE(request.get("RespondTerminalID").isString());
  }
  EXPECT_EQ(kNoIpId, "D41D8CD98F00B204E9800998ECF8427E");
}

TEST_F(TerminalInfoTest, ProcessorIdIsQueriedUntilObtainedThenKept) {
  FakeFacts facts;
  facts.processorId.reset();
  // Shared by the three calls below, since what it remembers between them is the subject of the
  // test.
  ProcessorIdState state;
  JsonValue first = Request(R"({"InvokeMethod":"TER900030"})");
  GetTerminalInfo(first, facts, state);
  EXPECT_EQ(Text(first, "ReturnCode"), "-92");

  facts.processorId = std::string(70, 'A');  // longer than an id is ever kept
  JsonValue second = Request(R"({"InvokeMethod":"TER900030"})");
  GetTerminalInfo(second, facts, state);
  // Of the 70 characters 63 are kept.
  EXPECT_EQ(Text(second, "CPU"), std::string(63, 'A'));

  facts.processorId = "CHANGED";
  JsonValue third = Request(R"({"InvokeMethod":"TER900030"})");
  GetTerminalInfo(third, facts, state);
  EXPECT_EQ(Text(third, "CPU"), std::string(63, 'A'));
  // One query failed and one succeeded. The third call was answered from the state, which is why
  // it doesn't see CHANGED. A failure isn't remembered, or the second call would have had no id.
  EXPECT_EQ(facts.processorQueries.load(), 2);
}

TEST_F(TerminalInfoTest, ConcurrentCallsQueryTheProcessorOnce) {
  FakeFacts facts;
  ProcessorIdState state;
  std::vector<std::thread> workers;
  // Sized before any thread starts, so the elements don't move and each worker writes only its
  // own.
  std::vector<std::string> answers(6);
  for (size_t i = 0; i < answers.size(); ++i) {
    // The index is captured by value because the loop changes it while the workers run.
    workers.emplace_back([&, i] {
      JsonValue request = Request(R"({"InvokeMethod":"TER900030"})");
      GetTerminalInfo(request, facts, state);
      answers[i] = Text(request, "CPU");
    });
  }
  for (auto& w : workers) w.join();
  // Callers that arrive during the first query have to wait for its result. Without that, the
  // sleep in the fake would let several of them see an unset id and query again.
  EXPECT_EQ(facts.processorQueries.load(), 1);
  for (const auto& a : answers) EXPECT_EQ(a, "BFEBFBFF000906EA");
}

// ---- TER900040 ----

TEST_F(TerminalInfoTest, OsInfoAnswers) {
  const struct {
    std::string osName;
    int bits;
    const char* expectedName;
    int expectedBits;
  } cases[] = {
      {"Debian GNU/Linux 12 (bookworm)", 64, "Debian GNU/Linux 12 (bookworm)", 64},
      {"统信 UOS 20", 32, "统信 UOS 20", 32},
      {"", 64, "unknown OperatingSystem.", 64},
  };
  for (const auto& c : cases) {
    FakeFacts facts;
    facts.osName = c.osName;
    facts.bits = c.bits;
    JsonValue request = Request(R"({"InvokeMethod":"TER900040","ReturnCode":"-99","ReturnMessage":"x"})");
    GetOsInfo(request, facts);
    EXPECT_EQ(Text(request, "osname"), c.expectedName);
    // The number of bits must be a JSON integer, not text. The test stops here otherwise, before
    // reading it as one.
    ASSERT_EQ(request.get("systemBits").type(), JsonValue::kInt);
    EXPECT_EQ(request.get("systemBits").asInt(), c.expectedBits);
    EXPECT_EQ(Text(request, "ReturnCode"), "0");
    EXPECT_EQ(Text(request, "ReturnMessage"), "获取操作系统的位数成功");
  }
}

// The service's methods report the machine it was built with, not the process's.
TEST_F(TerminalInfoTest, TheServiceReportsTheMachineItIsGiven) {
  // Declared before the service so that it is destroyed after it.
  FakeFacts facts;
  facts.osName = "Fake OS 1";
  facts.bits = 32;
  ServiceAssembly service(facts);
  // Goes through the router with request text, so this also covers the path from the method code
  // to the handler and the facts that handler was given.
  JsonValue os = Request(service.router().HandleRequest(R"({"InvokeMethod":"TER900040"})").c_str());
  EXPECT_EQ(Text(os, "osname"), "Fake OS 1");
  EXPECT_EQ(os.get("systemBits").asInt(), 32);
  JsonValue info = Request(service.router().HandleRequest(R"({"InvokeMethod":"TER900030"})").c_str());
  EXPECT_EQ(Text(info, "IP"), "10.1.2.3");
  EXPECT_EQ(Text(info, "MAC"), "00:1A:2B:3C:4D:5E");
}

TEST(WindowsVersionName, NamesEveryKnownVersion) {
  const struct {
    // Members left out of a row take the struct's defaults. Major and minor aren't always enough:
    // 4.0 is NT, 95 or unknown depending on the third value, and 5.2 needs the flags to tell XP
    // x64, Server 2003 and its R2 apart.
    WindowsVersion v;
    const char* name;
  } cases[] = {
      {{4, 0, 2}, "Microsoft Windows NT 4.0"},
      {{4, 0, 1}, "Microsoft Windows 95"},
      {{4, 0, 0}, "unknown OperatingSystem."},
      {{4, 10, 1}, "Microsoft Windows 98"},
      {{4, 90, 1}, "Microsoft Windows Me"},
      {{5, 0}, "Microsoft Windows 2000"},
      {{5, 1}, "Microsoft Windows XP"},
      {{5, 2, 2, true, true}, "Microsoft Windows XP Professional x64 Edition"},
      {{5, 2, 2, true, false}, "Microsoft Windows Server 2003"},
      {{5, 2, 2, false, true, false}, "Microsoft Windows Server 2003"},
      {{5, 2, 2, false, true, true}, "Microsoft Windows Server 2003 R2"},
      {{6, 0, 2, true}, "Microsoft Windows Vista"},
      {{6, 0, 2, false}, "Microsoft Windows Server 2008"},
      {{6, 1, 2, true}, "Microsoft Windows 7"},
      {{6, 2, 2, true, true}, "Microsoft Windows 10"},
      {{6, 1, 2, false}, "Microsoft Windows Server 2008 R2"},
      {{6, 2, 2, false}, "Microsoft Windows Server 2008 R2"},
      {{6, 3, 2, true}, "unknown OperatingSystem."},
      {{10, 0, 2, true}, "unknown OperatingSystem."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WindowsVersionName(c.v), c.name) << c.v.major << "." << c.v.minor;
  }
}

// ---- CollectTerminalInfo ----

JsonValue Collect(TerminalInfoCollector& collector, const char* injson) {
  JsonValue request = Request(R"({"InvokeMethod":"DEV290010","FunctionCode":"CollectTerminalInfo"})");
  // A null argument leaves the member out altogether, which is how a request without any settings
  // looks.
  if (injson) request.member("RequestInjson").setString(injson);
  // The handler writes its answer into the request, so the same object is returned as the answer.
  collector.Handle(request);
  return request;
}

TEST(CollectTimeout, ReadFromTheRequestsInjson) {
  // The default of 60 covers a missing or unreadable injson, a null, and a zero given as text or
  // as a number. Other text is read by its leading digits, so 12s gives 12, while abc has none and
  // gives 0 rather than the default. A number beyond the int range stops at 2147483647.
  const std::pair<const char*, int> cases[] = {
      {nullptr, 60},
      {"{}", 60},
      {"not json", 60},
      {R"({"RequestTimeOut":null})", 60},
      {R"({"RequestTimeOut":"0"})", 60},
      {R"({"RequestTimeOut":0})", 60},
      {R"({"RequestTimeOut":"5"})", 5},
      {R"({"RequestTimeOut":5})", 5},
      {R"({"RequestTimeOut":"12s"})", 12},
      {R"({"RequestTimeOut":""})", 0},
      {R"({"RequestTimeOut":"abc"})", 0},
      {R"({"RequestTimeOut":"99999999999"})", 2147483647},
  };
  for (const auto& [injson, seconds] : cases) {
    JsonValue request = Request(R"({"InvokeMethod":"DEV290010"})");
    if (injson) request.member("RequestInjson").setString(injson);
    EXPECT_EQ(RequestedCollectTimeout(request), seconds) << (injson ? injson : "missing");
  }
}

TEST(ReportText, ArrivesAsOneUtf8Line) {
  // One byte less than the 102399 that are kept. Adding two letters keeps only the first. Adding a
  // three-byte character would leave one byte of it, so the whole character is dropped.
  const std::string kCap(102398, 'a');
  // Line ends are removed and nothing is put in their place, which is why kwep and OS run
  // together.
  const std::pair<std::string, std::string> cases[] = {
      {"Host Name: kwep\r\nOS Name: Test\r\n", "Host Name: kwepOS Name: Test"},
      {"\xD6\xD0\xCE\xC4\n", "中文"},  // the ANSI code page
      {"统信 UOS\n", "统信 UOS"},      // already UTF-8
      {kCap + "中", kCap},             // a character cut at the end of the buffer
      {kCap + "aa", kCap + "a"},       // nothing past the buffer
  };
  for (const auto& [raw, text] : cases) EXPECT_EQ(ReportTextForAnswer(raw), text) << raw.substr(0, 40);

  platform::ProcessRun run;
  std::string text;
  // A run without output counts as a failed read.
  EXPECT_FALSE(ReadPipeText(run, text));
  // The length is given because the text holds a zero byte: 6 + 1 + 5 = 12. The text read from it
  // ends at that byte.
  run.output = std::string("before\0after", 12);
  EXPECT_TRUE(ReadPipeText(run, text));
  EXPECT_EQ(text, "before");
}

TEST_F(TerminalInfoTest, CollectionRunsOncePerServiceRun) {
  // Ours beside the program, held until the test lets it finish.
  Script("systeminfo", "i=0\nwhile [ ! -e '" + (dir_ / "go") +
                           "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
                           "printf 'Host Name: kwep\\r\\nOS Name: Test OS\\r\\n'");
  // Runs the script by its default name. The script polls 400 times at most, 0.05 seconds apart,
  // so it gives up after about 20 seconds, within both the requested timeout and the wait below,
  // even if the test never releases it.
  TerminalInfoCollector collector;

  JsonValue first = Collect(collector, R"({"RequestTimeOut":"30"})");
  EXPECT_EQ(Text(first, "ReturnCode"), "0");
  // The return message is in the ANSI code page, so the UTF-8 literal has to be converted before
  // comparing.
  EXPECT_EQ(Text(first, "ReturnMessage"), AnsiText("启动终端信息获取进程"));
  EXPECT_EQ(first.get("RespondOutjson").toString(),
            R"({"ErrorCode":0,"ErrorMessage":"start systeminfo process.","ReturnTerminalInfo":""})");

  // The script is still held, so this call must report the running collection instead of starting
  // a second one.
  JsonValue running = Collect(collector, nullptr);
  EXPECT_EQ(Text(running, "ReturnCode"), "-97");
  EXPECT_EQ(Text(running, "ReturnMessage"), AnsiText("获取终端信息失败"));
  EXPECT_EQ(running.get("RespondOutjson").toString(),
            R"({"ErrorCode":-4,"ErrorMessage":"","ReturnTerminalInfo":""})");

  // Creating the file is the signal the script waits for; its content doesn't matter.
  std::ofstream(dir_ / "go") << "";
  ASSERT_TRUE(collector.WaitUntilFinished(30s));
  // Asked twice because fetching the report must not use it up. ErrorCode is the text 0 here,
  // while the start answer above has the number 0.
  for (int call = 0; call < 2; ++call) {
    JsonValue done = Collect(collector, nullptr);
    EXPECT_EQ(Text(done, "ReturnCode"), "0");
    EXPECT_EQ(Text(done, "ReturnMessage"), AnsiText("获取终端信息成功"));
    EXPECT_EQ(
        done.get("RespondOutjson").toString(),
        R"({"ErrorCode":"0","ErrorMessage":"success","ReturnTerminalInfo":"Host Name: kwepOS Name: Test OS"})");
  }

  // A restarted service collects again.
  TerminalInfoCollector restarted;
  EXPECT_EQ(Collect(restarted, nullptr).get("RespondOutjson").get("ErrorMessage").toString(),
            "start systeminfo process.");
  // Lets the second run end before the collector and the folder with the script go away. The
  // release file still exists, so it doesn't have to wait for it.
  ASSERT_TRUE(restarted.WaitUntilFinished(30s));
}

TEST_F(TerminalInfoTest, CollectionOutcomes) {
  const struct {
    const char* what;
    // The scripts are written while the table is built, so they exist before the loop starts. A
    // pipe holds 64 KiB by default on Linux, so the 300000-byte case would hang if the output were
    // read only after the program had ended.
    std::string program;
    const char* injson;
    int errorCode;  // 0: the report was read
    std::string text;
  } cases[] = {
      {"runs too long", Script("slow", "sleep 30"), R"({"RequestTimeOut":"1"})", -3,
       "error! waiting for timeout"},
      {"prints nothing", Script("silent", "exit 0"), nullptr, -2, "error! reading Pipedata failed"},
      {"cannot start", dir_ / "missing", nullptr, -1, ""},
      {"more than a pipe holds", Script("large", "yes 0123456789 | head -c 300000"), nullptr, 0, ""},
  };
  std::string largeText;
  // A printed line is 11 bytes with its end, and 9309 times 11 is exactly 102399. The cut falls on
  // a line end, leaving 93090 digits.
  for (int i = 0; i < 9309; ++i) largeText += "0123456789";  // 102399 bytes less the line ends

  for (const auto& c : cases) {
    TerminalInfoCollector collector(c.program);
    // This call only starts the program; the outcome is read by the calls after the wait. A
    // program that can't be started must also count as finished, or the wait would fail.
    Collect(collector, c.injson);
    ASSERT_TRUE(collector.WaitUntilFinished(30s)) << c.what;
    for (int call = 0; call < 2; ++call) {
      JsonValue answer = Collect(collector, nullptr);
      const JsonValue& out = answer.get("RespondOutjson");
      if (c.errorCode == 0) {
        EXPECT_EQ(Text(answer, "ReturnCode"), "0") << c.what;
        EXPECT_EQ(Text(out, "ErrorCode"), "0") << c.what;
        EXPECT_EQ(Text(out, "ReturnTerminalInfo"), largeText) << c.what;
      } else {
        EXPECT_EQ(Text(answer, "ReturnCode"), "-97") << c.what;
        // Failures carry a numeric ErrorCode, unlike the text 0 of a report that was read, so the
        // type is checked as well as the value.
        EXPECT_EQ(out.get("ErrorCode").type(), JsonValue::kInt) << c.what;
        EXPECT_EQ(out.get("ErrorCode").asInt(), c.errorCode) << c.what;
        EXPECT_EQ(Text(out, "ErrorMessage"), c.text) << c.what;
        EXPECT_EQ(Text(out, "ReturnTerminalInfo"), "") << c.what;
      }
    }
  }
}

}  // namespace
