// pphost: hosts one browser plug-in and drives it by JSON commands, one per line on standard
// input; every page message the plug-in posts and every answer of ours is one JSON line on
// standard output.
//
//   {"cmd":"create","instance":1,"attrs":[["camera_id","0"],["systemtype","1"]]}
//   {"cmd":"view","instance":1,"width":648,"height":486}        (x, y optional)
//   {"cmd":"message","instance":1,"data":{"command":"cutFlag","flag":"0"}}
//   {"cmd":"flush","count":10}       runs up to that many queued flush completions
//   {"cmd":"save","instance":1,"path":"shot.png"}     the instance's picture as PNG
//   {"cmd":"dump","instance":1,"path":"shot.bgra"}    the same as raw BGRA rows
//   {"cmd":"stats"}                  live vars, resources and queued flushes
//   {"cmd":"destroy","instance":1}
//   {"cmd":"shutdown"}               (also at the end of the input)
//
// Usage: pphost [plug-in file]   (default: lensplug.dll beside pphost)
#include <json/json.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "camera/plugin/host/plugin_host.h"
#include "platform/program_dir.h"

namespace {

constexpr std::size_t kMaxLine = 1 << 20;

void Print(const Json::Value& value) {
  static const std::unique_ptr<Json::StreamWriter> writer = [] {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
  }();
  std::ostringstream out;
  writer->write(value, &out);
  std::cout << out.str() << std::endl;
}

Json::Value Event(const char* name) {
  Json::Value event(Json::objectValue);
  event["event"] = name;
  return event;
}

void PrintError(const std::string& text) {
  Json::Value event = Event("error");
  event["text"] = text;
  Print(event);
}

bool Parse(const std::string& line, Json::Value& command, std::string& error) {
  Json::CharReaderBuilder builder;
  builder["stackLimit"] = 64;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  return reader->parse(line.data(), line.data() + line.size(), &command, &error) && command.isObject();
}

std::vector<std::pair<std::string, std::string>> Attributes(const Json::Value& attrs) {
  std::vector<std::pair<std::string, std::string>> out;
  if (attrs.isArray()) {
    for (const Json::Value& pair : attrs)
      if (pair.isArray() && pair.size() == 2 && pair[0].isString() && pair[1].isString())
        out.emplace_back(pair[0].asString(), pair[1].asString());
  } else if (attrs.isObject()) {
    for (const std::string& name : attrs.getMemberNames())
      if (attrs[name].isString()) out.emplace_back(name, attrs[name].asString());
  }
  return out;
}

int IntOf(const Json::Value& command, const char* key, int fallback) {
  const Json::Value& v = command[key];
  return v.isInt() ? v.asInt() : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const std::string plugin = argc > 1 ? argv[1] : platform::ProgramDirectory() + "/lensplug.dll";
  pphost::PluginHost host;
  host.onMessage = [](PP_Instance instance, const Json::Value& data) {
    Json::Value event = Event("reply");
    event["instance"] = instance;
    event["data"] = data;
    Print(event);
  };
  std::string error;
  if (!host.Load(plugin, error)) {
    PrintError(error);
    return 1;
  }
  Json::Value loaded = Event("loaded");
  loaded["result"] = host.initResult();
  Print(loaded);
  if (host.initResult() != 0) return 1;

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    Json::Value command;
    if (line.size() > kMaxLine || !Parse(line, command, error)) {
      PrintError("not a JSON object: " + line.substr(0, 200));
      continue;
    }
    const std::string cmd = command["cmd"].isString() ? command["cmd"].asString() : "";
    const PP_Instance instance = IntOf(command, "instance", 1);
    if (cmd == "create") {
      Json::Value event = Event("created");
      event["instance"] = instance;
      event["result"] = host.Create(instance, Attributes(command["attrs"]));
      Print(event);
    } else if (cmd == "view") {
      PP_Rect rect{{IntOf(command, "x", 0), IntOf(command, "y", 0)},
                   {IntOf(command, "width", 0), IntOf(command, "height", 0)}};
      host.ChangeView(instance, rect);
      Json::Value event = Event("viewed");
      event["instance"] = instance;
      Print(event);
    } else if (cmd == "message") {
      host.PostMessage(instance, command["data"]);
      Json::Value event = Event("handled");
      event["instance"] = instance;
      Print(event);
    } else if (cmd == "flush") {
      Json::Value event = Event("flushed");
      event["ran"] = host.RunFlushes(IntOf(command, "count", 1));
      event["pending"] = static_cast<Json::UInt64>(host.Stats().pendingFlushes);
      Print(event);
    } else if (cmd == "save" || cmd == "dump") {
      if (!command["path"].isString()) {
        PrintError(cmd + " needs a text \"path\"");
        continue;
      }
      const pphost::Picture* picture = host.CurrentPicture(instance);
      const std::string path = command["path"].asString();
      bool ok = false;
      if (picture && !path.empty()) {
        if (cmd == "save") {
          ok = pphost::WritePng(path, *picture);
        } else {
          std::ofstream out(path, std::ios::binary | std::ios::trunc);
          out.write(reinterpret_cast<const char*>(picture->bgra.data()),
                    static_cast<std::streamsize>(picture->bgra.size()));
          ok = static_cast<bool>(out);
        }
      }
      if (!ok) {
        PrintError(picture ? "cannot write " + path : "the instance shows no graphics");
        continue;
      }
      Json::Value event = Event("saved");
      event["instance"] = instance;
      event["width"] = picture->width;
      event["height"] = picture->height;
      event["path"] = path;
      Print(event);
    } else if (cmd == "stats") {
      pphost::HostStats stats = host.Stats();
      Json::Value event = Event("stats");
      event["vars"] = static_cast<Json::UInt64>(stats.vars);
      event["graphics"] = static_cast<Json::UInt64>(stats.graphics);
      event["images"] = static_cast<Json::UInt64>(stats.images);
      event["views"] = static_cast<Json::UInt64>(stats.views);
      event["pending"] = static_cast<Json::UInt64>(stats.pendingFlushes);
      Print(event);
    } else if (cmd == "destroy") {
      host.Destroy(instance);
      Json::Value event = Event("destroyed");
      event["instance"] = instance;
      Print(event);
    } else if (cmd == "shutdown") {
      break;
    } else {
      PrintError("unknown command: " + cmd);
    }
  }
  Print(Event("shutdown"));
  std::cout.flush();
  host.Shutdown();  // the plug-in ends the process here
  return 0;
}
