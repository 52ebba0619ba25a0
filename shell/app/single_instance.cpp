#include "single_instance.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>

#include "config.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace korvane::shell {

QString single_instance_key() {
#ifdef _WIN32
  wchar_t name[256];
  DWORD size = 256;
  QString user = GetUserNameW(name, &size) ? QString::fromWCharArray(name) : QStringLiteral("user");
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  return QStringLiteral("%1-%2-%3").arg(config::kIdentifier, user).arg(session);
#else
  return QStringLiteral("%1-%2").arg(config::kIdentifier).arg(::getuid());
#endif
}

SingleInstance::SingleInstance(QString key, QObject* parent)
    : QObject(parent), key_(std::move(key)) {
  // Only this user may connect: another account cannot poke the running shell.
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::on_connection);
}

bool SingleInstance::hand_over_to_running(const QStringList& args, const QString& cwd) {
  QLocalSocket socket;
  socket.connectToServer(key_);
  if (!socket.waitForConnected(1000)) return false;
  QJsonObject message{{"args", QJsonArray::fromStringList(args)}, {"cwd", cwd}};
  socket.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
  socket.waitForBytesWritten(1000);
  // Wait for the running instance to take it, so its focus request happens before we end.
  socket.waitForReadyRead(2000);
  socket.disconnectFromServer();
  return true;
}

bool SingleInstance::become_primary(Handler handler) {
  handler_ = std::move(handler);
  // Called with the instance lock held: a socket of this name is a leftover of a shell that
  // ended without removing it, and nobody else may listen on it now.
  QLocalServer::removeServer(key_);
  return server_.listen(key_);
}

void SingleInstance::on_connection() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (!socket->canReadLine()) return;
      auto doc = QJsonDocument::fromJson(socket->readLine(64 * 1024));
      QStringList args;
      for (const auto& v : doc.object().value(QStringLiteral("args")).toArray())
        args.push_back(v.toString());
      if (handler_) handler_(args, doc.object().value(QStringLiteral("cwd")).toString());
      socket->write("ok\n");
      socket->flush();
    });
  }
}

}  // namespace korvane::shell
