#include "recognition/murv/murv.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/module_dir.h"
#include "platform/profile_ini.h"
#include "platform/shared_library.h"
#include "recognition/murv/murv_errors.h"

namespace {

// ---- error-text stack ------------------------------------------------------------------------

// Per thread: a runner reports on the thread that called it, and two callers on two threads
// must never take each other's texts.
thread_local std::deque<std::string> t_errors;

void PushText(std::string text) {
  if (t_errors.size() >= MURV_ERROR_STACK_DEPTH) t_errors.pop_front();
  t_errors.push_back(std::move(text));
}

__attribute__((format(printf, 1, 2))) void PushFormatted(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  PushText(buffer);
}

// ---- runner word mapping ---------------------------------------------------------------------

std::string Trim(const std::string& s) {
  const char* blanks = " \t\r\n";
  size_t b = s.find_first_not_of(blanks);
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

void ApplyMapText(const std::string& text, std::map<std::string, std::string>& map) {
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    std::string item = text.substr(pos, comma - pos);
    size_t eq = item.find('=');
    if (eq != std::string::npos) {
      std::string word = Trim(item.substr(0, eq));
      std::string plugin = Trim(item.substr(eq + 1));
      if (!word.empty() && !plugin.empty()) map[word] = plugin;
    }
    pos = comma + 1;
  }
}

std::string MurvFolder() { return platform::ModuleDirectoryOf(reinterpret_cast<void*>(&murv_new_runner)); }

std::string MappedName(const std::string& word) {
  std::map<std::string, std::string> map;
  ApplyMapText(murv::kDefaultRunnerMap, map);
  const std::string settings = MurvFolder() + "/" + murv::kSettingsFile;
  for (const std::string& key : platform::ReadProfileKeys(settings, murv::kSettingsSection)) {
    std::string plugin = Trim(platform::ReadProfileString(settings, murv::kSettingsSection, key, ""));
    if (!plugin.empty()) map[Trim(key)] = plugin;
  }
  if (const char* env = std::getenv(murv::kEnvRunnerMap)) ApplyMapText(env, map);
  auto it = map.find(word);
  return it == map.end() ? word : it->second;
}

// A plug-in name becomes a file name: nothing that could leave the plug-in folder.
bool IsPlainName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char ch : name) {
    bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
              ch == '_' || ch == '-';
    if (!ok) return false;
  }
  return true;
}

std::string PluginFolder() {
  const char* env = std::getenv(murv::kEnvPluginDir);
  if (env && *env) return env;
  return MurvFolder();
}

// Plug-ins stay loaded for the life of the process: their runners' code lives in them, and a
// runner is given back to the plug-in directly, never through murv.
murv_plugin_factory FindFactory(const std::string& path) {
  static std::mutex lock;
  static std::map<std::string, murv_plugin_factory> loaded;
  std::lock_guard<std::mutex> guard(lock);
  auto it = loaded.find(path);
  if (it != loaded.end()) return it->second;
  platform::SharedLibrary lib(path);
  if (!lib.loaded()) {
    PushFormatted(murv::kErrLoadPlugin, path.c_str(), lib.error().c_str());
    return nullptr;
  }
  // Looking up on the plug-in's own handle finds its own factory first; a library without one
  // would hand back murv's own entry through its dependency on libmurv.so.
  auto factory = lib.Bind<std::remove_pointer_t<murv_plugin_factory>>("murv_new_runner");
  if (!factory || factory == &murv_new_runner) {
    PushFormatted(murv::kErrNoFactory, path.c_str());
    return nullptr;
  }
  lib.Release();
  loaded.emplace(path, factory);
  return factory;
}

// ---- batch runner ----------------------------------------------------------------------------

size_t ItemFloats(const murv_tensor& t) {
  return static_cast<size_t>(t.c) * static_cast<size_t>(t.h) * static_cast<size_t>(t.w);
}

class BatchRunner final : public murv::Runner {
 public:
  BatchRunner(murv::Runner* inner, int batch) : inner_(inner), batch_(batch) {}

