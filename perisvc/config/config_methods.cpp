/*
 * Answers configuration requests in place: each handler reads its members from the JSON request
 * and writes the results and a return code into the same object. Single devices are read and
 * written through CDeviceConfig, the terminal mode goes attribute by attribute, and the full
 * listing parses the XML file directly. HandleWriteDeviceConfigLocked wraps the plain write in the
 * configuration lock, which the full listing also holds while it reads.
 */
#include "perisvc/config/config_methods.h"

#include <tinyxml.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "perisvc/config/config_results.h"
#include "perisvc/config/device_config.h"
#include "perisvc/core/json_value.h"
#include "perisvc/core/locks.h"
#include "perisvc/core/request_members.h"
#include "perisvc/core/service_log.h"
#include "perisvc/core/text_codec.h"
#include "platform/clock.h"

namespace {

// Lets the serializer do the quoting and escaping: the text becomes the one element of an array,
// and the outer brackets are cut off. ["a"] has 5 characters; taking 3 from position 1 leaves "a"
// with its quotes.
void AppendJsonString(std::string& out, const std::string& text) {
  JsonValue v;
  v.assignString(text);
  JsonValue holder;
  holder.createArray();
  holder.append(v);
  std::string s = holder.serialize();  // ["..."]
  out.append(s, 1, s.size() - 2);
}

}  // namespace

void HandleReadDeviceConfig(JsonValue& request) {
  const std::string type = RequestText(request, "RequestType");
  const std::string devMode = RequestText(request, "RequestDevMode");
  if (!devMode.empty()) SetText(request, "RequestDevMode", devMode);
  std::unique_ptr<CDeviceConfig> r = ReadDeviceConfig(type);
  if (!r) {
    SetReturn(request, kConfigUnreadableCode, kConfigUnreadableText);
  } else {
    SetText(request, "RequestBrand", r->Name);
    SetText(request, "RequestLibrary", r->Library);
    SetText(request, "RequestModel", r->Model);
    request.member("RequestPort").setInt(r->Port);
    SetText(request, "RequestExtPort", r->ExtPort);
    request.member("RequestBaudRate").setInt(r->BaudRate);
    request.member("RequestTimeOut").setInt(r->TimeOut);
    SetText(request, "RequestIP", r->RequestIP);
    // Has to follow the setInt above: for these two types the port text replaces the number under
    // the same key.
    if (type == "PRT" || type == "LPR") SetText(request, "RequestPort", r->PortText);
    if (type == "DCJ" || type == "QFJ") SetText(request, "MachineIP", r->MachineIP);
    if (type == "PIN") SetText(request, "RequestPinType", r->type);
    SetText(request, "RequestWinPort", r->sWinPort);
    SetText(request, "RequestDevMode", r->DevMode);
    SetReturn(request, "0", "获取外设配置成功");
  }
  WriteLog('T', "结束获取外设配置 ");
}

// A read, change and write back of the whole record: the stored configuration is loaded, the
// members the request fills replace its fields, and the result is saved. This body takes no lock,
// so calls that may overlap belong in HandleWriteDeviceConfigLocked.
void HandleWriteDeviceConfig(JsonValue& request) {
  WriteLog('T', "开始外设配置 ");
  const std::string type = RequestText(request, "RequestType");
  // An empty brand is let through, because the stored name is then kept.
  const std::string brand = RequestText(request, "RequestBrand");
  // Type and brand become an element name and, later, folder and library
  // names: anything but a plain name is a configuration error.
  if (!IsPlainDeviceType(type) || (!brand.empty() && !IsPlainBrandCode(brand))) {
    SetReturn(request, kConfigRefusedCode, kConfigRefusedText);
    WriteLog('T', "结束外设配置 ");
    return;
  }
  std::unique_ptr<CDeviceConfig> r = ReadDeviceConfig(type);
  if (r) {
    // An empty member leaves the stored value as it is, so a request may name just the fields it
    // changes, but cannot blank one.
    auto take = [&](const char* key, std::string& field) {
      if (std::string v = RequestText(request, key); !v.empty()) field = v;
    };
    auto takeNumber = [&](const char* key, int& field) {
      if (std::string v = RequestText(request, key); !v.empty()) field = DecimalPrefix(v);
    };
    take("RequestBrand", r->Name);
    take("RequestLibrary", r->Library);
    take("RequestModel", r->Model);
    // Printers keep a port text; every other type keeps its port number.
    if (IsPrinterType(type))
      take("RequestPort", r->PortText);
    else
      takeNumber("RequestPort", r->Port);
    take("RequestExtPort", r->ExtPort);
    takeNumber("RequestBaudRate", r->BaudRate);
    takeNumber("RequestTimeOut", r->TimeOut);
    take("RequestPinType", r->type);
    take("RequestIP", r->RequestIP);
    take("MachineIP", r->MachineIP);
    take("RequestWinPort", r->sWinPort);
    take("RequestDevMode", r->DevMode);
    if (WriteDeviceConfig(*r, type))
      SetReturn(request, "0", "外设配置成功");
    else
      SetReturn(request, kConfigRefusedCode, kConfigRefusedText);
  }
  WriteLog('T', "结束外设配置 ");
}

