// The updater capability: checks the release feed on one schedule for the whole application,
// downloads an offered package, verifies its minisign signature and installs it. The main window's
// page reaches it through the shell bridge as `korvaneShell.updater`.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "update_manifest.h"

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QTemporaryFile;

namespace korvane::shell {

struct UpdaterSettings {
  QUrl feed;
  QString public_key;  // Base64 of the minisign public-key file
  QString current_version;
  // Trusted in addition to the system's authorities; only development and test builds set it.
  QList<QSslCertificate> extra_ca;
  int first_check_ms = 5000;
  // A transfer that receives nothing for this long has stalled.
  int stall_ms = 60 * 1000;
  int interval_ms = 4 * 60 * 60 * 1000;
};

// A failure as the page shows it: `code` names the text in the page's catalogue
// (`update.errors.*`), `params` fill it in, `message` is the same in English for the log and for
// pages without the text.
struct UpdateError {
  QString code;
  QJsonObject params;
  QString message;
  bool empty() const { return code.isEmpty(); }
  QJsonObject json() const;
};

class Updater : public QObject {
  Q_OBJECT
 public:
  // `install` gets the verified package and the offer; it stops the backend and makes way for the
  // new version. An empty answer means the application is ending; otherwise it is the error.
  using Install = std::function<QString(const QString& package, const update::Offer& offer)>;
  Updater(UpdaterSettings settings, Install install, QObject* parent = nullptr);
  ~Updater() override;

  // Page calls. Each answers once through `checkDone` / `downloadDone` with the same request id.
  Q_INVOKABLE void check(int request);
  Q_INVOKABLE void downloadAndInstall(int request);
  // The state the scheduled checks left: {status, offer, progress, error, errorCode, errorParams}.
  Q_INVOKABLE QJsonObject state() const;

  // Starts the schedule: a first check after `first_check_ms`, then every `interval_ms`.
  void start_schedule();

 signals:
  // {offer: object or null} or {error: text, code, params}.
  void checkDone(int request, const QJsonObject& result);
  // {event: "Started" | "Progress" | "Finished", data: {...}}.
  void downloadEvent(int request, const QJsonObject& event);
  // {ok: true} once the installer has taken over, or {error: text, code, params}.
  void downloadDone(int request, const QJsonObject& result);
  // Every change of `state()`, scheduled checks included.
  void stateChanged(const QJsonObject& state);

 private:
  void run_check(std::function<void(const QJsonObject&)> done);
  void verify_and_install(int request, const update::Offer& offer);
  void finish_download(int request, const UpdateError& error);
  void set_state(const QString& status, const UpdateError& error = {});
  QNetworkRequest request_for(const QUrl& url) const;

  UpdaterSettings settings_;
  Install install_;
  QNetworkAccessManager* network_;
  QTimer schedule_;
  std::optional<update::Offer> offer_;
  QString status_ = QStringLiteral("idle");
  UpdateError error_;
  int progress_ = 0;
  bool checking_ = false;
  std::vector<std::function<void(const QJsonObject&)>> waiting_checks_;
  QPointer<QNetworkReply> download_;
  std::unique_ptr<QTemporaryFile> package_;
};

// Bridge answer of an offer as the page sees it.
QJsonObject offer_json(const update::Offer& offer);

}  // namespace korvane::shell
