// The fake vendor libraries behave as the service's tests rely on: scripted answers, recorded
// calls, load/unload events of the real file, and the scanner's callback flow.
#include "testing/vendors/vendor_kit.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "testing/temp_dir.h"

namespace {

using namespace testing_support;

class VendorKitTest : public ::testing::Test {
 protected:
  void SetUp() override { UseFakeControlDir(control_.path()); }
  void TearDown() override { ::unsetenv(kFakeControlDirVariable); }

  std::string Install(const char* fake, const std::string& name) {
    return InstallFake(program_.path(), "ABCD", fake, name);
  }

  TempDir control_;
  TempDir program_;
};

template <class F>
F Bind(void* handle, const char* name) {
  return reinterpret_cast<F>(dlsym(handle, name));
}

using Probe = int (*)(int, char*);

TEST_F(VendorKitTest, ProbeAnswersFromScriptAndRecordsEachCall) {
  std::string path = Install("fake_probe", "ICC_COMM_ABCD.dll");
  WriteScript(control_.path(), "ICC_COMM_ABCD.dll",
              "# comment\n"
              "IT_Other result=9\n"
              "IT_ProbeDeviceId result=-3,0,7 out=\"ID\\xB2\\xE2 \\\"q\\\"\\\\\\n\"\n");

  // The sequence goes on across unloads, as the service frees the library after each call.
  std::vector<int> results;
  std::string out;
  for (int i = 0; i < 4; ++i) {
    void* handle = dlopen(path.c_str(), RTLD_NOW);
    ASSERT_NE(handle, nullptr) << dlerror();
    char buffer[256];
    std::memset(buffer, 'z', sizeof buffer);
    results.push_back(Bind<Probe>(handle, "IT_ProbeDeviceId")(i + 1, buffer));
    out = buffer;
    dlclose(handle);
  }
  EXPECT_EQ(results, (std::vector<int>{-3, 0, 7, 7}));
  EXPECT_EQ(out, "ID\xB2\xE2 \"q\"\\\n");
  EXPECT_EQ(ReadCalls(control_.path(), "ICC_COMM_ABCD.dll"),
            (std::vector<std::string>{"IT_ProbeDeviceId(1)", "IT_ProbeDeviceId(2)", "IT_ProbeDeviceId(3)",
                                      "IT_ProbeDeviceId(4)"}));
  EXPECT_EQ(CountEvents(control_.path(), "ICC_COMM_ABCD.dll", "load"), 4);
  EXPECT_EQ(CountEvents(control_.path(), "ICC_COMM_ABCD.dll", "unload"), 4);

  // A changed sequence starts from its beginning; an over-long output is cut to the buffer.
  WriteScript(control_.path(), "ICC_COMM_ABCD.dll",
              "IT_ProbeDeviceId result=5,6 out=" + std::string(300, 'a'));
  void* handle = dlopen(path.c_str(), RTLD_NOW);
  ASSERT_NE(handle, nullptr);
  char buffer[256];
  EXPECT_EQ(Bind<Probe>(handle, "IT_ProbeDeviceId")(1, buffer), 5);
  EXPECT_EQ(std::string(buffer), std::string(255, 'a'));

  // Without a line for the function: result 0 and an empty output.
  WriteScript(control_.path(), "ICC_COMM_ABCD.dll", "");
  std::memset(buffer, 'z', sizeof buffer);
  EXPECT_EQ(Bind<Probe>(handle, "IT_ProbeDeviceId")(1, buffer), 0);
  EXPECT_EQ(buffer[0], '\0');
  dlclose(handle);
}

TEST_F(VendorKitTest, LibraryStaysMappedUntilLastClose) {
  std::string path = Install("fake_probe", "ICC_COMM_ABCD.dll");
  void* first = dlopen(path.c_str(), RTLD_NOW);
  void* second = dlopen(path.c_str(), RTLD_NOW);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  dlclose(first);
  EXPECT_EQ(CountEvents(control_.path(), "ICC_COMM_ABCD.dll", "load"), 1);
  EXPECT_EQ(CountEvents(control_.path(), "ICC_COMM_ABCD.dll", "unload"), 0);
  dlclose(second);
  EXPECT_EQ(CountEvents(control_.path(), "ICC_COMM_ABCD.dll", "unload"), 1);
}

TEST_F(VendorKitTest, CopiesOfOneFakeKeepTheirOwnNames) {
  // Loaded globally, one copy's runtime must not stand in for the other's.
  std::string a = Install("fake_probe", "ICC_COMM_A.dll");
  std::string b = InstallFake(program_.path(), "EFGH", "fake_probe.dll", "ICC_COMM_B.dll");
  void* ha = dlopen(a.c_str(), RTLD_NOW | RTLD_GLOBAL);
  void* hb = dlopen(b.c_str(), RTLD_NOW | RTLD_GLOBAL);
  ASSERT_TRUE(ha && hb);
  char buffer[256];
  Bind<Probe>(ha, "IT_ProbeDeviceId")(1, buffer);
  Bind<Probe>(hb, "IT_ProbeDeviceId")(2, buffer);
  dlclose(hb);
  dlclose(ha);
  EXPECT_EQ(ReadCalls(control_.path(), "ICC_COMM_A.dll"), std::vector<std::string>{"IT_ProbeDeviceId(1)"});
  EXPECT_EQ(ReadCalls(control_.path(), "ICC_COMM_B.dll"), std::vector<std::string>{"IT_ProbeDeviceId(2)"});
}

TEST_F(VendorKitTest, WithoutControlDirFakesAnswerDefaultsAndWriteNothing) {
  std::string path = Install("fake_probe", "ICC_COMM_ABCD.dll");
  WriteScript(control_.path(), "ICC_COMM_ABCD.dll", "IT_ProbeDeviceId result=4 out=x\n");
  ::unsetenv(kFakeControlDirVariable);
  void* handle = dlopen(path.c_str(), RTLD_NOW);
  ASSERT_NE(handle, nullptr);
  char buffer[256] = "stale";
  EXPECT_EQ(Bind<Probe>(handle, "IT_ProbeDeviceId")(1, buffer), 0);
  EXPECT_EQ(buffer[0], '\0');
  dlclose(handle);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(control_.path()), {}), 1);  // the script alone
}