void HandleWriteDeviceConfigLocked(JsonValue& request) {
  const int tid = platform::CurrentThreadId();
  Mutex& lock = ConfigLock();
  // Non-zero means the lock is not held, so neither the write nor Unlock may follow.
  if (lock.LockInfinite() != 0) {
    WriteLog('T', "Thread ID:[%d] get lock fail! [%d]", tid, 4231);
    return;
  }
  WriteLog('T', "Thread ID:[%d] get lock success! [%d]", tid, 4235);
  HandleWriteDeviceConfig(request);
  lock.Unlock();
  WriteLog('T', "Thread ID: [%d] free lock success!", tid);
}

void HandleSetTerminalMode(JsonValue& request) {
  // A copy: setting members below may move the request's members.
  const JsonValue data = request.get("RequestData");
  size_t count = (data.isArray() || data.isObject()) ? data.size() : 1;
  bool allSet = true, someSet = false;
  std::string failures;
  for (size_t i = 0; i < count; ++i) {
    const JsonValue& entry = data.at(static_cast<int>(i));
    std::string devType = entry.get("DevType").toString();
    std::string devMode = entry.get("DevMode").toString();
    // Both members are overwritten for each entry, so after the loop they hold the values of the
    // last one.
    SetText(request, "RequestType", devType);
    SetText(request, "RequestDevMode", devMode);
    // A failed entry does not stop the loop; it is added to the text of failures, for instance
    // [PIN->DevMode="1"], and the next one is tried.
    if (SetDeviceAttribute(devType, "DevMode", devMode)) {
      someSet = true;
    } else {
      allSet = false;
      WriteLog('T', "配置节点[%s]的属性[DevMode=\"%s\"]失败", devType.c_str(), devMode.c_str());
      failures += "[" + devType + "->DevMode=\"" + devMode + "\"]";
    }
  }
  // With two entries, one failure leaves allSet false and someSet true, which gives 99 and names
  // the failed entry; two failures give 90.
  if (allSet) {
    SetReturn(request, "0", AnsiText("配置终端模式成功"));
  } else if (someSet) {
    SetReturn(request, "99", AnsiText("部分成功，配置" + failures + "失败"));
  } else {
    SetReturn(request, "90", AnsiText("外设配置失败"));
  }
}

void HandleReadAllDeviceConfig(JsonValue& request) {
  const int tid = platform::CurrentThreadId();
  const std::string path = DeviceIniPath();
  WriteLog('T', "线程[%d]准备读取本地外设配置文件[%s]", tid, path.c_str());
  // Locked and released by hand, so each return after this point needs its own Unlock, as the
  // failed load below has.
  Mutex& lock = ConfigLock();
  if (lock.LockInfinite() != 0) {
    WriteLog('T', "线程[%d]获取互斥锁失败 [%d]", tid, __LINE__);
    return;
  }
  WriteLog('T', "线程[%d]获取互斥锁成功 [%d]", tid, __LINE__);
  TiXmlDocument doc;
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  // The comma operator parses first and then yields doc.Error(). A file that did not open ends the
  // test before the parse.
  if (!in || (doc.Parse(ss.str().c_str(), nullptr, TIXML_ENCODING_UNKNOWN), doc.Error()) ||
      !doc.RootElement()) {
    lock.Unlock();
    WriteLog('T', "线程[%d]释放互斥锁成功 加载XML文档失败 [%d]", tid, __LINE__);
    return;
  }
  std::string list = "[";
  bool first = true;
  for (const TiXmlElement* e = doc.RootElement()->FirstChildElement(); e; e = e->NextSiblingElement()) {
    const char* name = e->Attribute("Name");
    // An element whose Name is missing, empty or "0" is left out of the list.
    if (!name || !*name || std::string(name) == "0") continue;
    // The comma goes before every object but the first, giving [{...},{...}], or [] when no
    // element qualifies.
    list += first ? "{" : ",{";
    first = false;
    bool firstMember = true;
    // Keys are literals from this function and are written as they are; values come from the file
    // and need the escaping of AppendJsonString.
    auto add = [&](const char* key, const char* value) {
      if (!firstMember) list += ',';
      firstMember = false;
      list += '"';
      list += key;
      list += "\":";
      AppendJsonString(list, value);
    };
    auto addIfSet = [&](const char* key, const char* attr) {
      const char* v = e->Attribute(attr);
      if (v && *v) add(key, v);
    };
    add("RequestType", e->Value());
    add("RequestBrand", name);
    addIfSet("RequestLibrary", "Library");
    addIfSet("RequestModel", "Model");
    // Attributes are passed on as text, so port, baud rate and timeout are JSON strings here,
    // while HandleReadDeviceConfig sets the last two as numbers.
    addIfSet("RequestPort", "Port");
    addIfSet("RequestExtPort", "ExtPort");
    addIfSet("RequestBaudRate", "BaudRate");
    addIfSet("RequestIP", "RequestIP");
    if (std::string(e->Value()) == "PIN") addIfSet("RequestPinType", "type");
    addIfSet("RequestWinPort", "sWinPort");
    addIfSet("RequestTimeOut", "TimeOut");
    list += '}';
  }
  list += ']';
  // The member holds the list as serialized text, not as a nested array, so the receiver has to
  // parse it once more.
  SetText(request, "RequestAllConfig", list);
  SetReturn(request, "0", AnsiText("获取全部外设配置成功"));
  lock.Unlock();
  WriteLog('T', "线程[%d]释放互斥锁成功 [%d]", tid, __LINE__);
  WriteLog('T', "结束获取全部外设配置 ");
}
