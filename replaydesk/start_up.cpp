#include "replaydesk/start_up.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/process_runner.h"
#include "replaydesk/record_ini_file.h"
#include "replaydesk/replay_texts.h"

namespace replaydesk {

std::optional<std::vector<std::string>> SplitCommandLine(const char* text, bool stripQuotes) {
  if (!text) return std::nullopt;
  std::vector<std::string> arguments;
  bool inQuotes = false;
  bool atStart = true;
  size_t backslashes = 0;
  std::string* current = nullptr;
  for (const char* p = text; *p; ++p) {
    char c = *p;
    bool blank = c == ' ' || c == '\t';
    if (blank && !inQuotes) {
      atStart = true;
      backslashes = 0;
      continue;
    }
    if (atStart) {
      arguments.emplace_back();
      current = &arguments.back();
      atStart = false;
    }
    if (blank) {
      current->push_back(c);
      backslashes = 0;
    } else if (c == '\\') {
      ++backslashes;
      current->push_back(c);
    } else if (c == '"' && backslashes == 0) {
      inQuotes = !inQuotes;
      current->push_back(c);
    } else if (c == '"') {
      // n backslashes before a quote keep n/2 of them and make the quote an ordinary one.
      current->resize(current->size() - (backslashes - backslashes / 2));
      current->push_back(c);
      backslashes = 0;
    } else {
      current->push_back(c);
      backslashes = 0;
    }
  }
  if (stripQuotes) {
    for (std::string& argument : arguments) {
      if (argument.empty() || argument.front() != '"') continue;
      argument.erase(0, 1);
      if (!argument.empty() && argument.back() == '"') argument.pop_back();
    }
  }
  return arguments;
}

StartParameters ParseStartOptions(const std::vector<std::string>& arguments) {
  StartParameters parameters;
  parameters.startedWithArguments = arguments.size() > 1;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.empty() || (argument[0] != '-' && argument[0] != '/')) continue;
    std::string name = argument.substr(1);
    bool hasValue = i + 1 < arguments.size();
    if ((name == "p" || name == "P") && hasValue) {
      parameters.recordFolder = arguments[++i];
    } else if ((name == "t" || name == "T") && hasValue) {
      parameters.ringSize = std::atoi(arguments[++i].c_str());
    }
  }
  return parameters;
}

namespace {

bool IsRegistryText(const std::string& path) {
  for (const char* root : {"HKCR", "HKCU", "HKLM", "HKU", "HKCC"}) {
    if (path.rfind(root, 0) == 0) return true;
  }
  if (path.empty() || path[0] < '0' || path[0] > '9') return false;
  unsigned long long value = std::strtoull(path.c_str(), nullptr, 10);
  for (unsigned long long handle : {0x80000000ull, 0x80000001ull, 0x80000002ull, 0x80000003ull,
                                    0x80000004ull, 0x80000005ull, 0x80000006ull, 0x80000050ull,
                                    0x80000060ull}) {
    if (value == handle) return true;
  }
  return false;
}

// %NAME% references of defined variables are replaced; others stay as written.
std::string ExpandEnvironment(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find('%', i);
    if (open == std::string::npos) break;
    size_t close = text.find('%', open + 1);
    if (close == std::string::npos) break;
    out.append(text, i, open - i);
    std::string name = text.substr(open + 1, close - open - 1);
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value) {
      out += value;
      i = close + 1;
    } else {
      out += '%';
      out += name;
      i = close;  // the closing '%' may open the next reference
    }
  }
  out.append(text, i, std::string::npos);
  return out;
}

bool HasDrive(const std::string& path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// root followed by the parts of head and tail, with "." and ".." parts folded; '/' separates
// on this system.
std::string Fold(const std::string& root, const std::string& head, const std::string& tail) {
  std::vector<std::string> parts;
  for (const std::string* text : {&head, &tail}) {
    size_t start = 0;
    while (start <= text->size()) {
      size_t end = text->find('/', start);
      if (end == std::string::npos) end = text->size();
      std::string part = text->substr(start, end - start);
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      start = end + 1;
    }
  }
  std::string out = root;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

}  // namespace

std::string ResolvePath(const std::string& path, const std::string& programDir) {
  if (IsRegistryText(path)) return path;
  std::string expanded = ExpandEnvironment(path);
  if (expanded.size() > static_cast<size_t>(kPathLimit)) expanded.resize(kPathLimit);
  std::string slashed = expanded;
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  std::string joined;
  if (slashed.rfind("//", 0) == 0) {
    joined = Fold("//", slashed.substr(2), "");  // a network path
  } else if (HasDrive(slashed)) {
    joined = Fold(slashed.substr(0, 2) + "/", slashed.substr(2), "");
  } else if (!expanded.empty() && expanded[0] == '/') {
    joined = Fold("/", slashed, "");  // absolute on this system
  } else {
    // A relative path, even one written with a leading '\\', lies below the program's folder.
    joined = Fold(programDir.rfind('/', 0) == 0 ? "/" : "", programDir, slashed);
  }
  if (joined.size() > static_cast<size_t>(kPathLimit)) joined.resize(kPathLimit);
  return joined;
}

std::string UnpackArchive(const std::string& outputFolder, const std::string& archive,
                          const std::string& archiver, const std::string& programDir,
                          const ArchiverRunner& run, const std::function<void(int ms)>& sleep) {
  std::string out = ResolvePath(outputFolder, programDir);
  std::string resolvedArchive = ResolvePath(archive, programDir);
  std::string program = ResolvePath(archiver, programDir);
  if (out.find('/') == std::string::npos) return resolvedArchive;
  // One argument each: the archive's name is never read as options or shell text.
  std::vector<std::string> argv = {program, "x", resolvedArchive, "-o" + out, "*.*", "-y"};
  if (!run(argv)) return {};
  // The probe: an archive that cannot be opened after extraction gets a moment more.
  if (FILE* probe = std::fopen(resolvedArchive.c_str(), "rb")) {
    std::fclose(probe);
  } else {
    sleep(2000);
  }
  return resolvedArchive;
}

ArchiverRunner SystemArchiverRunner() {
  return [](const std::vector<std::string>& argv) {
    platform::ProcessOptions options;
    options.timeout = std::chrono::hours(24 * 365);
    options.maxOutput = 0;
    return platform::RunProcess(argv, options).outcome != platform::ProcessRun::Outcome::kNotStarted;
  };
}

std::string DefaultRecordRoot() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return std::string(data) + "/" + kRecordDataFolder;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.local/share/" + kRecordDataFolder;
  return "temp";
}

SystemSettings LoadSystemSettings(const std::string& programDir, const std::string& defaultRoot) {
  RecordIniFile ini;
  ini.SetFileName(ResolvePath(kSystemSettings, programDir));
  ini.SetEmptyValueMeansDefault(true);
  SystemSettings settings;
  settings.ringSize = ini.GetInt(kRecordSection, kRecordNumKey, kDefaultRecordNum);
  std::string root = ini.GetString(kRecordSection, kRecordDictKey, defaultRoot);
  settings.recordFolder = ResolvePath(root + "\\vtrecord", programDir);
  settings.archiver = ini.GetString(kArchiverSection, kArchiverKey, kDefaultArchiver);
  ini.Close();
  return settings;
}

std::string ArchiveOutputFolder(const std::string& archive) {
  return archive.size() < 4 ? std::string() : archive.substr(0, archive.size() - 4);
}

}  // namespace replaydesk