TEST_F(VendorKitTest, BlockedCallIsRecordedAndHeldUntilReleased) {
  std::string path = Install("fake_probe", "ICC_COMM_ABCD.dll");
  std::string release = control_ / "release";
  WriteScript(control_.path(), "ICC_COMM_ABCD.dll", "IT_ProbeDeviceId result=1 block=" + release + "\n");
  void* handle = dlopen(path.c_str(), RTLD_NOW);
  ASSERT_NE(handle, nullptr);
  std::atomic<int> result{-100};
  std::thread caller([&] {
    char buffer[256];
    result = Bind<Probe>(handle, "IT_ProbeDeviceId")(7, buffer);
  });
  ASSERT_TRUE(WaitForCalls(control_.path(), "ICC_COMM_ABCD.dll", 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(result, -100);
  std::ofstream(release).put('x');
  caller.join();
  EXPECT_EQ(result, 1);
  dlclose(handle);
}

TEST_F(VendorKitTest, LibrariesThatLackAFunctionOrAreNoObjectAtAll) {
  struct Case {
    const char* fake;
    const char* present;
    const char* missing;
  };
  for (const Case& c : {Case{"fake_probe_missing", "IT_Other", "IT_ProbeDeviceId"},
                        Case{"fake_scanner_no_ui", "wt_StartInput", "wt_StartInputUI"},
                        Case{"fake_scanner", "wt_StartInputUI", "IT_ProbeDeviceId"}}) {
    SCOPED_TRACE(c.fake);
    void* handle = dlopen(Install(c.fake, std::string(c.fake) + ".dll").c_str(), RTLD_NOW);
    ASSERT_NE(handle, nullptr);
    EXPECT_NE(dlsym(handle, c.present), nullptr);
    EXPECT_EQ(dlsym(handle, c.missing), nullptr);
    dlclose(handle);
  }
  std::string corrupt = program_ / "ABCD/ICC_COMM_BAD.dll";
  WriteCorruptLibrary(corrupt);
  EXPECT_TRUE(std::filesystem::exists(corrupt));
  EXPECT_EQ(dlopen(corrupt.c_str(), RTLD_NOW), nullptr);
}

// --- scanner -------------------------------------------------------------------------------------

using Callback = void (*)(int, int, const char*);

struct ScannerApi {
  void* (*initAll)(int);
  int (*freeAll)(void*);
  int (*configAttribute)(void*, const char*, const char*);
  int (*queryDeviceName)(void*, char*);
  int (*queryDeviceList)(void*, char*);
  int (*setCallBack)(void*, Callback);
  int (*startInput)(void*);
  int (*getImageInfo)(void*, unsigned char*);

  explicit ScannerApi(void* h)
      : initAll(Bind<void* (*)(int)>(h, "wt_initAll")),
        freeAll(Bind<int (*)(void*)>(h, "wt_freeAll")),
        configAttribute(Bind<int (*)(void*, const char*, const char*)>(h, "wt_ConfigAttribute")),
        queryDeviceName(Bind<int (*)(void*, char*)>(h, "wt_QueryDeviceName")),
        queryDeviceList(Bind<int (*)(void*, char*)>(h, "wt_QueryDeviceList")),
        setCallBack(Bind<int (*)(void*, Callback)>(h, "wt_SetCallBackFunc")),
        startInput(Bind<int (*)(void*)>(h, "wt_StartInput")),
        getImageInfo(Bind<int (*)(void*, unsigned char*)>(h, "wt_GetImageInfo")) {}
};

// What the scanner's callback saw; it runs on the fake's thread.
struct Seen {
  std::mutex mutex;
  const ScannerApi* api = nullptr;
  void* device = nullptr;
  std::vector<std::string> events;
  std::vector<std::vector<unsigned char>> images;  // copy of each page's bitmap, empty when none
} g_seen;

std::int32_t Get32(const std::vector<unsigned char>& b, std::size_t at) {
  return static_cast<std::int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                   static_cast<std::uint32_t>(b[at + 3]) << 24);
}

void OnScanEvent(int, int, const char* event) {
  std::lock_guard lock(g_seen.mutex);
  g_seen.events.push_back(event);
  if (std::string(event) == "PageEnd") {
    unsigned char record[fake_scan::kImageRecordSize] = {};
    g_seen.api->getImageInfo(g_seen.device, record);
    const unsigned char* dib = nullptr;
    std::memcpy(&dib, record + fake_scan::kImagePointerOffset, sizeof dib);
    std::vector<unsigned char> copy;
    if (dib != nullptr) {
      copy.assign(dib, dib + 40);
      std::size_t table = Get32(copy, 0) == 40 && copy[14] == 8 ? 1024 : 0;
      copy.assign(dib, dib + 40 + table + Get32(copy, 20));
    }
    g_seen.images.push_back(std::move(copy));
  }
}

class ScannerTest : public VendorKitTest {
 protected:
  void SetUp() override {
    VendorKitTest::SetUp();
    handle_ = dlopen(Install("fake_scanner", "SCAN_ABCD.dll").c_str(), RTLD_NOW);
    ASSERT_NE(handle_, nullptr);
    api_.emplace(handle_);
    std::lock_guard lock(g_seen.mutex);
    g_seen.api = &*api_;
    g_seen.events.clear();
    g_seen.images.clear();
  }
  void TearDown() override {
    if (handle_ != nullptr) dlclose(handle_);
    VendorKitTest::TearDown();
  }

  void* handle_ = nullptr;
  std::optional<ScannerApi> api_;
};

TEST_F(ScannerTest, DeviceQueriesAndAttributesAreRecorded) {
  void* device = api_->initAll(0);
  ASSERT_NE(device, nullptr);
  char name[50];
  char list[1025];
  EXPECT_NE(api_->queryDeviceName(device, name), 0);
  EXPECT_STREQ(name, "Scanner A");
  EXPECT_NE(api_->queryDeviceList(device, list), 0);
  EXPECT_STREQ(list, "Scanner A;Scanner B");
  EXPECT_EQ(api_->configAttribute(device, "ScanDelBlankPages", "-2"), 1);
  EXPECT_EQ(api_->configAttribute(device, "\xC3\xFB", nullptr), 1);
  EXPECT_EQ(api_->freeAll(device), 1);
  EXPECT_EQ(
      ReadCalls(control_.path(), "SCAN_ABCD.dll"),
      (std::vector<std::string>{"wt_initAll(0)", "wt_QueryDeviceName(device)", "wt_QueryDeviceList(device)",
                                "wt_ConfigAttribute(device, \"ScanDelBlankPages\", \"-2\")",
                                "wt_ConfigAttribute(device, \"\\xC3\\xFB\", null)", "wt_freeAll(device)"}));

  WriteScript(control_.path(), "SCAN_ABCD.dll",
              "wt_initAll result=0\nwt_QueryDeviceName out=" + std::string(60, 'n'));
  EXPECT_EQ(api_->initAll(0), nullptr);
  api_->queryDeviceName(device, name);
  EXPECT_EQ(std::string(name), std::string(49, 'n'));
}

TEST_F(ScannerTest, BatchReportsEachPageWithItsBitmap) {
  struct Case {
    const char* script;
    std::vector<std::string> events;
    int bits, width, height;
    bool topDown;
  };
  const std::vector<std::string> twoPages{"PageEnd", "PageEnd", "BatchEnd"};
  for (const Case& c : {
           Case{"", twoPages, 24, 64, 48, false},
           Case{"wt_StartInput bits=8 width=61 height=5", twoPages, 8, 61, 5, false},
           Case{"wt_StartInput pages=3 width=3 height=2 topdown=1",
                {"PageEnd", "PageEnd", "PageEnd", "BatchEnd"},
                24,
                3,
                2,
                true},
           Case{"wt_StartInput pages=1 batchend=0", {"PageEnd"}, 24, 64, 48, false},
           Case{"wt_GetImageInfo noimage=1", twoPages, 0, 0, 0, false},
       }) {
    SCOPED_TRACE(c.script);
    WriteScript(control_.path(), "SCAN_ABCD.dll", c.script);
    {
      std::lock_guard lock(g_seen.mutex);
      g_seen.events.clear();
      g_seen.images.clear();
    }
    void* device = api_->initAll(0);
    g_seen.device = device;
    ASSERT_EQ(api_->setCallBack(device, &OnScanEvent), 1);
    ASSERT_EQ(api_->startInput(device), 1);
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard lock(g_seen.mutex);
        if (g_seen.events.size() >= c.events.size()) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    api_->freeAll(device);  // stops and joins the feeder: nothing more arrives after this

    std::lock_guard lock(g_seen.mutex);
    EXPECT_EQ(g_seen.events, c.events);
    std::size_t pages = static_cast<std::size_t>(std::count(c.events.begin(), c.events.end(), "PageEnd"));
    ASSERT_EQ(g_seen.images.size(), pages);
    for (std::size_t page = 0; page < pages; ++page) {
      const std::vector<unsigned char>& dib = g_seen.images[page];
      if (c.bits == 0) {
        EXPECT_TRUE(dib.empty());
        continue;
      }
      ASSERT_GE(dib.size(), 40u);
      std::size_t stride = (static_cast<std::size_t>(c.width) * c.bits / 8 + 3) / 4 * 4;
      EXPECT_EQ(Get32(dib, 0), 40);
      EXPECT_EQ(Get32(dib, 4), c.width);
      EXPECT_EQ(Get32(dib, 8), c.topDown ? -c.height : c.height);
      EXPECT_EQ(dib[12] | dib[13] << 8, 1);
      EXPECT_EQ(dib[14] | dib[15] << 8, c.bits);
      EXPECT_EQ(Get32(dib, 16), 0);
      EXPECT_EQ(Get32(dib, 20), static_cast<std::int32_t>(stride * c.height));
      EXPECT_EQ(Get32(dib, 24), 7874);
      EXPECT_EQ(Get32(dib, 28), 7874);
      EXPECT_EQ(Get32(dib, 32), 0);
      EXPECT_EQ(Get32(dib, 36), 0);
      std::size_t table = c.bits == 8 ? 1024 : 0;
      ASSERT_EQ(dib.size(), 40 + table + stride * c.height);
      if (c.bits == 8) {
        EXPECT_EQ(dib[40 + 200 * 4 + 1], 200);  // grey: entry i is (i, i, i)
      }
      // Top-left pixel: the last stored row unless top-down; blue, green, red for 24 bits.
      const unsigned char* topRow = dib.data() + 40 + table + (c.topDown ? 0 : stride * (c.height - 1));
      int x = c.width - 1;
      fake_scan::Rgb want = fake_scan::PixelColour(static_cast<int>(page), x, 0, c.bits);
      fake_scan::Rgb got = c.bits == 8 ? fake_scan::Rgb{topRow[x], topRow[x], topRow[x]}
                                       : fake_scan::Rgb{topRow[x * 3 + 2], topRow[x * 3 + 1], topRow[x * 3]};
      EXPECT_EQ(got, want) << "page " << page;
    }
    if (pages > 1 && c.bits != 0) {
      EXPECT_NE(g_seen.images[0], g_seen.images[1]);
    }
  }
}

TEST_F(ScannerTest, FreeAllStopsTheFeederBeforeReturning) {
  WriteScript(control_.path(), "SCAN_ABCD.dll", "wt_StartInput pages=100 page_delay_ms=20\n");
  void* device = api_->initAll(0);
  g_seen.device = device;
  api_->setCallBack(device, &OnScanEvent);
  api_->startInput(device);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  api_->freeAll(device);
  std::size_t seen = 0;
  {
    std::lock_guard lock(g_seen.mutex);
    seen = g_seen.events.size();
  }
  EXPECT_GT(seen, 0u);
  EXPECT_LT(seen, 50u);  // the batch was cut short, not waited out
  // Unloading right after freeAll must be safe and quiet.
  dlclose(handle_);
  handle_ = nullptr;
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  std::lock_guard lock(g_seen.mutex);
  EXPECT_EQ(g_seen.events.size(), seen);
  EXPECT_EQ(CountEvents(control_.path(), "SCAN_ABCD.dll", "unload"), 1);
}

}  // namespace
