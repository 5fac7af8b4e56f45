#include "lullpatch/localhttp/driver_download.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <string>

#include "lullpatch/config/client_config.h"
#include "lullpatch/core/curl_client.h"

namespace {

TEST(DriverDownload, ProgressTextsAndNames) {
  EXPECT_EQ(ProgressText(0), "0.0KB");
  EXPECT_EQ(ProgressText(1048575), "1024.0KB");
  EXPECT_EQ(ProgressText(1048576), "1.0MB");
  const std::string id = NewGuidText();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_NE(NewGuidText(), id);

  const std::pair<const char*, const char*> names[] = {
      {"drv.zip", "drv.zip"}, {"a/b\\drv.zip", "drv.zip"}, {"", ""}, {".", ""}, {"..", ""}, {"x/..", ""},
  };
  for (const auto& [server, kept] : names) EXPECT_EQ(PackageFileName(server), kept) << server;

  const std::pair<const char*, const char*> entries[] = {
      {"a/b.txt", "a/b.txt"},  {"..\\evil.txt", "evil.txt"}, {"C:\\x\\y.txt", "x/y.txt"},
      {"/abs.txt", "abs.txt"}, {"a/../../b", "a/b"},         {"./c", "c"},
      {"d:", nullptr},         {"../..", nullptr},
  };
  for (const auto& [entry, path] : entries) {
    const auto mapped = EntryPathBelow(entry);
    if (path) {
      ASSERT_TRUE(mapped.has_value()) << entry;
      EXPECT_EQ(*mapped, path) << entry;
    } else {
      EXPECT_FALSE(mapped.has_value()) << entry;
    }
  }
}

// With no management address known the driver query is refused before any request, so a bare
// "client/browser/..." path is never taken for a host name.
TEST(DriverDownload, NoManagementAddressNoRequest) {
  std::string saved;
  ChangeClientValues([&saved](ClientValueSet& values) {
    saved = values.updateUrl;
    values.updateUrl.clear();
  });
  DownloadJob job;
  job.brand = "ABCD";
  job.version = "1.0";
  EXPECT_FALSE(IsHttpUrl(DriverCheckAddress(job.brand, job.version)));
  DriverDownloadThread(job);
  ChangeClientValues([&saved](ClientValueSet& values) { values.updateUrl = saved; });
}

// A page may ask for drivers right before the process ends: download threads run detached, so
// whatever they reach (settings, the log, the task table, the program's folder) must outlive the
// process's own end (under the address sanitizer a use after free fails the child).
TEST(DriverDownloadDeathTest, ProcessEndsWhileDownloadThreadsRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ChangeClientValues([](ClientValueSet& values) {
          values.updateUrl = "http://127.0.0.1:1/" + std::string(kMaxRequestAddress, 'p') + "/";
        });
        for (int round = 0; round < 200; ++round) {
          httplib::Request request;
          request.params.emplace("brand", "B" + std::to_string(round));
          httplib::Response response;
          HandleDownload(request, response);
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
