// The shared helpers: query encoding, folders, file names and sizes, the mutex
// guard, text files and JSON text.
#include "lullpatch/core/common_utils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "lullpatch/core/text_json.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(CommonUtils, UrlEncode) {
  const std::pair<std::string, const char*> cases[] = {
      {"a b&c", "a+b%26c"},       {"\xB2\xE2", "%B2%E2"},  // one GBK character
      {"~'()*!-_.", "~'()*!-_."}, {"/?=%+", "%2F%3F%3D%25%2B"}, {"", ""},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(UrlEncode(text), encoded) << text;
}

TEST(CommonUtils, SmallTextHelpers) {
  EXPECT_TRUE(IsAllDigits(""));
  EXPECT_TRUE(IsAllDigits("0123"));
  EXPECT_FALSE(IsAllDigits("12a3"));
  EXPECT_EQ(GetFileExtension("a.b.zip"), "zip");
  EXPECT_EQ(GetFileExtension("name."), "");
  EXPECT_EQ(GetFileExtension("name"), "");
  int64_t seconds = 0;
  std::string text;
  EXPECT_EQ(GetCurrentTimeText(seconds, text), text);
  ASSERT_EQ(text.size(), 19u);
  for (size_t i = 0; i < text.size(); ++i) {
    const char expected = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '9';
    EXPECT_TRUE(expected == '9' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0
                                : text[i] == expected)
        << text;
  }
  EXPECT_GT(seconds, 1700000000);
}

TEST(CommonUtils, FoldersAndFiles) {
  testing_support::TempDir dir;
  EXPECT_TRUE(lullpatch::CreateDirectoryTree(dir / "a/b/c"));
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  EXPECT_TRUE(lullpatch::CreateDirectoryTree(dir / "a/b/"));
  EXPECT_TRUE(lullpatch::CreateDirectoryTree("/"));
  EXPECT_FALSE(lullpatch::CreateDirectoryTree(""));
  std::ofstream(dir / "file") << "x";
  EXPECT_FALSE(lullpatch::CreateDirectoryTree(dir / "file/sub"));
  EXPECT_TRUE(lullpatch::CreateDirectoryTree(dir / "file"));  // it exists, though no folder

  std::ofstream(dir / "size", std::ios::binary) << std::string(1536, 'x');
  EXPECT_DOUBLE_EQ(GetFileSizeKB(dir / "size"), 1.5);
  EXPECT_DOUBLE_EQ(GetFileSizeKB(dir / "missing"), 0);

  EXPECT_TRUE(WriteTextFile("first, longer", dir / "t.txt"));
  EXPECT_TRUE(WriteTextFile("second", dir / "t.txt"));
  EXPECT_EQ(ReadTextFile(dir / "t.txt"), "second");
  EXPECT_FALSE(WriteTextFile("x", dir / "none/t.txt"));

  DeleteDirectoryTree(dir / "a");
  EXPECT_FALSE(fs::exists(dir / "a"));
}

TEST(CommonUtils, MutexGuardWithoutWaiting) {
  platform::OwnedMutex mutex;
  std::promise<void> held, done;
  std::thread other([&] {
    mutex.Acquire(platform::OwnedMutex::kInfinite);
    held.set_value();
    done.get_future().wait();
    mutex.Release();
  });
  held.get_future().wait();
  {
    MutexLock lock(mutex, 0);
    EXPECT_FALSE(lock.IsLocked());
  }
  EXPECT_FALSE(mutex.OwnedByCurrentThread());
  done.set_value();
  other.join();
  MutexLock lock(mutex, 0);
  EXPECT_TRUE(lock.IsLocked());
}

TEST(TextJson, ReadTextFile) {
  testing_support::TempDir dir;
  std::ofstream(dir / "crlf", std::ios::binary) << "a\r\nb\r\n";
  std::ofstream(dir / "nul", std::ios::binary) << std::string("ab\0cd", 5);
  std::ofstream(dir / "empty", std::ios::binary) << "";
  EXPECT_EQ(ReadTextFile(dir / "crlf"), "a\nb\n");
  EXPECT_EQ(ReadTextFile(dir / "nul"), "ab");
  EXPECT_EQ(ReadTextFile(dir / "empty"), "");
  EXPECT_EQ(ReadTextFile(dir / "missing"), "");
}

TEST(TextJson, ParseJsonText) {
  Json::Value v(5);
  EXPECT_EQ(ParseJsonText("", v), -1);
  EXPECT_TRUE(v.isNull());
  EXPECT_EQ(ParseJsonText("{}", v), 0);
  EXPECT_TRUE(v.isObject() && v.empty());
  EXPECT_EQ(ParseJsonText("{\"a\": [1, 2,], // note\n}", v), 0);
  EXPECT_EQ(v["a"].size(), 2u);
  EXPECT_EQ(ParseJsonText("{\"a\":", v), -1);
  EXPECT_TRUE(v.isNull());
  EXPECT_EQ(ParseJsonText(std::string(2000, '[') + std::string(2000, ']'), v), -1);
  EXPECT_EQ(JsonToText(Json::Value("测试")), "\"测试\"");
}

TEST(TextJson, ListSubdirectories) {
  testing_support::TempDir dir;
  fs::create_directories(dir / "one");
  fs::create_directories(dir / "two/inner");
  std::ofstream(dir / "file") << "x";
  auto names = ListSubdirectories(dir.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(ListSubdirectories(dir / "missing").empty());
}

}  // namespace
