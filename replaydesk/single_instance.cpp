#include "replaydesk/single_instance.h"

#include <QDir>
#include <QLocalSocket>

#include "platform/runtime_dir.h"

namespace replaydesk {

QString InstanceFolder() { return QString::fromStdString(platform::UserRuntimeDirectory()); }

SingleInstance::SingleInstance(const QString& folder, const QString& name)
    : folder_(folder), name_(name) {}

bool SingleInstance::Claim() {
  if (folder_.isEmpty()) return true;
  const QDir dir(folder_);
  const QString socketPath = dir.filePath(name_);
  lock_ = std::make_unique<QLockFile>(dir.filePath(name_ + ".lock"));
  lock_->setStaleLockTime(0);
  if (!lock_->tryLock(100)) {
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (socket.waitForConnected(1000)) {
      socket.write("show\n");
      socket.waitForBytesWritten(1000);
      socket.disconnectFromServer();
    }
    return false;
  }
  QLocalServer::removeServer(socketPath);
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  QObject::connect(server_.get(), &QLocalServer::newConnection, [this] {
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
      QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
      if (show_) show_();
    }
  });
  server_->listen(socketPath);
  return true;
}

}  // namespace replaydesk
