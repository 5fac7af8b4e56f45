#pragma once
// The user's runtime folder, for the sockets and lock files of one user's programs: never the
// shared temporary folder, where another user could take or watch the names.
#include <string>

namespace platform {

struct RuntimeDirSources {
  std::string xdgRuntimeDir;  // $XDG_RUNTIME_DIR, empty when unset
  std::string tempBase;       // $TMPDIR, or /tmp when unset
  unsigned uid = 0;
};

// $XDG_RUNTIME_DIR when it is an absolute folder of the user's that nobody else may enter;
// otherwise "<temp base>/runtime-<uid>", made with mode 0700 (or set to it) when it is a real
// folder of the user's. Empty when neither can be had.
std::string UserRuntimeDirectory(const RuntimeDirSources& sources);
// The same from the process's environment and user.
std::string UserRuntimeDirectory();

}  // namespace platform
