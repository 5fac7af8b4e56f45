#pragma once
// Every `Kc` export runs its body through KcGuarded: an exception never crosses into the host;
// it is logged and the export answers its failure value (its neutral result).
#include <type_traits>
#include <utility>

#include "platform/export_guard.h"

namespace capturekit {

// The text an export hands back when it has nothing else.
inline constexpr const char* kEmptyText = "";

// Logs the export and the exception's text.
void LogExportFailure(const char* function, const char* what);

template <typename Body, typename Result = std::invoke_result_t<Body>>
Result KcGuarded(const char* function, std::type_identity_t<Result> failure, Body&& body) noexcept {
  return platform::GuardExport(function, &LogExportFailure, failure, std::forward<Body>(body));
}

template <typename Body>
void KcGuarded(const char* function, Body&& body) noexcept {
  platform::GuardExport(function, &LogExportFailure, std::forward<Body>(body));
}

}  // namespace capturekit