  bool run(const murv_tensor* inputs, int inputCount, murv_tensor* outputs,
           int outputCount) override {
    if (inputCount < 1 || !inputs || outputCount < 0 || (outputCount > 0 && !outputs))
      return inner_->run(inputs, inputCount, outputs, outputCount);
    const int items = inputs[0].n;
    if (items == 1) return inner_->run(inputs, inputCount, outputs, outputCount);
    if (items < 1 || items > batch_) {
      PushFormatted(murv::kErrBatchTooBig, items, batch_);
      return false;
    }
    for (int i = 0; i < inputCount; ++i)
      if (inputs[i].n != items) return Mismatch(inputs[i].n, items);
    for (int i = 0; i < outputCount; ++i)
      if (outputs[i].n != items) return Mismatch(outputs[i].n, items);
    std::vector<murv_tensor> in(inputs, inputs + inputCount);
    std::vector<murv_tensor> out(outputs, outputs + outputCount);
    for (int item = 0; item < items; ++item) {
      for (int i = 0; i < inputCount; ++i) {
        in[i].n = 1;
        in[i].data = inputs[i].data + ItemFloats(inputs[i]) * item;
      }
      for (int i = 0; i < outputCount; ++i) {
        out[i].n = 1;
        out[i].data = outputs[i].data + ItemFloats(outputs[i]) * item;
      }
      if (!inner_->run(in.data(), inputCount, out.data(), outputCount)) return false;
    }
    return true;
  }

  void release() override {
    inner_->release();
    delete this;
  }

  bool query() override { return inner_->query(); }

 private:
  static bool Mismatch(int got, int want) {
    PushFormatted(murv::kErrBatchShape, got, want);
    return false;
  }

  murv::Runner* inner_;
  int batch_;
};

}  // namespace

MURV_API void murv_push_error_message(const char* text) {
  try {
    PushText(text ? text : "");
  } catch (...) {
  }
}

MURV_API int murv_pop_error_message(char* buffer, int size) {
  if (buffer && size > 0) buffer[0] = '\0';
  if (t_errors.empty()) return 0;
  if (buffer && size > 0) {
    const std::string& text = t_errors.back();
    size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  t_errors.pop_back();
  return 1;
}

MURV_API murv::Runner* murv_new_runner(const char* impl, const void* model, int length, int batch) {
  std::string name = "?";
  try {
    if (!impl || !*impl) {
      PushText(murv::kErrEmptyRunnerText);
      return nullptr;
    }
    if (length < 0 || (!model && length > 0)) {
      PushText(murv::kErrBadModel);
      return nullptr;
    }
    const std::string text = impl;
    const size_t colon = text.find(':');
    const std::string word = text.substr(0, colon);
    name = MappedName(word);
    if (!IsPlainName(name)) {
      PushFormatted(murv::kErrBadRunnerName, name.c_str());
      return nullptr;
    }
    murv_plugin_factory factory = FindFactory(PluginFolder() + "/" + name + murv::kPluginSuffix);
    if (!factory) return nullptr;
    const char* options = colon == std::string::npos ? nullptr : impl + colon + 1;
    return factory(options, model, length, batch);
  } catch (const std::exception& e) {
    PushFormatted(murv::kErrFactoryThrew, name.c_str(), e.what());
  } catch (...) {
    PushFormatted(murv::kErrFactoryThrew, name.c_str(), "unknown exception");
  }
  return nullptr;
}

MURV_API murv::Runner* murv_wrap_batch_runner(murv::Runner* runner, int batch) {
  if (!runner) {
    PushText(murv::kErrWrapNull);
    return nullptr;
  }
  if (batch < 1) {
    runner->release();
    PushFormatted(murv::kErrWrapBatch, batch);
    return nullptr;
  }
  try {
    return new BatchRunner(runner, batch);
  } catch (...) {
    runner->release();
    PushFormatted(murv::kErrWrapBatch, batch);
    return nullptr;
  }
}
