#include "downloads.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>

#include "startup_log.h"

namespace korvane::shell {

QString proposed_download_path(const QString& downloads_dir, const QString& suggested_name) {
  QString name = suggested_name;
  name.replace(QChar('\\'), QChar('/'));
  name = name.section(QChar('/'), -1).trimmed();
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
    name = QStringLiteral("download");
  const QString dir = downloads_dir.isEmpty() ? QDir::homePath() : QDir::cleanPath(downloads_dir);
  return QDir(dir).filePath(name);
}

Downloads::Downloads(QWebEngineProfile* profile, QWidget* window)
    : QObject(window), window_(window) {
  connect(profile, &QWebEngineProfile::downloadRequested, this, &Downloads::on_requested);
}

void Downloads::on_requested(QWebEngineDownloadRequest* download) {
  // The web engine goes on working while the save dialog below is open, so the download can
  // change state, even fail, before the user has answered or while it is being accepted. It is
  // watched from now on; whatever it reached before the answer is handled right after it.
  auto* watch = new QObject(download);
  connect(download, &QWebEngineDownloadRequest::stateChanged, watch,
          [this, download, watch] { ended(download, watch); });

  const QString proposal =
      proposed_download_path(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation),
                             download->suggestedFileName());
  QDir().mkpath(QFileInfo(proposal).absolutePath());
  // Accepted or cancelled before this handler returns, as the web engine requires.
  const QString path = QFileDialog::getSaveFileName(window_, tr("Save file"), proposal);
  if (path.isEmpty()) {
    // The user's own choice: nothing to report.
    delete watch;
    download->cancel();
    return;
  }
  const QFileInfo target(path);
  download->setDownloadDirectory(target.absolutePath());
  download->setDownloadFileName(target.fileName());
  download->accept();
  log_startup("[vantle] Download started: " + path.toStdString());
  watch->setProperty("accepted", true);
  show_progress(download, watch);
  ended(download, watch);
}

void Downloads::show_progress(QWebEngineDownloadRequest* download, QObject* watch) {
  // Shown only for a download still running after a moment: small exports finish unseen.
  auto* progress = new QProgressDialog(tr("Saving %1…").arg(download->downloadFileName()),
                                       tr("Cancel"), 0, 0, window_);
  progress->setWindowTitle(tr("Download"));
  progress->setMinimumDuration(800);
  progress->setAutoClose(false);
  progress->setAutoReset(false);
  // Goes with the watch, that is once the download has ended.
  connect(watch, &QObject::destroyed, progress, &QObject::deleteLater);
  connect(progress, &QProgressDialog::canceled, download, &QWebEngineDownloadRequest::cancel);
  auto update = [download, progress] {
    const qint64 total = download->totalBytes();
    const qint64 received = download->receivedBytes();
    if (total > 0) {
      // Kilobytes keep the range inside an int for files of any size.
      progress->setMaximum(static_cast<int>(total / 1024) + 1);
      progress->setValue(static_cast<int>(received / 1024));
    }
  };
  connect(download, &QWebEngineDownloadRequest::receivedBytesChanged, progress, update);
  connect(download, &QWebEngineDownloadRequest::totalBytesChanged, progress, update);
}

void Downloads::ended(QWebEngineDownloadRequest* download, QObject* watch) {
  // Reported once, and only for a download the user accepted; a state reached before that is
  // picked up when the acceptance calls here again.
  if (!watch->property("accepted").toBool() || watch->property("reported").toBool()) return;
  const auto state = download->state();
  if (state == QWebEngineDownloadRequest::DownloadRequested ||
      state == QWebEngineDownloadRequest::DownloadInProgress)
    return;
  watch->setProperty("reported", true);
  watch->deleteLater();
  const QString path = QDir(download->downloadDirectory()).filePath(download->downloadFileName());
  if (state == QWebEngineDownloadRequest::DownloadCompleted) {
    log_startup("[vantle] Download finished: " + path.toStdString());
    return;
  }
  if (state == QWebEngineDownloadRequest::DownloadCancelled) {
    log_startup("[vantle] Download cancelled: " + path.toStdString());
    return;
  }
  const QString reason = download->interruptReasonString();
  log_startup("[vantle] Download failed: " + path.toStdString() + ": " + reason.toStdString());
  // Not a nested event loop: this runs inside the web engine's own notification.
  auto* box =
      new QMessageBox(QMessageBox::Warning, tr("Download failed"),
                      tr("%1 could not be saved:\n%2").arg(path, reason), QMessageBox::Ok, window_);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

}  // namespace korvane::shell
