/*
 * Checks an https update feed for an offer, downloads the offered package into a temporary file,
 * verifies its signature on a worker thread and then hands the file to the install callback. The
 * status, offer, progress and error are kept as members and published in full through stateChanged
 * on every change. Checks run either from the single-shot schedule or on request. While one is in
 * flight, further checks wait in a list and all receive the same answer. A download needs the
 * offer of an earlier successful check, and every path through it ends in either downloadDone with
 * ok or finish_download.
 */
#include "updater.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTemporaryFile>
#include <QThread>

#include "minisign.h"

namespace korvane::shell {

namespace {

// Larger than any package this application ships; a stream beyond it is not one of ours.
constexpr qint64 kMaxPackageBytes = 2LL << 30;
QString text(const std::string& s) { return QString::fromStdString(s); }

// The code is stored as Latin-1 text, and the params default to an empty object.
UpdateError make_error(const char* code, const QString& message, QJsonObject params = {}) {
  return {QString::fromLatin1(code), std::move(params), message};
}

QJsonObject error_result(const UpdateError& error) { return error.json(); }

}  // namespace

QJsonObject UpdateError::json() const {
  return {{"error", message}, {"code", code}, {"params", params}};
}

// If raw_json does not parse as a JSON object, QJsonDocument::object() yields an empty object, so
// rawJson is then {} rather than null.
QJsonObject offer_json(const update::Offer& offer) {
  return {{"version", text(offer.version)},
          {"currentVersion", text(offer.current_version)},
          {"date", text(offer.date)},
          {"body", text(offer.body)},
          {"rawJson", QJsonDocument::fromJson(QByteArray::fromStdString(offer.raw_json)).object()}};
}

Updater::Updater(UpdaterSettings settings, Install install, QObject* parent)
    : QObject(parent),
      settings_(std::move(settings)),
      install_(std::move(install)),
      network_(new QNetworkAccessManager(this)) {
  // The timer is single-shot and re-armed inside its own handler before the check runs, so the
  // interval is counted from the start of each check. A scheduled check's result is discarded;
  // only the stateChanged signals reach the page.
  schedule_.setSingleShot(true);
  connect(&schedule_, &QTimer::timeout, this, [this] {
    schedule_.start(settings_.interval_ms);
    run_check([](const QJsonObject&) {});
  });
}

Updater::~Updater() = default;

// The first check comes after first_check_ms, and every later one after interval_ms.
void Updater::start_schedule() { schedule_.start(settings_.first_check_ms); }

QNetworkRequest Updater::request_for(const QUrl& url) const {
  QNetworkRequest request(url);
  // Redirects may move within https only.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  // With no data for stall_ms the reply is aborted and finishes with OperationCanceledError, which
  // the handlers report as noAnswer or stalled.
  request.setTransferTimeout(settings_.stall_ms);
  request.setHeader(QNetworkRequest::UserAgentHeader,
                    QStringLiteral("Korvane/%1").arg(settings_.current_version));
  // The extra certificates are added to the default configuration, so the system's authorities
  // stay trusted alongside them.
  if (!settings_.extra_ca.isEmpty()) {
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.addCaCertificates(settings_.extra_ca);
    request.setSslConfiguration(ssl);
  }
  return request;
}

// errorParams is always present, as an empty object when there is no error, while error and
// errorCode become null.
QJsonObject Updater::state() const {
  QJsonObject s{{"status", status_}, {"progress", progress_}};
  s.insert("offer", offer_ ? QJsonValue(offer_json(*offer_)) : QJsonValue());
  s.insert("error", error_.empty() ? QJsonValue() : QJsonValue(error_.message));
  s.insert("errorCode", error_.empty() ? QJsonValue() : QJsonValue(error_.code));
  s.insert("errorParams", error_.params);
  return s;
}

void Updater::set_state(const QString& status, const UpdateError& error) {
  status_ = status;
  error_ = error;
  emit stateChanged(state());
}

// The request number is passed back unchanged in checkDone, so the caller can match answers to its
// calls.
void Updater::check(int request) {
  run_check([this, request](const QJsonObject& result) { emit checkDone(request, result); });
}

void Updater::run_check(std::function<void(const QJsonObject&)> done) {
  // A download (or the package it made) stays what it is: the check answers with that offer.
  if (status_ == QLatin1String("downloading") || status_ == QLatin1String("ready")) {
    // No state changes here, so a running or finished download is not disturbed by a check.
    done({{"offer", offer_ ? QJsonValue(offer_json(*offer_)) : QJsonValue()}});
    return;
  }
  waiting_checks_.push_back(std::move(done));
  // A check already in flight will answer this callback too, so only one network request exists at
  // a time.
  if (checking_) return;
  auto answer = [this](const QJsonObject& result) {
    checking_ = false;
    // The list is moved out before the callbacks run, so a callback that starts a new check queues
    // into a fresh list instead of the one being walked. The clear makes the moved-from vector
    // empty for certain.
    auto waiting = std::move(waiting_checks_);
    waiting_checks_.clear();
    for (auto& w : waiting) w(result);
  };
  // This failure is answered without any request being made, and checking_ is never set.
  if (!update::is_https_url(settings_.feed.toString().toStdString())) {
    set_state(QStringLiteral("error"),
              make_error("feedNotHttps", tr("Update check failed: the update feed is not https")));
    answer(error_result(error_));
    return;
  }
  checking_ = true;
  set_state(QStringLiteral("checking"));
  QNetworkReply* reply = network_->get(request_for(settings_.feed));
  // The flag is shared between the progress and finished handlers: abort() also ends with
  // OperationCanceledError, and the flag tells a too-large manifest apart from a stalled one.
  auto too_large = std::make_shared<bool>(false);
  connect(reply, &QNetworkReply::downloadProgress, reply,
          [reply, too_large](qint64 received, qint64) {
            if (received <= static_cast<qint64>(update::kMaxManifestBytes)) return;
            *too_large = true;
            reply->abort();
          });
  connect(reply, &QNetworkReply::finished, this, [this, reply, answer, too_large] {
    reply->deleteLater();
    const QByteArray body = reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    UpdateError error;
    auto failed = [](const char* code, const QString& reason, QJsonObject params = {}) {
      return make_error(code, tr("Update check failed: %1").arg(reason), std::move(params));
    };
    std::optional<update::Offer> offer;
    // The order of these tests matters. Status 0 means no HTTP answer came at all. An HTTP error
    // status with a body falls through to parse_manifest, which is given the status.
    if (*too_large) {
      error = failed("manifestTooLarge", tr("the update manifest is too large"));
    } else if (reply->error() == QNetworkReply::OperationCanceledError) {
      error = failed("noAnswer", tr("the update server did not answer"));
    } else if (reply->error() != QNetworkReply::NoError && status == 0) {
      error = failed("checkNetwork", reply->errorString(), {{"detail", reply->errorString()}});
    } else if (reply->url().scheme() != QLatin1String("https")) {
      error = failed("feedLeftHttps", tr("the update feed left https"));
    } else {
      auto parsed = update::parse_manifest(status, std::string_view(body.constData(), body.size()),
                                           update::platform_target(),
                                           settings_.current_version.toStdString());
      if (!parsed.ok())
        error = failed("manifestInvalid", text(parsed.error), {{"detail", text(parsed.error)}});
      else
        offer = *parsed.value;
    }
    // A failed check returns here and leaves offer_ as it was. A successful check without an offer
    // clears it.
    if (!error.empty()) {
      set_state(QStringLiteral("error"), error);
      answer(error_result(error_));
      return;
    }
    offer_ = offer;
    progress_ = 0;
    set_state(offer ? QStringLiteral("available") : QStringLiteral("upToDate"));
    answer({{"offer", offer ? QJsonValue(offer_json(*offer)) : QJsonValue()}});
  });
}

void Updater::downloadAndInstall(int request) {
  // A finished download is still being verified while the status says "downloading".
  if (download_ || status_ == QLatin1String("downloading") || status_ == QLatin1String("ready")) {
    emit downloadDone(
        request,
        error_result(make_error("alreadyInstalling", tr("An update is already being installed"))));
    return;
  }
  if (!offer_) {
    emit downloadDone(request, error_result(make_error("noUpdate", tr("No update available"))));
    return;
  }
  const update::Offer offer = *offer_;
  const QUrl url(text(offer.url));
  if (!update::is_https_url(offer.url) || !url.isValid()) {
    finish_download(request, make_error("downloadNotHttps",
                                        tr("Download failed: the package address is not https")));
    return;
  }
  // The six X's are replaced by QTemporaryFile, so the file name ends with the package's own file
  // name from its URL.
  package_ = std::make_unique<QTemporaryFile>(QDir::temp().filePath(
      QStringLiteral("korvane-update-XXXXXX-") + text(update::url_file_name(offer.url))));
  if (!package_->open()) {
    finish_download(request,
                    make_error("tempFile", tr("Download failed: cannot create a temporary file")));
    return;
  }
  progress_ = 0;
  set_state(QStringLiteral("downloading"));
  QNetworkReply* reply = network_->get(request_for(url));
  download_ = reply;
  auto started = std::make_shared<bool>(false);
  auto received = std::make_shared<qint64>(0);
  auto announced = std::make_shared<qint64>(-1);
  auto write_failed = std::make_shared<bool>(false);
  // This runs once, on the first chunk of a 200 answer. announced stays -1 when no Content-Length
  // was sent, which disables both the percentage and the truncation test.
  auto start = [this, request, reply, started, announced] {
    if (*started) return;
    *started = true;
    QJsonObject data;
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid()) {
      *announced = length.toLongLong();
      data.insert("contentLength", *announced);
    }
    emit downloadEvent(request, {{"event", "Started"}, {"data", data}});
  };
  connect(reply, &QNetworkReply::readyRead, this,
          [this, request, reply, start, received, announced, write_failed] {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status != 200) return;  // the error body is not the package
            start();
            const QByteArray chunk = reply->readAll();
            *received += chunk.size();
            // 2LL << 30 is 2,147,483,648 bytes. The running total is checked before writing, so
            // the chunk that passes the limit is never written.
            if (*received > kMaxPackageBytes) {
              reply->abort();
              return;
            }
            if (package_->write(chunk) != chunk.size()) {
              *write_failed = true;
              reply->abort();
              return;
            }
            // The value is capped at 99 so that 100 means verified. Example: 50 MB received of an
            // announced 200 MB gives 50 * 100 / 200 = 25.
            if (*announced > 0)
              progress_ = static_cast<int>(std::min<qint64>(99, *received * 100 / *announced));
            emit downloadEvent(request, {{"event", "Progress"},
                                         {"data", QJsonObject{{"chunkLength", chunk.size()}}}});
          });
  connect(reply, &QNetworkReply::finished, this,
          [this, request, reply, received, announced, write_failed, offer] {
            reply->deleteLater();
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            UpdateError error;
            auto failed = [](const char* code, const QString& reason, QJsonObject params = {}) {
              return make_error(code, tr("Download failed: %1").arg(reason), std::move(params));
            };
            // The size and write-failure tests come before the cancellation test because their own
            // abort() also finishes as OperationCanceledError.
            if (*received > kMaxPackageBytes)
              error = failed("tooLarge", tr("the package is larger than any update"));
            else if (*write_failed)
              error = failed("writeFailed",
                             tr("cannot write the package: %1").arg(package_->errorString()),
                             {{"detail", package_->errorString()}});
            else if (reply->error() == QNetworkReply::OperationCanceledError)
              error = failed("stalled", tr("the download stalled"));
            else if (reply->error() != QNetworkReply::NoError)
              error = failed("downloadNetwork", reply->errorString(),
                             {{"detail", reply->errorString()}});
            else if (status != 200)
              error = failed("httpStatus", tr("the server answered with status %1").arg(status),
                             {{"status", status}});
            else if (reply->url().scheme() != QLatin1String("https"))
              error = failed("downloadLeftHttps", tr("the download left https"));
            else if (*announced >= 0 && *received != *announced)
              error = failed(
                  "truncated",
                  tr("the download ended after %1 of %2 bytes").arg(*received).arg(*announced),
                  {{"received", *received}, {"total", *announced}});
            else if (!package_->flush())
              error = failed("writeFailed", tr("cannot write the package"),
                             {{"detail", package_->errorString()}});
            if (!error.empty()) {
              finish_download(request, error);
              return;
            }
            emit downloadEvent(request, {{"event", "Finished"}, {"data", QJsonObject()}});
            // Only a complete, flushed 200 download over https reaches verification.
            verify_and_install(request, offer);
          });
}

