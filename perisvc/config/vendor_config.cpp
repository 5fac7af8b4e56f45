#include "perisvc/config/vendor_config.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "perisvc/config/device_config.h"
#include "perisvc/core/json_value.h"
#include "perisvc/core/locks.h"
#include "perisvc/core/service_log.h"

namespace fs = std::filesystem;

JsonValue& VendorConfigs() {
  static JsonValue configs;
  return configs;
}

void LoadVendorConfigFiles() {
  WriteLog('T', "开始加载外设厂商的配置文件");
  JsonValue& configs = VendorConfigs();
  configs.createArray();
  int parsed = 0, broken = 0;
  const std::string dir = GetModuleDir();
  std::vector<std::string> folders;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (!it->is_directory(typeError)) continue;
    std::string name = it->path().filename().string();
    if (name.rfind('.', 0) == 0 || name.rfind("Log", 0) == 0) continue;
    folders.push_back(name);
  }
  for (const auto& folder : folders) {
    const std::string path = dir + "/" + folder + "/config.json";
    std::error_code existsError;
    if (!fs::exists(path, existsError)) {
      WriteLog('T', "文件 [%s] 不存在", path.c_str());
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      WriteLog('T', "打开文件 [%s] 失败", path.c_str());
      continue;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) {
      WriteLog('T', "读取文件 [%s] 的内容失败", path.c_str());
      continue;
    }
    JsonValue document;
    if (document.parse(ss.str())) {
      configs.append(std::move(document));
      ++parsed;
    } else {
      WriteLog('T', "配置文件 [%s] 解析为json失败", path.c_str());
      ++broken;
    }
  }
  WriteLog('T', "解析厂商配置文件：成功[%d]个，失败[%d]个", parsed, broken);
}

bool ReadLocalDriverVersion(const std::string& brand, std::string& version) {
  // The brand names a folder of ours: plain names only.
  if (brand.empty() || !IsPlainBrandCode(brand)) return false;
  std::ifstream in(GetModuleDir() + "/" + brand + "/version.ini");
  std::string line;
  if (!in || !std::getline(in, line)) return false;
  std::istringstream words(line);
  version.clear();
  words >> version;
  return true;
}
