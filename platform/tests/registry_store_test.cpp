#include "platform/registry_store.h"

#include <gtest/gtest.h>

#include <fstream>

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

}  // namespace
