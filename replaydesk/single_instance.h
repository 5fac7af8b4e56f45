#pragma once
// One replay window per user: the first start holds a lock and listens on a local socket, both
// in the user's runtime folder; a later start asks it to come forward and ends.
#include <QLocalServer>
#include <QLockFile>
#include <QString>
#include <functional>
#include <memory>

namespace replaydesk {

class SingleInstance {
 public:
  // folder: the user's runtime folder; name: the lock file ("<name>.lock") and the socket.
  SingleInstance(const QString& folder, const QString& name);
  // True when this is the first instance; otherwise the first one was asked to come forward.
  // Without a folder there is nowhere safe to meet, and every start counts as the first.
  bool Claim();
  // Runs show when a later start asks.
  void OnShowRequest(std::function<void()> show) { show_ = std::move(show); }

 private:
  QString folder_;
  QString name_;
  std::unique_ptr<QLockFile> lock_;
  std::unique_ptr<QLocalServer> server_;
  std::function<void()> show_;
};

// The user's runtime folder, empty when none can be had.
QString InstanceFolder();

}  // namespace replaydesk
