#include "lullpatch/core/update_service.h"

namespace {

// A member as text: missing or null as empty, numbers and booleans as their
// text; objects and arrays as empty.
std::string TextOf(const Json::Value& doc, const char* key) {
  if (!doc.isObject()) return std::string();
  const Json::Value& v = doc[key];
  if (v.isNull() || v.isObject() || v.isArray()) return std::string();
  return v.asString();
}

}  // namespace

bool UpdateService::IsIdleUpdateBlackListed(const std::string& oldVersion,
                                            const std::string& newVersion) const {
  if (!idleUpdateBlackList.isArray()) return false;
  for (const Json::Value& e : idleUpdateBlackList) {
    if (TextOf(e, "oldVersion") == oldVersion && TextOf(e, "newVersion") == newVersion) return true;
  }
  return false;
}

// The service's locks are never destroyed: its detached threads may still take them while the
// process ends.
platform::OwnedMutex& UpdateMutex() {
  static auto* mutex = new platform::OwnedMutex;
  return *mutex;
}

platform::OwnedMutex& WaitingSocketsMutex() {
  static auto* mutex = new platform::OwnedMutex;
  return *mutex;
}
