// libfacematch.so as a host loads it: copied into a folder of its own with the fake face engine
// beside it, loaded by path, driven through its ten exports.
#include <stdlib.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "platform/shared_library.h"
#include "recognition/facematch/facematch.h"
#include "recognition/facematch/facematch_codes.h"
#include "recognition/facematch/tests/picture_fixtures.h"
#include "testing/declared_pictures.h"
#include "testing/temp_dir.h"
#include "testing/vendors/vendor_kit.h"
#include "testing/decoders.h"

namespace facematch {
namespace {

namespace fs = std::filesystem;
using facematch_test::Bytes;
using testing_support::ReadCalls;

// AES-128 takes a 16-byte key, and this text is exactly 16 characters. Adding or removing one
// would turn the records of the passing tests into the refused "key of the wrong size" case.
constexpr const char* kKey = "K3y-for-Tests!16";

// The function pointers that Load fills by name. A lookup by name knows nothing of parameters, so
// a signature here that differs from the export still compiles and binds, and goes wrong only at
// the call; change the two together.
struct Exports {
  int (*init)();
  int (*exit)();
  int (*fromImage)(const char*, char*);
  int (*fromRecord)(const char*, char*, const char*);
  int (*fromMemory)(const void*, int, char*);
  int (*compareTwo)(const void*, int, const void*, int);
  int (*compareFeatures)(const char*, const char*);
  int (*exists)(const char*);
  int (*positions)(const char*, int*);
  int (*positionsInFrame)(const void*, int, int, int, int, int*);
};

// Reads the whole file as bytes, since the log is GBK and must reach the comparison unconverted. A
// file that cannot be opened gives an empty string, not an error.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Gives each test a folder of its own with two parts: control, where the fake engine's scripts and
// recorded calls are kept, and lib, where the library, engine, key file and log lie together. A
// test installs the engine and writes its script first, then calls Load, then init; Ready does all
// of this for the usual engine.
class FaceLibraryTest : public ::testing::Test {
 protected:
  // The library as installed: its picture decoder beside it.
  void InstallLibrary() {
    testing_support::CopyWithDecoders(FACEMATCH_LIBRARY, libDir_ + "/libfacematch.so");
  }
  void SetUp() override {
    ::unsetenv(kRecordKeyVariable);
    control_ = dir_ / "control";
    libDir_ = dir_ / "lib";
    fs::create_directories(control_);
    fs::create_directories(libDir_);
    // Set before any library is loaded, so that the fake engine already has its control folder
    // when init starts it.
    testing_support::UseFakeControlDir(control_);
    InstallLibrary();
  }
  void TearDown() override {
    // Unloading ends the library's global state, so the next test's copy starts uninitialised.
    // TearDown runs before the fixture's members are destroyed, so dir_ still exists at this
    // point.
    if (module_) platform::FreeSharedLibrary(module_);
    ::unsetenv(kRecordKeyVariable);
  }

  // The installed name matters as much as the file: the library finds its engine by name in its
  // own folder, and scripts and recorded calls are filed under that same name.
  void InstallEngine(const char* fake, const std::string& name) {
    fs::copy_file(testing_support::FakeLibraryPath(fake), libDir_ + "/" + name, fs::copy_options::overwrite_existing);
  }
  // May be called again while the library is loaded; the tests change the script between two calls
  // and expect the next engine call to follow it. Later scripts repeat the ZqViewVersn line to
  // keep the feature length at 48.
  void Script(const std::string& text, const std::string& engine = "ZqNow.dll") {
    testing_support::WriteScript(control_, engine, text);
  }
  std::vector<std::string> Calls(const std::string& engine = "ZqNow.dll") { return ReadCalls(control_, engine); }
  // Keeps the recorded calls that start with the name and its opening parenthesis, so a longer
  // function name with the same beginning does not match. The record grows over the whole test: a
  // count covers all calls so far, not only those since the last script.
  std::vector<std::string> CallsOf(const std::string& function) {
    std::vector<std::string> out;
    for (const std::string& c : Calls())
      if (c.rfind(function + "(", 0) == 0) out.push_back(c);
    return out;
  }
  // Reads the file afresh on each call, so a value kept earlier can be compared with the log's
  // present state. Expected texts with Chinese characters must go through Gbk first; plain ASCII
  // ones match as they are.
  std::string Log() { return Slurp(libDir_ + "/facematch.log"); }
  static std::string Gbk(const std::string& utf8) { return platform::Utf8ToGbk(utf8); }

