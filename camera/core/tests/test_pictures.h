#pragma once
// Loading a picture a test looks at: a budget of its own, given back at once (the test keeps the
// pixels, not the budget).
#include <string>

#include "camera/core/picture.h"

namespace capturekit_test {

inline bool LoadPictureFile(const std::string& path, capturekit::Picture& out) {
  imaging::PictureBudget budget = imaging::kKitBudget;
  if (!capturekit::LoadPicture(path, out, budget)) return false;
  out.hold.Release();
  return true;
}

}  // namespace capturekit_test
