#include "platform/registry_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <tuple>
#include <vector>

#include "testing/temp_dir.h"

namespace {

TEST(RegistryStore, ValuesByKeyAndNameWithoutCase) {
  testing_support::TempDir dir;
  const std::string file = dir / "registry.ini";
  std::ofstream(file) << "; terminal registry\r\n"
                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Uninstall\\Browser]\r\n"
                         "InstallDate = 20240105\r\n"
                         "DisplayVersion=1.2.3\r\n"
                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n"
                         "InstallDate=1\n";
  std::string v;
  EXPECT_TRUE(platform::ReadRegistryValue(file, "hkey_local_machine\\software\\uninstall\\browser",
                                          "installdate", v));
  EXPECT_EQ(v, "20240105");
  EXPECT_TRUE(platform::ReadRegistryValue(file, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Other", "InstallDate", v));
  EXPECT_EQ(v, "1");
  EXPECT_FALSE(platform::ReadRegistryValue(file, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Other", "DisplayVersion", v));
  EXPECT_FALSE(platform::ReadRegistryValue(file, "HKEY_LOCAL_MACHINE\\SOFTWARE\\None", "InstallDate", v));
  EXPECT_FALSE(platform::ReadRegistryValue(dir / "missing", "K", "V", v));
}

TEST(RegistryStore, WritesReplaceOrAddValuesAndKeepTheRest) {
  testing_support::TempDir dir;
  const std::string file = dir / "registry.ini";
  const std::string key = "HKEY_CURRENT_USER\\Software\\Uninstall\\{A}_is1";
  // A missing file is made.
  ASSERT_TRUE(platform::WriteRegistryValue(file, key, "DisplayVersion", "1.0.0"));
  std::string v;
  ASSERT_TRUE(platform::ReadRegistryValue(file, key, "DisplayVersion", v));
  EXPECT_EQ(v, "1.0.0");

  std::ofstream(file) << "; kept\r\n[Other]\r\nDisplayVersion=9\r\n[" << key
                      << "]\r\ndisplayversion = 1.0.0\r\n\r\n[Last]\r\nX=1\r\n";
  ASSERT_TRUE(platform::WriteRegistryValue(file, key, "DisplayVersion", "2.0.0"));
  ASSERT_TRUE(platform::WriteRegistryValue(file, key, "InstallDate", "20240105"));
  ASSERT_TRUE(platform::WriteRegistryValue(file, "New", "A", ""));
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text,
            "; kept\r\n[Other]\r\nDisplayVersion=9\r\n[" + key +
                "]\r\nDisplayVersion=2.0.0\r\nInstallDate=20240105\r\n\r\n[Last]\r\nX=1\r\n[New]\r\nA=\r\n");

  // Texts that would break the file's lines are refused, the file unchanged.
  for (const auto& [k, name, value] :
       std::vector<std::tuple<std::string, std::string, std::string>>{{key, "DisplayVersion", "2\r\n[Evil]"},
                                                                      {key + "]", "A", "1"},
                                                                      {key, "A=B", "1"},
                                                                      {"", "A", "1"}}) {
    EXPECT_FALSE(platform::WriteRegistryValue(file, k, name, value)) << k << name << value;
  }
  std::ifstream again(file, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), text);
}

}  // namespace