  // Loads the library; the engine is installed first when named.
  void Load() {
    platform::LoadResult loaded = platform::LoadSharedLibrary(libDir_ + "/libfacematch.so");
    module_ = loaded.module;
    ASSERT_NE(module_, nullptr) << loaded.errorText;
    // Inside the lambda, decltype(fn) is a reference type, so the reference is removed to cast to
    // the pointer type itself. A failing ASSERT_NE leaves only the lambda, so the remaining names
    // are still looked up and every missing one is reported.
    auto bind = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(platform::FindSymbol(module_, name));
      ASSERT_NE(fn, nullptr) << name;
    };
    bind(f_.init, "face_init");
    bind(f_.exit, "face_exit");
    bind(f_.fromImage, "face_get_feature_from_image");
    bind(f_.fromRecord, "face_get_feature");
    bind(f_.fromMemory, "face_get_feature_from_memory");
    bind(f_.compareTwo, "face_comp_two_bin");
    bind(f_.compareFeatures, "face_comp_feature");
    bind(f_.exists, "face_exist");
    bind(f_.positions, "face_get_pos");
    bind(f_.positionsInFrame, "face_get_pos_from_frame");
  }
  // Engine ZqNow.dll with feature length 48, loaded and initialised.
  void Ready() {
    // Engine and script must be in place before init, which binds the engine and asks for its
    // feature length. The 48 bytes set the text length the tests expect: 4 * ceil(48 / 3) = 64
    // characters.
    InstallEngine("fake_face_engine", "ZqNow.dll");
    Script("ZqViewVersn length=48 version=2.5.0.19\n");
    Load();
    ASSERT_EQ(f_.init(), 48);
  }

  testing_support::TempDir dir_;
  std::string control_, libDir_;
  // Null while nothing is loaded; TearDown and EngineBinding test it before freeing, so a test
  // that never loads the library, or fails to, still ends properly.
  platform::ModuleHandle module_ = nullptr;
  Exports f_{};
};

TEST_F(FaceLibraryTest, OnlyTheTenExportsAreVisible) {
  Load();
  // These are mangled names of internal C++ functions, looked up to show that they are not
  // exported. Parameter types are part of such a name, so a changed signature needs a new string
  // here; the old one would be absent either way.
  EXPECT_EQ(platform::FindSymbol(module_, "_ZN9facematch15load_image_fileEPKcPPhPiS4_S4_S4_i"), nullptr);
  EXPECT_EQ(platform::FindSymbol(module_, "_ZN8platform22ProcessTempDirectoryEv"), nullptr);
}

TEST_F(FaceLibraryTest, InitExitAndTheLogAcrossInitialisations) {
  InstallEngine("fake_face_engine", "ZqNow.dll");
  Script("ZqViewVersn length=48 version=2.5.0.19\n");
  Load();
  EXPECT_EQ(f_.exit(), kNotInitialised);
  ASSERT_EQ(f_.init(), 48);
  const std::string first = Log();
  EXPECT_TRUE(Contains(first, Gbk("特征长度 48 字节, 算法版本 v2.5.0.19\n\n"))) << first;
  EXPECT_TRUE(Contains(first, Gbk("算法库: " + libDir_ + "/ZqNow.dll")));
  EXPECT_TRUE(Contains(first, Gbk("动态库路径: " + libDir_ + "\n")));
  // A second init answers at once and keeps the log.
  EXPECT_EQ(f_.init(), 48);
  // The unchanged log and the single ZqViewDinit below together show that the second init neither
  // reopened the log nor reached the engine.
  EXPECT_EQ(Log(), first);
  EXPECT_EQ(CallsOf("ZqViewDinit").size(), 1u);
  Script("ZqViewVersn length=48\nZqViewDexit result=7\n");
  // The engine's own result comes back from exit, and even this non-zero 7 leaves the library
  // uninitialised, as the next exit shows.
  EXPECT_EQ(f_.exit(), 7);
  EXPECT_EQ(CallsOf("ZqViewDexit"), std::vector<std::string>{"ZqViewDexit(context)"});
  EXPECT_EQ(f_.exit(), kNotInitialised);
  // After an exit, init starts a fresh log and rebinds the engine.
  std::ofstream(libDir_ + "/facematch.log", std::ios::app) << "marker\n";
  EXPECT_EQ(f_.init(), 48);
  // The marker was appended while the library was uninitialised, so its absence shows that init
  // emptied the log instead of appending to it.
  EXPECT_FALSE(Contains(Log(), "marker"));
  EXPECT_EQ(CallsOf("ZqViewDinit").size(), 2u);
}

TEST_F(FaceLibraryTest, EngineBinding) {
  // One way of finding or starting the engine. An empty script leaves the fake at its defaults,
  // which is where the 64 of the first case comes from; the other cases expect init to return a
  // negative code.
  struct Case {
    const char* name;
    const char* fake;        // nullptr: no engine
    const char* installAs;
    const char* script;
    int expected;
  };
  const std::vector<Case> cases = {
      {"second name", "fake_face_engine", "ZqFacer.dll", "", 64},
      {"no engine", nullptr, "", "", kEngineUnavailable},
      {"a function missing", "fake_face_engine_no_attr", "ZqNow.dll", "", kEngineUnavailable},
      {"engine start fails", "fake_face_engine", "ZqNow.dll", "ZqViewDinit result=-12\n", -12},
      {"no feature length", "fake_face_engine", "ZqNow.dll", "ZqViewVersn length=0\n", kEngineUnavailable},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy of the library in a folder of its own: its state starts over.
    if (module_) platform::FreeSharedLibrary(module_);
    module_ = nullptr;
    // The loader tells libraries apart by file, so a new folder for each round gives a new copy
    // with new globals, and no engine left from the round before can be found.
    libDir_ = dir_ / ("lib-" + std::to_string(round++));
    fs::create_directories(libDir_);
    InstallLibrary();
    if (c.fake) {
      InstallEngine(c.fake, c.installAs);
      // Filed under the installed name, because a fake installed as ZqFacer.dll would not be
      // served by a script written for ZqNow.dll.
      Script(c.script, c.installAs);
    }
    Load();
    EXPECT_EQ(f_.init(), c.expected);
    // A failed init must leave nothing half started: exit then answers as if init had never been
    // called. The engine's own -12 is passed through, while a missing function or a zero length
    // becomes kEngineUnavailable.
    if (c.expected < 0) {
      EXPECT_EQ(f_.exit(), kNotInitialised);
    }
  }
}

// AES-128-CBC with a zero IV over the picture filled up to 16 * (N / 16 + 1) bytes.
std::string MakeRecord(const Bytes& picture, const std::string& key) {
  // A whole block is added even when the size is already a multiple of 16: 32 bytes become 16 * (2
  // + 1) = 48, and 100 become 16 * (6 + 1) = 112. The filler does not tell its own length, so only
  // the length at the head of the record says where the picture ends.
  Bytes plain = picture;
  plain.resize(16 * (picture.size() / 16 + 1), 0xEE);
  Bytes cipher(plain.size());
  const unsigned char iv[16] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), iv);
  // The data already fills whole blocks, and OpenSSL's own padding would add another 16 bytes.
  // With padding off, the single update below also writes the entire cipher text, so no final call
  // is needed.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, cipher.data(), &n, plain.data(), static_cast<int>(plain.size()));
  EVP_CIPHER_CTX_free(ctx);
  // EVP_EncodeBlock writes a terminating zero after the text, hence the extra byte: 48 cipher
  // bytes need 64 + 1. The resize afterwards drops it again.
  std::string text(4 * ((cipher.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), cipher.data(), static_cast<int>(cipher.size()));
  text.resize(static_cast<std::size_t>(written));
  char head[16];
  // Eight decimal digits filled with zeros, so a 32-byte picture gives "00000032" followed by 64
  // Base64 characters. The refusal cases below rely on this fixed width when they swap the head
  // with substr(8).
  std::snprintf(head, sizeof head, "%08zu", picture.size());
  return head + text;
}

