/*
 * Checks that GuardExport returns the body's own result when it finishes and the given fallback
 * when it throws. Record gathers the reports in g_reports, which is cleared first and later
 * compared as a whole, so a missing, extra or reordered report fails the test.
 */
#include "platform/export_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_reports;
void Record(const char* function, const char* what) {
  g_reports.push_back(std::string(function) + ": " + what);
}
void Refuse(const char*, const char*) { throw std::runtime_error("no room for the report"); }

TEST(ExportGuard, AThrowingBodyAnswersTheFailureValueAndIsReported) {
  g_reports.clear();
  const char* const kEmpty = "";
  EXPECT_EQ(platform::GuardExport("Sum", &Record, -1, [] { return 2 + 3; }), 5);
  EXPECT_EQ(platform::GuardExport("Count", &Record, -1, []() -> int { throw std::length_error("vector"); }),
            -1);
  // EXPECT_EQ compares these pointers by address, so the very pointer passed as fallback must come
  // back. The thrown int has no what(), hence "unknown exception" in the list below.
  EXPECT_EQ(platform::GuardExport("Text", &Record, kEmpty, []() -> const char* { throw 7; }), kEmpty);
  EXPECT_EQ(platform::GuardExport("Buffer", &Record, nullptr,
                                  []() -> const unsigned char* { throw std::bad_alloc(); }),
            nullptr);
  bool ran = false;
  platform::GuardExport("Set", &Record, [&] {
    ran = true;
    throw std::runtime_error("bad value");
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(g_reports, (std::vector<std::string>{"Count: vector", "Text: unknown exception",
                                                 "Buffer: std::bad_alloc", "Set: bad value"}));
  // A report that fails itself, or none at all, still leaves the answer to the guard.
  EXPECT_EQ(platform::GuardExport("Count", &Refuse, 0, []() -> int { throw 1; }), 0);
  EXPECT_EQ(platform::GuardExport("Count", nullptr, 4, []() -> int { throw 1; }), 4);
}

}  // namespace
