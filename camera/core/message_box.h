#pragma once
// Message boxes of the library (the two-sided prompt, the missing printer, the property-page
// failures). A box is modal: the call returns when a person has closed it. Where there is a
// screen the library's box program kcmsgbox (beside the library) shows it; without one, or
// without the program, the box's text goes to the log and to standard error and the call
// returns at once. A host or a test may replace all of that with a handler of its own.
#include <atomic>
#include <functional>
#include <string>

#include "camera/core/capturekit.h"

namespace capturekit {

enum class MessageBoxIcon { kNone, kInformation };

// text and caption in UTF-8; owner may be null.
using MessageBoxHandler = std::function<void(KcWindow owner, const std::string& text, const std::string& caption)>;

// Replaces the handler (an empty one restores the default box).
void SetMessageBoxHandler(MessageBoxHandler handler);
// The box program of the default box (empty: kcmsgbox beside the library).
void SetMessageBoxProgram(const std::string& path);

void ShowMessageBox(KcWindow owner, const std::string& text, const std::string& caption,
                    MessageBoxIcon icon = MessageBoxIcon::kNone);
// The same, ended early (the box taken down) soon after stop becomes true.
void ShowMessageBox(KcWindow owner, const std::string& text, const std::string& caption, MessageBoxIcon icon,
                    const std::atomic<bool>& stop);
// Takes down every box the first form shows and waits until those calls have returned (KcUninit).
void EndMessageBoxes();

// The default box through the program at its path (tests point it at the built program).
// Returns whether the box was shown and closed (false: it went to the log and standard error).
bool RunMessageBoxProgram(const std::string& program, const std::string& text, const std::string& caption,
                          MessageBoxIcon icon, const std::atomic<bool>& stop);

// Whether a screen may be there to show boxes on (as the box program decides).
bool ScreenMayBePresent();

}  // namespace capturekit
