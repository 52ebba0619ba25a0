// One shell per user: a later start hands its arguments and working directory to the running
// one and ends.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

namespace korvane::shell {

// The lock's name: the application identifier and the user.
QString single_instance_key();

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<void(const QStringList& args, const QString& cwd)>;
  explicit SingleInstance(QString key, QObject* parent = nullptr);

  // True when another instance took the hand-over (this process should end).
  bool hand_over_to_running(const QStringList& args, const QString& cwd);
  // Becomes the running instance (the caller holds the instance lock); later starts reach
  // `handler` on the event-loop thread.
  bool become_primary(Handler handler);
  // Gives the name up, so a restarted shell can take it.
  void release() { server_.close(); }

 private:
  void on_connection();
  QString key_;
  QLocalServer server_;
  Handler handler_;
};

}  // namespace korvane::shell