// Hashing a package of hundreds of megabytes takes seconds: it runs on a thread of its own so the
// windows stay responsive, and the result comes back to this object's thread.
void Updater::verify_and_install(int request, const update::Offer& offer) {
  // The worker writes refused, and this object reads it only after the thread's finished signal.
  // An empty string means the signature was accepted.
  struct Verification {
    std::string refused;
  };
  auto result = std::make_shared<Verification>();
  // Copies are taken so the worker thread touches no member of this object.
  const std::string file = package_->fileName().toStdString();
  const std::string key_text = settings_.public_key.toStdString();
  QThread* worker = QThread::create([result, file, key_text, offer] {
    auto key = update::parse_public_key(key_text);
    auto sig = update::parse_signature(offer.signature);
    if (!key.ok())
      result->refused = key.error;
    else if (!sig.ok())
      result->refused = sig.error;
    else
      result->refused = update::verify_file(file, *sig.value, *key.value,
                                            {offer.version, update::url_file_name(offer.url)});
  });
  connect(worker, &QThread::finished, worker, &QObject::deleteLater);
  // The receiver is this object, so the result is handled on this object's thread, not on the
  // worker's.
  connect(worker, &QThread::finished, this, [this, request, offer, result] {
    if (!result->refused.empty()) {
      finish_download(request,
                      make_error("refused", tr("Update refused: %1").arg(text(result->refused)),
                                 {{"detail", text(result->refused)}}));
      return;
    }
    progress_ = 100;
    // download_ is cleared before install_ runs, so a failed install leaves downloading possible
    // again through finish_download.
    download_ = nullptr;
    set_state(QStringLiteral("ready"));
#ifdef _WIN32
    // The installer still reads the package after this process has ended.
    package_->setAutoRemove(false);
#endif
    // An empty answer means the application is on its way out: the backend is closed and an exit
    // or restart has been started.
    const QString install_error = install_(package_->fileName(), offer);
    if (!install_error.isEmpty()) {
      // Auto-removal is restored so the reset in finish_download deletes the package, including on
      // Windows where it was turned off above.
      package_->setAutoRemove(true);
      finish_download(request, make_error("installFailed",
                                          tr("Installing the update failed: %1").arg(install_error),
                                          {{"detail", install_error}}));
      return;
    }
    emit downloadDone(request, {{"ok", true}});
  });
  worker->start();
}

// Every failed download and verification ends here. It clears download_ and progress and sets the
// error status, so a new downloadAndInstall is accepted afterwards as long as offer_ is still set.
void Updater::finish_download(int request, const UpdateError& error) {
  package_.reset();  // removes the temporary file
  download_ = nullptr;
  progress_ = 0;
  set_state(QStringLiteral("error"), error);
  emit downloadDone(request, error_result(error));
}

}  // namespace korvane::shell
