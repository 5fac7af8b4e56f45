#pragma once
// The body of an exported C function runs inside GuardExport: an exception that would cross into
// the C caller (and end its process) is reported and the function answers its failure value.
#include <cstdio>
#include <exception>
#include <type_traits>
#include <utility>

namespace platform {

// Told which export failed and why; it must not throw (what it throws is dropped).
using ExportFailureReport = void (*)(const char* function, const char* what);

// The report of a library without a log of its own: one line on standard error.
inline void ReportExportFailureOnStderr(const char* function, const char* what) {
  std::fprintf(stderr, "%s: %s\n", function, what);
}

namespace export_guard_detail {

inline void Report(ExportFailureReport report, const char* function, const char* what) noexcept {
  if (!report) return;
  try {
    report(function, what);
  } catch (...) {
  }
}

inline void ReportCurrent(ExportFailureReport report, const char* function) noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    Report(report, function, e.what());
  } catch (...) {
    Report(report, function, "unknown exception");
  }
}

}  // namespace export_guard_detail

// For a function with a result: failure is answered when body throws.
template <typename Body, typename Result = std::invoke_result_t<Body>>
Result GuardExport(const char* function, ExportFailureReport report, std::type_identity_t<Result> failure,
                   Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    export_guard_detail::ReportCurrent(report, function);
    return failure;
  }
}

// For a function without a result.
template <typename Body>
void GuardExport(const char* function, ExportFailureReport report, Body&& body) noexcept {
  static_assert(std::is_void_v<std::invoke_result_t<Body>>,
                "an export with a result needs its failure value");
  try {
    std::forward<Body>(body)();
  } catch (...) {
    export_guard_detail::ReportCurrent(report, function);
  }
}

}  // namespace platform