std::string Hex(const Bytes& bytes) {
  std::string out;
  char two[3];
  for (unsigned char b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

// Fields of a recorded ZqViewMinut call: path, quality, handle, bytes=N, hex, perms.
std::vector<std::string> Fields(const std::string& call) {
  // Takes what lies between the first parenthesis and the last character, and splits it at commas.
  // A path containing a comma would shift every later field, so the temporary path must have none.
  std::vector<std::string> out;
  std::string inner = call.substr(call.find('(') + 1);
  inner.pop_back();
  std::istringstream parts(inner);
  for (std::string part; std::getline(parts, part, ',');) {
    while (!part.empty() && part.front() == ' ') part.erase(part.begin());
    out.push_back(part);
  }
  return out;
}

TEST_F(FaceLibraryTest, EncryptedRecordGoesToAPrivateTemporaryFileThatIsRemoved) {
  Ready();
  ::setenv(kRecordKeyVariable, kKey, 1);
  Bytes picture(32);
  // Gives 1, 8, 15 and so on up to 218, all different, so a lost, repeated or misplaced byte shows
  // in the hex comparison.
  for (int i = 0; i < 32; ++i) picture[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i * 7 + 1);
  char text[128] = "stale";
  // An empty save path selects the temporary file. On success this call returns 0, whereas
  // fromMemory returns 1.
  EXPECT_EQ(f_.fromRecord(MakeRecord(picture, kKey).c_str(), text, ""), 0);
  EXPECT_EQ(std::string(text).size(), 64u);  // 4 * ceil(48 / 3)
  const auto calls = CallsOf("ZqViewMinut");
  ASSERT_EQ(calls.size(), 1u);
  const auto fields = Fields(calls[0]);
  ASSERT_GE(fields.size(), 6u);
  // The path is recorded in quotes; the first and last characters are cut off to get the bare
  // name.
  const std::string path = fields[0].substr(1, fields[0].size() - 2);
  EXPECT_EQ(fields[1], "40");
  EXPECT_EQ(fields[3], "bytes=32");  // 48 bytes decrypted, 32 written
  EXPECT_EQ(fields[4], Hex(picture));
  // The engine saw this mode while the file existed: readable and writable by its owner alone.
  // After the call the file is gone, so the record is the only place to check it.
  EXPECT_EQ(fields[5], "perms=600");
  EXPECT_EQ(fs::path(path).filename().string().rfind("~XX", 0), 0u) << path;
  EXPECT_FALSE(fs::exists(path));
  const std::string log = Log();
  EXPECT_TRUE(Contains(log, Gbk("文件长度 00000032")));
  EXPECT_FALSE(Contains(log, text)) << "the feature text is never logged";
  EXPECT_TRUE(Contains(log, Gbk("0 特征文本 64 字符")));

  // A save path keeps the picture there.
  EXPECT_EQ(f_.fromRecord(MakeRecord(picture, kKey).c_str(), text, (dir_ / "kept.jpg").c_str()), 0);
  EXPECT_EQ(facematch_test::ReadFile(dir_ / "kept.jpg"), picture);
}

TEST_F(FaceLibraryTest, RecordKeyFromTheFileBesideTheLibrary) {
  Ready();
  // The temporary stream closes at the end of this statement, so the key is on disk before the
  // call. The line end makes the file 18 bytes long; the library must drop it to get a 16-byte
  // key. SetUp cleared the variable, so the file is the only source.
  std::ofstream(libDir_ + "/" + kRecordKeyFile) << kKey << "\r\n";
  Bytes picture(100, 0x5A);
  char text[128];
  EXPECT_EQ(f_.fromRecord(MakeRecord(picture, kKey).c_str(), text, (dir_ / "p.bin").c_str()), 0);
  EXPECT_EQ(facematch_test::ReadFile(dir_ / "p.bin"), picture);
}

TEST_F(FaceLibraryTest, RecordsThatCannotBeTakenAreRefused) {
  Ready();
  ::setenv(kRecordKeyVariable, kKey, 1);
  const std::string good = MakeRecord(Bytes(32, 1), kKey);
  struct Case {
    const char* name;
    std::string record;
    const char* key;  // nullptr: no key configured
    int expected;
    const char* logged;
  };
  // Most records are the good one with one part changed. Position 20 lies in the Base64 text,
  // which starts at 8, and the replacements there keep the total length, so only the character is
  // wrong. A declared length of 1 allows 16 * (1 / 16 + 1) = 16 cipher bytes, but 48 follow; a
  // declared 32 needs 48, but "QUJD" decodes to 3.
  const std::vector<Case> cases = {
      {"zero length", "00000000" + good.substr(8), kKey, kRefused, "文件长度 00000000"},
      {"shorter than its length field", "0000", kKey, kRefused, "加密记录不足 8 个字符"},
      {"negative length", "-0000032" + good.substr(8), kKey, kRefused, "加密记录长度无效: -32"},
      {"more than a picture may be", "99999999" + good.substr(8), kKey, kRefused, "加密记录长度无效: 99999999"},
      {"not a number", "abcdefgh" + good.substr(8), kKey, kRefused, "文件长度 abcdefgh"},
      {"more data than its length", "00000001" + good.substr(8), kKey, kRefused, "加密记录数据超过声明长度: 48 字节"},
      {"no key", good, nullptr, kRefused, "记录密钥未配置"},
      {"key of the wrong size", good, "short", kRefused, "记录密钥未配置"},
      // A faulty Base64 part would decrypt zeros into a picture for the engine.
      {"a character outside the alphabet", good.substr(0, 20) + "*" + good.substr(21), kKey, kRefused,
       "加密记录 Base64 无效"},
      {"a length that is no multiple of 4", good + "QUJ", kKey, kRefused, "加密记录 Base64 无效"},
      {"a byte above 127", good.substr(0, 20) + "\xC3\xA9" + good.substr(22), kKey, kRefused,
       "加密记录 Base64 无效"},
      {"no Base64 part", "00000032", kKey, kRefused, "加密记录数据不足: 0 字节"},
      {"fewer bytes than its cipher", "00000032QUJD", kKey, kRefused, "加密记录数据不足: 3 字节"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set or cleared for each case, since the previous case's value would otherwise stay. The
    // change takes effect without another init because the library reads the key at the call.
    if (c.key) ::setenv(kRecordKeyVariable, c.key, 1);
    else ::unsetenv(kRecordKeyVariable);
    char text[128] = "stale";
    EXPECT_EQ(f_.fromRecord(c.record.c_str(), text, (dir_ / "never.jpg").c_str()), c.expected);
    EXPECT_FALSE(fs::exists(dir_ / "never.jpg"));
    EXPECT_TRUE(Contains(Log(), Gbk(c.logged))) << Log();
  }
  // Every case was refused before the engine was asked for a feature.
  EXPECT_TRUE(CallsOf("ZqViewMinut").empty());
  char text[128];
  EXPECT_EQ(f_.fromRecord(nullptr, text, nullptr), kNullArgument);
  EXPECT_EQ(f_.fromRecord(good.c_str(), nullptr, nullptr), kNullArgument);
}

TEST_F(FaceLibraryTest, ScoresAreScaledTo100AndNegativeResultsPassThrough) {
  Ready();
  const Bytes bmp = facematch_test::MakeBmp(facematch_test::Pattern(4, 3, 3));
  char a[128], b[128];
  ASSERT_EQ(f_.fromMemory(bmp.data(), static_cast<int>(bmp.size()), a), 1);
  ASSERT_EQ(f_.fromMemory(bmp.data(), static_cast<int>(bmp.size()), b), 1);
  EXPECT_STREQ(a, b);  // the same picture gives the same feature
  EXPECT_TRUE(Contains(Log(), "w 4 h 3 cmo 0 dpi 0"));
  EXPECT_FALSE(Contains(Log(), a));
  // Compares only the start of the call: width 4, height 3, mode 0 and resolution 0, in the order
  // of the log line above. The rest of the call is left out.
  EXPECT_EQ(CallsOf("ZqViewImMut")[0].substr(0, 30), "ZqViewImMut(4, 3, 0, 0, 40, co");
  // The engine's 0 to 127 becomes 0 to 100, rounded to the nearest: 64 * 100 / 127 = 50.4 gives 50
  // and 1 gives 0.8, so 1. Cutting off would turn that 1 into 0, and rounding up would turn 126
  // (99.2) into 100. Negative values are error codes and must not be scaled.
  const std::vector<std::pair<int, int>> cases = {{127, 100}, {64, 50}, {0, 0}, {-5, -5}, {1, 1}, {126, 99}};
  for (auto [engine, expected] : cases) {
    SCOPED_TRACE(engine);
    Script("ZqViewVersn length=48\nZqViewMatch result=" + std::to_string(engine) + "\n");
    EXPECT_EQ(f_.compareFeatures(a, b), expected);
    EXPECT_EQ(f_.compareTwo(bmp.data(), static_cast<int>(bmp.size()), bmp.data(), static_cast<int>(bmp.size())), expected);
    // The space after the number is part of the match; without it a score of 1 would also be found
    // in the line for 100.
    EXPECT_TRUE(Contains(Log(), Gbk("相似度得分:" + std::to_string(expected) + " ")));
  }
  // Unscripted, the fake scores equal features 127: identical pictures compare as 100.
  Script("ZqViewVersn length=48\n");
  EXPECT_EQ(f_.compareFeatures(a, b), 100);
}

// A JPEG 2000 of grey and alpha reaches the engine as the RGB picture of its grey: the same
// pixels as a BMP of those colours, so the two compare as equal.
TEST_F(FaceLibraryTest, JpegTwoThousandWithAlphaReachesTheEngineInColour) {
  Ready();
  facematch_test::Jpeg2000Planes j2k{4, 3, 8, false, 0, {{}, {}}};
  facematch_test::Rgb rgb{4, 3, 3, {}};
  // Twelve pixels for 4 x 3. The grey runs from 3 to 223 and the alpha from 255 down to 244, so
  // blending with the alpha, rather than dropping it, could change pixels and show up in the
  // hashes.
  for (int i = 0; i < 12; ++i) {
    j2k.planes[0].push_back(i * 20 + 3);
    j2k.planes[1].push_back(255 - i);
    rgb.pixels.insert(rgb.pixels.end(), 3, static_cast<unsigned char>(i * 20 + 3));
  }
  const Bytes first = facematch_test::MakeJpeg2000Planes(j2k, true);
  const Bytes second = facematch_test::MakeBmp(rgb);
  EXPECT_EQ(f_.compareTwo(first.data(), static_cast<int>(first.size()), second.data(), static_cast<int>(second.size())),
            100);
  const auto calls = CallsOf("ZqViewImMut");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].substr(0, 30), "ZqViewImMut(4, 3, 0, 0, 40, co");
  EXPECT_EQ(calls[0].substr(calls[0].size() - 17), calls[1].substr(calls[1].size() - 17));  // pixel hashes
}

TEST_F(FaceLibraryTest, PicturesInMemoryWithoutAPictureOrAFace) {
  Ready();
  const Bytes bmp = facematch_test::MakeBmp(facematch_test::Pattern(4, 3, 3));
  const Bytes junk(64, 'j');
  char text[128] = "stale";
  EXPECT_EQ(f_.fromMemory(junk.data(), static_cast<int>(junk.size()), text), kNoPictureOrFeature);
  // The buffer held "stale" before the call, so this shows that a failure empties it and the
  // caller cannot take an old text for a new feature.
  EXPECT_STREQ(text, "");
  EXPECT_TRUE(Contains(Log(), Gbk("加载图片数据失败")));
  // The first picture is good here, so the log has to name the second as the one that failed.
  EXPECT_EQ(f_.compareTwo(bmp.data(), static_cast<int>(bmp.size()), junk.data(), 64), kNoPictureOrFeature);
  EXPECT_TRUE(Contains(Log(), Gbk("加载图片2数据失败")));
  Script("ZqViewVersn length=48\nZqViewImMut result=0\n");
  std::strcpy(text, "stale");
  EXPECT_EQ(f_.fromMemory(bmp.data(), static_cast<int>(bmp.size()), text), kNoPictureOrFeature);
  EXPECT_STREQ(text, "");
  EXPECT_TRUE(Contains(Log(), Gbk("获取人脸特征失败 0")));
  EXPECT_EQ(f_.compareTwo(bmp.data(), static_cast<int>(bmp.size()), bmp.data(), static_cast<int>(bmp.size())),
            kNoPictureOrFeature);
  EXPECT_TRUE(Contains(Log(), Gbk("获取人脸特征1失败 0")));
}

TEST_F(FaceLibraryTest, FeatureTextsLongerThanAFeatureAreRefused) {
  Ready();
  const std::string longest(64, 'A');  // 4 * ceil(48 / 3)
  Script("ZqViewVersn length=48\nZqViewMatch result=127\n");
  // A feature text shorter than the full length is accepted: "QUJD" is only 3 bytes. The limit
  // works upwards alone, at 64 characters.
  EXPECT_EQ(f_.compareFeatures(longest.c_str(), "QUJD"), 100);
  const std::string tooLong(65, 'A');
  EXPECT_EQ(f_.compareFeatures(tooLong.c_str(), "QUJD"), kRefused);
  EXPECT_EQ(f_.compareFeatures("QUJD", tooLong.c_str()), kRefused);
  EXPECT_TRUE(Contains(Log(), Gbk("特征文本过长: 65 字符")));
  // Only the first comparison reached the engine; both refusals came before it, whichever side
  // held the long text.
  EXPECT_EQ(CallsOf("ZqViewMatch").size(), 1u);
}

TEST_F(FaceLibraryTest, FeatureTextsWithALineEndCompareAsTheirFeature) {
  Ready();
  const Bytes bmp = facematch_test::MakeBmp(facematch_test::Pattern(4, 3, 3));
  char text[128];
  ASSERT_EQ(f_.fromMemory(bmp.data(), static_cast<int>(bmp.size()), text), 1);
  ASSERT_EQ(std::strlen(text), 64u);
  // Unscripted, the fake scores equal features 127 and others less.
  for (const char* end : {"\r\n", "\n", " \t\r\n"}) {
    SCOPED_TRACE(testing::PrintToString(end));
    const std::string withEnd = std::string(text) + end;
    // With its line end the text has 65 to 68 characters, over the limit of 64, so trailing blanks
    // must be left out before the length is judged.
    EXPECT_EQ(f_.compareFeatures(withEnd.c_str(), text), 100);
    EXPECT_EQ(f_.compareFeatures(text, withEnd.c_str()), 100);
  }
  // Leading blanks are the decoder's too; anything else past a feature text is refused.
  EXPECT_EQ(f_.compareFeatures((std::string("  ") + text).c_str(), text), 100);
  // Here 68 characters remain once the line end is dropped, so the text counts as too long.
  EXPECT_EQ(f_.compareFeatures((std::string(text) + "QUJD\r\n").c_str(), text), kRefused);
}

TEST_F(FaceLibraryTest, FacePositionsFromFilesAndFrames) {
  Ready();
  const std::string picture = dir_ / "face.bmp";
  facematch_test::WriteFile(picture, facematch_test::MakeBmp(facematch_test::Pattern(6, 4, 3)));
  // Fifteen faces of four integers fill 60 places; the last four are a guard that shows a write
  // past the end.
  int rects[64];
  std::fill(std::begin(rects), std::end(rects), -1);
  Script("ZqViewVersn length=48\nZqViewDetct faces=\"10,20,30,40;1,2,3,4\"\n");
  EXPECT_EQ(f_.positions(picture.c_str(), rects), 2);
  // The engine gives corner and size, the library two corners: 10,20,30,40 becomes 10, 20, 10 + 30
  // = 40, 20 + 40 = 60. The ninth value is still -1, so nothing is written after the second face.
  EXPECT_EQ(std::vector<int>(rects, rects + 9), (std::vector<int>{10, 20, 40, 60, 1, 2, 4, 6, -1}));
  EXPECT_EQ(CallsOf("ZqViewDetct")[0].substr(0, 35), "ZqViewDetct(15, 6, 4, 0, 0, 0, cont");
  EXPECT_TRUE(Contains(Log(), Gbk("序号:1 x1 1 y1 2 x2 4 y2 6")));

  // More faces than the capacity: 15 reported, nothing written past 60 integers.
  std::string many;
  for (int i = 0; i < 20; ++i) many += std::to_string(i) + ",0,1,1;";
  Script("ZqViewVersn length=48\nZqViewDetct faces=\"" + many + "\"\n");
  std::fill(std::begin(rects), std::end(rects), -1);
  EXPECT_EQ(f_.positions(picture.c_str(), rects), kFaceCapacity);
  // Each face's x is its index, so the fifteenth, index 14, starts at 14 * 4 = 56. Index 60 would
  // be the sixteenth.
  EXPECT_EQ(rects[56], 14);
  EXPECT_EQ(rects[60], -1);

  // No face: the engine's result, rects[0] = 0, and the count line.
  Script("ZqViewVersn length=48\nZqViewDetct result=3\n");
  rects[0] = 99;
  EXPECT_EQ(f_.positions(picture.c_str(), rects), 3);
  EXPECT_EQ(rects[0], 0);
  EXPECT_TRUE(Contains(Log(), Gbk("FaceArr Size 4")));
  EXPECT_TRUE(Contains(Log(), Gbk("人脸数量: 0")));
  Script("ZqViewVersn length=48\nZqViewDetct result=-8\n");
  EXPECT_EQ(f_.positions(picture.c_str(), rects), -8);

  // Unreadable pictures.
  Script("ZqViewVersn length=48\n");
  EXPECT_EQ(f_.positions((dir_ / "missing.jpg").c_str(), rects), kPictureUnreadable);
  facematch_test::WriteFile(dir_ / "bad.jpg", Bytes(100, 'x'));
  EXPECT_EQ(f_.positions((dir_ / "bad.jpg").c_str(), rects), kPictureUnreadable);
  EXPECT_EQ(f_.exists((dir_ / "missing.jpg").c_str()), 0);
  EXPECT_EQ(f_.exists(picture.c_str()), 1);

  // Frames go to the engine as they are; nonsense sizes are refused.
  Script("ZqViewVersn length=48\nZqViewDetct faces=\"5,6,7,8\"\n");
  // One byte for each of the 12 x 10 pixels, as the grey mode needs.
  const Bytes grey(12 * 10, 128);
  EXPECT_EQ(f_.positionsInFrame(grey.data(), 12, 10, 2 /* grey */, 96, rects), 1);
  EXPECT_EQ(std::vector<int>(rects, rects + 4), (std::vector<int>{5, 6, 12, 14}));
  // The last call is taken because the record still holds the detections made from files earlier
  // in this test.
  EXPECT_EQ(CallsOf("ZqViewDetct").back().substr(0, 37), "ZqViewDetct(15, 12, 10, 2, 96, 0, con");
  EXPECT_EQ(f_.positionsInFrame(grey.data(), 0, 10, 2, 96, rects), kNoPictureOrFeature);
  EXPECT_EQ(f_.positionsInFrame(grey.data(), 12, 10, 3, 96, rects), kNoPictureOrFeature);
}

// Pictures whose headers declare more than the loader decodes are refused from the header, by
// file and from memory, and the library answers the next picture as before.
TEST_F(FaceLibraryTest, PicturesDeclaringMoreThanTheLoaderDecodesAreRefused) {
  Ready();
  Script("ZqViewVersn length=48\nZqViewDetct faces=\"1,2,3,4\"\n");
  const Bytes good = facematch_test::MakeBmp(facematch_test::Pattern(6, 4, 3));
  facematch_test::WriteFile(dir_ / "good.bmp", good);
  // 8200 x 8200 is 67,240,000 pixels, just over 2^26 = 67,108,864. The code stream added after it
  // has 26,257,920 pixels, well within that, so it is the buffer limit that must refuse it.
  std::vector<testing_support::DeclaredPicture> pictures = testing_support::HostilePictures();
  // Within the kit's bound, beyond the loader's: 2^26 pixels, or 512 MiB for its buffers.
  pictures.push_back({"jpeg 8200x8200 baseline", testing_support::DeclaredJpeg(8200, 8200, false)});
  pictures.push_back({"j2k 4208x6240, 3 components", testing_support::DeclaredCodeStream(4208, 6240, 3, 4208, 6240)});
  for (const auto& [name, bytes] : pictures) {
    SCOPED_TRACE(name);
    // Whole pictures up to the largest the budget takes decode for real (the bench measures them);
    // a small picture under metadata left unread is read.
    if (name.find(", whole") != std::string::npos || name.find("texts") != std::string::npos) continue;
    const std::string path = dir_ / "hostile";
    facematch_test::WriteFile(path, Bytes(bytes.begin(), bytes.end()));
    int rects[64];
    EXPECT_EQ(f_.positions(path.c_str(), rects), kPictureUnreadable);
    char text[128] = "stale";
    EXPECT_EQ(f_.fromMemory(bytes.data(), static_cast<int>(bytes.size()), text), kNoPictureOrFeature);
    EXPECT_STREQ(text, "");
    // Run after every refusal, so a decoder or budget left in a bad state is tied to the picture
    // that caused it.
    EXPECT_EQ(f_.positions((dir_ / "good.bmp").c_str(), rects), 1);
  }
  // Feature extraction is never reached. The detections of the good picture are recorded under
  // ZqViewDetct and do not count here.
  EXPECT_TRUE(CallsOf("ZqViewImMut").empty());
}

TEST_F(FaceLibraryTest, NullArgumentsAndTheUninitialisedState) {
  InstallEngine("fake_face_engine", "ZqNow.dll");
  Load();
  const Bytes bmp = facematch_test::MakeBmp(facematch_test::Pattern(4, 3, 3));
  const int size = static_cast<int>(bmp.size());
  char text[128];
  int rects[60];
  // Before face_init.
  EXPECT_EQ(f_.fromImage("x.jpg", text), kNotInitialised);
  // Too short to be a valid record, yet the answer is about the state: that check comes before the
  // record is looked at.
  EXPECT_EQ(f_.fromRecord("00000032AAAA", text, nullptr), kNotInitialised);
  EXPECT_EQ(f_.fromMemory(bmp.data(), size, text), kNotInitialised);
  EXPECT_EQ(f_.compareTwo(bmp.data(), size, bmp.data(), size), kNotInitialised);
  EXPECT_EQ(f_.compareFeatures("QUJD", "QUJD"), kNotInitialised);
  // This call answers 0 or 1, so without init it says "no face" instead of giving the error code
  // of the others.
  EXPECT_EQ(f_.exists("x.jpg"), 0);
  EXPECT_EQ(f_.positions("x.jpg", rects), kNotInitialised);
  EXPECT_EQ(f_.positionsInFrame(bmp.data(), 2, 2, 2, 0, rects), kNotInitialised);
  EXPECT_TRUE(Calls().empty());
  // Null pointers once initialised.
  ASSERT_GT(f_.init(), 0);
  EXPECT_EQ(f_.fromImage(nullptr, text), kNullArgument);
  EXPECT_EQ(f_.fromImage("x.jpg", nullptr), kNullArgument);
  EXPECT_EQ(f_.fromMemory(nullptr, size, text), kNullArgument);
  EXPECT_EQ(f_.fromMemory(bmp.data(), size, nullptr), kNullArgument);
  EXPECT_EQ(f_.compareTwo(nullptr, size, bmp.data(), size), kNullArgument);
  EXPECT_EQ(f_.compareFeatures(nullptr, "QUJD"), kNullArgument);
  EXPECT_EQ(f_.exists(nullptr), kNullArgument);
  EXPECT_EQ(f_.positions("x.jpg", nullptr), kNullArgument);
  // With a valid result array a null path counts as an unreadable picture, not a null argument,
  // and the face count place is still set to 0.
  EXPECT_EQ(f_.positions(nullptr, rects), kPictureUnreadable);  // no picture to load
  EXPECT_EQ(rects[0], 0);
  EXPECT_EQ(f_.positionsInFrame(nullptr, 2, 2, 2, 0, rects), kNullArgument);
  EXPECT_EQ(f_.positionsInFrame(bmp.data(), 2, 2, 2, 0, nullptr), kNullArgument);
}

}  // namespace
}  // namespace facematch
