#include "perisvc/config/device_config.h"

#include <tinyxml.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "perisvc/core/locks.h"
#include "perisvc/core/service_log.h"
#include "platform/clock.h"
#include "platform/file_system.h"

namespace {

using Attrs = std::vector<std::pair<const char*, const char*>>;

Attrs GroupA(const char* name = "0", const char* def = "True") {
  return {{"Name", name}, {"Library", "COMM"}, {"Model", "COMM"}, {"Default", def}};
}

Attrs GroupS(const char* port = "0") {
  return {{"Port", port},  {"ExtPort", ""},   {"BaudRate", "9600"}, {"TimeOut", "30"},
          {"Parity", "0"}, {"ByteSize", "8"}, {"StopBits", "0"}};
}

Attrs Join(std::initializer_list<Attrs> parts) {
  Attrs all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct DefaultElement {
  const char* name;
  int blanks;
  Attrs attrs;
};

std::vector<DefaultElement> DefaultElements() {
  const Attrs ip = {{"RequestIP", "127.0.0.1"}};
  const Attrs winPort = {{"RequestIP", "127.0.0.1"}, {"sWinPort", "0"}};
  const Attrs machine = {{"RequestIP", "127.0.0.1"}, {"MachineIP", "127.0.0.1"}};
  const Attrs printer = Join({GroupA("0", "true"), {{"XOffset", "0"}, {"YOffset", "0"}}, GroupS("LPT1")});
  return {
      {"HUB", 1, {{"Port", "127.0.0.1:8090"}, {"Secure", "0"}}},
      {"DEV", 3, GroupA()},
      {"ICC", 3, Join({GroupA(), GroupS()})},
      {"MSG", 3, Join({GroupA(), GroupS()})},
      {"PIN", 3, Join({GroupA("0", "true"), GroupS(), {{"type", "PIN200100"}}})},
      {"MPN", 3, Join({GroupA(), GroupS()})},
      {"IDD", 3, Join({GroupA(), GroupS(), ip})},
      {"SCA", 3, Join({GroupA(), GroupS(), ip})},
      {"FNG", 3, Join({GroupA("0", "true"), GroupS("1"), ip})},
      {"PRT", 3, printer},
      {"LPR", 3, printer},
      {"SIG", 3, Join({GroupA(), GroupS()})},
      {"ELT", 3, Join({GroupA(), GroupS()})},
      {"CAM", 3, Join({GroupA(), GroupS()})},
      {"RSV1", 2, Join({GroupA(), GroupS()})},
      {"RSV2", 2, Join({GroupA(), GroupS()})},
      {"PDA", 2, Join({GroupA(), GroupS(), ip})},
      {"BPT", 2, Join({GroupA(), GroupS(), ip})},
      {"BSD", 2, Join({GroupA(), GroupS(), ip})},
      {"SCD", 2, Join({GroupA("YHUA"), GroupS()})},
      {"IQS", 2, Join({GroupA("ZNPH"), GroupS(), winPort})},
      {"HWA", 2, Join({GroupA("STAR"), GroupS(), winPort})},
      {"TWA", 2, Join({GroupA("TWA"), GroupS(), winPort})},
      {"OBU", 3, Join({GroupA(), GroupS()})},
      {"SMB", 3, Join({GroupA(), GroupS()})},
      {"DCJ", 2, Join({GroupA(), GroupS(), machine})},
      {"QFJ", 2, Join({GroupA(), GroupS(), machine})},
      {"MBR", 2, Join({GroupA(), GroupS(), ip})},
      {"CNA", 2, Join({GroupA(), GroupS(), ip})},
  };
}

constexpr const char* kLineEnd = "\r\n";

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string TrimRight(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

std::string Attr(const TiXmlElement* e, const char* name) {
  const char* v = e->Attribute(name);
  return v ? v : "";
}

bool IsPlainName(const std::string& s, size_t minLen, size_t maxLen) {
  if (s.size() < minLen || s.size() > maxLen) return false;
  for (unsigned char c : s) {
    if (!std::isalnum(c) || c >= 0x80) return false;
  }
  return true;
}

// device.ini loaded into memory; remembers whether it began with a byte-order mark.
class DeviceIni {
 public:
  bool Load() {
    std::string text;
    if (!platform::ReadWholeFile(DeviceIniPath(), text)) return false;
    bom_ = text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0;
    doc_.Parse(text.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
    return !doc_.Error() && doc_.RootElement() != nullptr;
  }

  TiXmlElement* Find(const std::string& name) { return doc_.RootElement()->FirstChildElement(name.c_str()); }

  TiXmlElement* Append(const std::string& name) {
    return doc_.RootElement()->LinkEndChild(new TiXmlElement(name.c_str()))->ToElement();
  }

  TiXmlElement* Root() { return doc_.RootElement(); }

  // Written beside the file and renamed over it, so a failed write never
  // leaves a truncated device.ini and a link planted beside it is never followed.
  bool Save() {
    std::string text = bom_ ? "\xEF\xBB\xBF" : "";
    {
// TinyXML's inline setters trip GCC 12's uninitialised-use analysis on the printer's own strings.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
      TiXmlPrinter printer;
      printer.SetIndent("    ");
      printer.SetLineBreak(kLineEnd);
#pragma GCC diagnostic pop
      doc_.Accept(&printer);
      text.append(printer.CStr(), printer.Size());
    }
    return platform::ReplaceFileContents(DeviceIniPath(), text.data(), text.size());
  }

 private:
  TiXmlDocument doc_;
  bool bom_ = false;
};

// Log lines of the two readers differ slightly.
struct ReaderTexts {
  const char* start;
  const char* lockFail;
  const char* lockOk;
  const char* loadFail;
  const char* freed;
  bool forCall;
};

constexpr ReaderTexts kConfigReader{
    "Thread ID:[%d] start read device.ini [%s]", "Thread ID:[%d] get lock fail! [%d]",
    "Thread ID:[%d] get lock success! [%d]",     "Thread ID:[%d] load XML fail and free lock [%d]",
    "Thread ID:[%d] free lock success [%d]",     false};
constexpr ReaderTexts kCallReader{nullptr,
                                  "Thread ID:[%d] get device.ini's lock fail![%d]",
                                  "Thread ID:[%d] get device.ini's lock success![%d]",
                                  "Thread ID:[%d] load xml fail and free lock [%d]",
                                  "Thread ID:[%d] free lock success! [%d]",
                                  true};

std::unique_ptr<CDeviceConfig> RecordFromElement(const TiXmlElement* e, const std::string& type) {
  std::string name = TrimRight(Attr(e, "Name"));
  std::string library = TrimRight(Attr(e, "Library"));
  if (name.empty() || library.empty()) return nullptr;
  auto r = std::make_unique<CDeviceConfig>(name);
  r->Library = library;
  const char* def = e->Attribute("Default");
  r->Default = def && strcasecmp(def, "true") == 0;
  if (std::string v = Attr(e, "Model"); !v.empty()) r->Model = v;
  std::string port = Attr(e, "Port");
  if (IsPrinterType(type)) {
    if (!port.empty()) r->PortText = port;
    if (std::string v = Attr(e, "XOffset"); !v.empty()) r->XOffset = DecimalPrefix(v);
    if (std::string v = Attr(e, "YOffset"); !v.empty()) r->YOffset = DecimalPrefix(v);
  } else if (!port.empty()) {
    r->Port = DecimalPrefix(port);
  }
  auto text = [&](const char* attr, std::string& field) {
    if (std::string v = Attr(e, attr); !v.empty()) field = v;
  };
  auto number = [&](const char* attr, int& field) {
    if (std::string v = Attr(e, attr); !v.empty()) field = DecimalPrefix(v);
  };
  text("type", r->type);
  text("ExtPort", r->ExtPort);
  number("BaudRate", r->BaudRate);
  number("TimeOut", r->TimeOut);
  text("RequestIP", r->RequestIP);
  text("MachineIP", r->MachineIP);
  number("Parity", r->Parity);
  number("ByteSize", r->ByteSize);
  number("StopBits", r->StopBits);
  text("sWinPort", r->sWinPort);
  r->DevMode = Attr(e, "DevMode");
  return r;
}

// A device type without element gets one with default values.
std::unique_ptr<CDeviceConfig> AppendDefaultElement(DeviceIni& ini, const std::string& type, bool forCall) {
  auto r = std::make_unique<CDeviceConfig>(type);
  TiXmlElement* e = ini.Append(type);
  std::string name = "0";
  if (type == "SCD")
    name = "YHUA";
  else if (type == "IQS")
    name = "ZNPH";
  else if (type == "HWA")
    name = "STAR";
  else if (forCall && type == "TWA")
    name = "TWA";
  else if (forCall && type == "CNA")
    name = "CNA";
  r->Name = name;
  r->Library = "COMM";
  r->Model = "COMM";
  r->Default = true;
  r->Port = 0;
  r->ExtPort.clear();
  r->BaudRate = 9600;
  r->sWinPort = "0";
  r->TimeOut = 30;
  r->Parity = 0;
  r->ByteSize = 8;
  r->StopBits = 0;
  r->RequestIP = "127.0.0.1";
  e->SetAttribute("Name", name.c_str());
  e->SetAttribute("Library", "COMM");
  e->SetAttribute("Model", "COMM");
  e->SetAttribute("Default", "True");
  e->SetAttribute("Port", "0");
  e->SetAttribute("ExtPort", "");
  e->SetAttribute("BaudRate", "9600");
  e->SetAttribute("sWinPort", "0");
  e->SetAttribute("TimeOut", "30");
  e->SetAttribute("Parity", "0");
  e->SetAttribute("ByteSize", "8");
  e->SetAttribute("StopBits", "0");
  e->SetAttribute("RequestIP", "127.0.0.1");
  if (IsPrinterType(type)) {
    e->SetAttribute("XOffset", "0");
    e->SetAttribute("YOffset", "0");
  }
  if (StartsWith(type, "DCJ") || StartsWith(type, "QFJ")) {
    e->SetAttribute("MachineIP", "127.0.0.1");
    r->MachineIP = "127.0.0.1";
  }
  if (StartsWith(type, "PIN")) {
    e->SetAttribute("type", "PIN200100");
    r->type = "PIN200100";
  }
  if (!forCall) e->SetAttribute("DevMode", "0");
  r->DevMode = "0";
  ini.Save();
  return r;
}

std::unique_ptr<CDeviceConfig> ReadElement(const std::string& type, const ReaderTexts& texts) {
  const int tid = platform::CurrentThreadId();
  if (texts.start) WriteLog('T', texts.start, tid, DeviceIniPath().c_str());
  if (!IsPlainDeviceType(type)) return nullptr;
  Mutex& lock = ConfigLock();
  if (lock.LockInfinite() != 0) {
    WriteLog('T', texts.lockFail, tid, __LINE__);
    return nullptr;
  }
  WriteLog('T', texts.lockOk, tid, __LINE__);
  DeviceIni ini;
  if (!ini.Load()) {
    lock.Unlock();
    WriteLog('T', texts.loadFail, tid, __LINE__);
    return nullptr;
  }
  if (TiXmlElement* e = ini.Find(type)) {
    lock.Unlock();
    WriteLog('T', texts.freed, tid, __LINE__);
    return RecordFromElement(e, type);
  }
  auto r = AppendDefaultElement(ini, type, texts.forCall);
  lock.Unlock();
  WriteLog('T', texts.freed, tid, __LINE__);
  return r;
}

}  // namespace

HubSettings& ServiceHubSettings() {
  static HubSettings settings;
  return settings;
}

std::string DeviceIniPath() { return GetModuleDir() + "/" + kDeviceIniName; }

int DecimalPrefix(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long v = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    v = v * 10 + (text[i] - '0');
    if (v > static_cast<long long>(INT_MAX) + 1) break;
  }
  if (negative) v = -v;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

bool IsPrinterType(const std::string& type) { return StartsWith(type, "PRT") || StartsWith(type, "LPR"); }

bool IsPlainDeviceType(const std::string& type) {
  return IsPlainName(type, 3, 4) && std::isalpha(static_cast<unsigned char>(type[0]));
}

bool IsPlainBrandCode(const std::string& brand) { return IsPlainName(brand, 1, 16); }

std::string DefaultDeviceConfigText() {
  std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";
  text += kLineEnd;
  text += "<Root>";
  text += kLineEnd;
  for (const auto& e : DefaultElements()) {
    text += "    <";
    text += e.name;
    text.append(static_cast<size_t>(e.blanks), ' ');
    bool first = true;
    for (const auto& [name, value] : e.attrs) {
      if (!first) text += ' ';
      first = false;
      text += name;
      text += "=\"";
      text += value;
      text += '"';
    }
    text += " />";
    text += kLineEnd;
  }
  text += "</Root>";
  text += kLineEnd;
  return text;
}

void WriteDefaultDeviceConfig() {
  const int tid = platform::CurrentThreadId();
  Mutex& lock = ConfigLock();
  bool locked = lock.LockInfinite() == 0;
  if (!locked) WriteLog('T', "Thread ID:[%d] get lock fail! [%d]", tid, __LINE__);
  WriteLog('T', "Thread ID:[%d] get lock success! [%d]", tid, __LINE__);
  std::string path = DeviceIniPath();
  // An existing file, even a broken one, is never overwritten.
  if (FILE* f = std::fopen(path.c_str(), "r+b")) {
    std::fclose(f);
  } else if (FILE* out = std::fopen(path.c_str(), "ab")) {
    std::string text = DefaultDeviceConfigText();
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
  }
  if (locked) lock.Unlock();
  WriteLog('T', "Thread ID:[%d] free lock success! [%d]", tid, __LINE__);
}

std::optional<std::string> ReadHubSettings(const char* element) {
  DeviceIni ini;
  if (!std::filesystem::exists(DeviceIniPath())) {
    WriteDefaultDeviceConfig();
    return std::nullopt;
  }
  if (!ini.Load()) return std::nullopt;
  TiXmlElement* e = ini.Find(element);
  if (!e) return std::nullopt;
  HubSettings& hub = ServiceHubSettings();
  const char* secure = e->Attribute("Secure");
  hub.responseLogSwitch = secure ? secure[0] : '0';
  if (const char* origins = e->Attribute("AllowOrigin")) hub.allowOrigin = origins;
  if (const char* cap = e->Attribute("MaxConnections")) {
    const int value = DecimalPrefix(cap);
    hub.maxConnections = value > 0 ? value : kDefaultMaxConnections;
  }
  const char* port = e->Attribute("Port");
  if (!port) return std::nullopt;
  // The listen-port text holds at most 15 characters.
  hub.listenPort = std::string(port).substr(0, 15);
  return hub.listenPort;
}

std::unique_ptr<CDeviceConfig> ReadDeviceConfig(const std::string& type) {
  return ReadElement(type, kConfigReader);
}

std::unique_ptr<CDeviceConfig> ReadDeviceConfigForCall(const std::string& type) {
  return ReadElement(type, kCallReader);
}

bool WriteDeviceConfig(const CDeviceConfig& r, const std::string& type) {
  if (!IsPlainDeviceType(type)) return false;
  DeviceIni ini;
  if (!ini.Load()) return false;
  const std::string port = IsPrinterType(type) ? r.PortText : std::to_string(r.Port);
  TiXmlElement* e = ini.Find(type);
  if (e) {
    const std::pair<const char*, std::string> values[] = {
        {"Name", r.Name},
        {"Library", r.Library},
        {"Model", r.Model},
        {"Port", port},
        {"XOffset", std::to_string(r.XOffset)},
        {"YOffset", std::to_string(r.YOffset)},
        {"ExtPort", r.ExtPort},
        {"BaudRate", std::to_string(r.BaudRate)},
        {"TimeOut", std::to_string(r.TimeOut)},
        {"type", r.type},
        {"RequestIP", r.RequestIP},
        {"MachineIP", r.MachineIP},
        {"sWinPort", r.sWinPort},
        {"DevMode", r.DevMode},
    };
    bool hadMachineIP = false;
    for (TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
      if (std::strcmp(a->Name(), "MachineIP") == 0) hadMachineIP = true;
      for (const auto& [name, value] : values) {
        if (std::strcmp(a->Name(), name) == 0) a->SetValue(value.c_str());
      }
    }
    // An older file's note counter or sorter gets its machine address where
    // its line speed stood.
    if ((StartsWith(type, "DCJ") || StartsWith(type, "QFJ")) && !hadMachineIP) {
      for (TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
        if (std::strcmp(a->Name(), "BaudRate") == 0) {
          a->SetName("MachineIP");
          a->SetValue(r.MachineIP.c_str());
          break;
        }
      }
    }
  } else {
    e = ini.Append(type);
    e->SetAttribute("Name", r.Name.c_str());
    e->SetAttribute("Library", r.Library.c_str());
    e->SetAttribute("Model", r.Model.c_str());
    e->SetAttribute("Default", "True");
    if (IsPrinterType(type)) {
      e->SetAttribute("XOffset", std::to_string(r.XOffset).c_str());
      e->SetAttribute("YOffset", std::to_string(r.YOffset).c_str());
    }
    if (StartsWith(type, "PIN")) e->SetAttribute("type", r.type.c_str());
    e->SetAttribute("RequestIP", r.RequestIP.c_str());
    e->SetAttribute("MachineIP", r.MachineIP.c_str());
    e->SetAttribute("Port", port.c_str());
    e->SetAttribute("ExtPort", r.ExtPort.c_str());
    e->SetAttribute("BaudRate", std::to_string(r.BaudRate).c_str());
    e->SetAttribute("TimeOut", std::to_string(r.TimeOut).c_str());
    e->SetAttribute("Parity", "0");
    e->SetAttribute("ByteSize", "8");
    e->SetAttribute("StopBits", "0");
    e->SetAttribute("sWinPort", "0");
  }
  return ini.Save();
}

bool SetDeviceAttribute(const std::string& element, const std::string& attribute, const std::string& value) {
  const int tid = platform::CurrentThreadId();
  Mutex& lock = ConfigLock();
  if (lock.LockInfinite() != 0) {
    WriteLog('T', "线程[%d]在执行外设指令时获取配置文件互斥锁失败，[%d]", tid, __LINE__);
    return false;
  }
  WriteLog('T', "线程[%d]在执行外设指令时获取配置文件互斥锁成功，[%d]", tid, __LINE__);
  DeviceIni ini;
  if (!ini.Load()) {
    lock.Unlock();
    WriteLog('T', "线程[%d]加载配置文件失败，释放配置文件互斥锁成功，[%d]", tid, __LINE__);
    return false;
  }
  TiXmlElement* e = IsPlainDeviceType(element) ? ini.Find(element) : nullptr;
  if (!e) {
    lock.Unlock();
    return false;
  }
  e->SetAttribute(attribute.c_str(), value.c_str());
  bool saved = ini.Save();
  lock.Unlock();
  WriteLog('T', "线程[%d]在执行外设指令时释放配置文件互斥锁成功, [%d]", tid, __LINE__);
  return saved;
}
