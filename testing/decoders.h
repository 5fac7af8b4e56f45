#pragma once
// Libraries that decode pictures start their decoding worker (kitdecode, facedecode) from their own
// folder, as the installed tree lays them out. A test that lays a library out in a folder of its own
// copies the workers that lie beside it in the build tree too.
#include <filesystem>
#include <string>

namespace testing_support {

inline void CopyWithDecoders(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  for (const char* worker : {"kitdecode", "facedecode"}) {
    const fs::path beside = fs::path(from).parent_path() / worker;
    if (fs::exists(beside))
      fs::copy_file(beside, fs::path(to).parent_path() / worker, fs::copy_options::overwrite_existing);
  }
}

}  // namespace testing_support
