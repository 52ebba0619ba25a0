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
  const QString proposal =
      proposed_download_path(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation),
                             download->suggestedFileName());
  QDir().mkpath(QFileInfo(proposal).absolutePath());
  // Accepted or cancelled before this handler returns, as the web engine requires.
  const QString path = QFileDialog::getSaveFileName(window_, tr("Save file"), proposal);
  if (path.isEmpty()) {
    download->cancel();
    return;
  }
  const QFileInfo target(path);
  download->setDownloadDirectory(target.absolutePath());
  download->setDownloadFileName(target.fileName());
  download->accept();
  log_startup("[vantle] Download started: " + path.toStdString());
  follow(download);
}

void Downloads::follow(QWebEngineDownloadRequest* download) {
  const QString name = download->downloadFileName();
  // Shown only for a download still running after a moment: small exports finish unseen.
  auto* progress = new QProgressDialog(tr("Saving %1…").arg(name), tr("Cancel"), 0, 0, window_);
  progress->setWindowTitle(tr("Download"));
  progress->setMinimumDuration(800);
  progress->setAutoClose(false);
  progress->setAutoReset(false);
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
  connect(download, &QWebEngineDownloadRequest::stateChanged, this,
          [this, download, progress, name](QWebEngineDownloadRequest::DownloadState state) {
            if (state == QWebEngineDownloadRequest::DownloadRequested ||
                state == QWebEngineDownloadRequest::DownloadInProgress)
              return;
            progress->deleteLater();
            const QString path =
                QDir(download->downloadDirectory()).filePath(download->downloadFileName());
            if (state == QWebEngineDownloadRequest::DownloadCompleted) {
              log_startup("[vantle] Download finished: " + path.toStdString());
              return;
            }
            if (state == QWebEngineDownloadRequest::DownloadCancelled) {
              log_startup("[vantle] Download cancelled: " + path.toStdString());
              return;
            }
            const QString reason = download->interruptReasonString();
            log_startup("[vantle] Download failed: " + path.toStdString() + ": " +
                        reason.toStdString());
            QMessageBox::warning(window_, tr("Download failed"),
                                 tr("%1 could not be saved:\n%2").arg(path, reason));
          });
}

}  // namespace korvane::shell
