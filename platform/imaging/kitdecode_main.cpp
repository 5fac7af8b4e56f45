// kitdecode: decodes the pictures of the library beside it, each in a process of its own.
#include "platform/confined/fork_server.h"
#include "platform/imaging/decode_worker.h"

int main() {
  imaging::detail::WarmUpKitDecoders();
  platform::confined::ServeHooks hooks;
  hooks.beforeFork = &imaging::detail::BeforeKitWorker;
  hooks.whenIdle = &imaging::detail::WhenKitServerIdle;
  return platform::confined::ServeForks(&imaging::detail::KitDecodeJob, hooks);
}
