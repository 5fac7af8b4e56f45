#pragma once
// OpenJPEG's message handlers for the kit's reader and writer: the first error text is kept for
// the caller's failure, warnings and information are dropped.
#include <string>

namespace imaging {

inline void OpjError(const char* text, void* user) {
  auto* message = static_cast<std::string*>(user);
  if (message->empty() && text) *message = text;
  while (!message->empty() && message->back() == '\n') message->pop_back();
}
inline void OpjQuiet(const char*, void*) {}

}  // namespace imaging
