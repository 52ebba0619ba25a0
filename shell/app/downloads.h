// Downloads of the workbench (exports, blob and file downloads): saved where the user chooses,
// with progress for large files and a clear message when one fails.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QWebEngineDownloadRequest;
class QWebEngineProfile;
class QWidget;

namespace korvane::shell {

// The path the save dialog proposes: the suggested name in the user's Downloads folder, reduced
// to a plain file name so a page cannot steer the proposal into another folder.
QString proposed_download_path(const QString& downloads_dir, const QString& suggested_name);

class Downloads : public QObject {
  Q_OBJECT
 public:
  Downloads(QWebEngineProfile* profile, QWidget* window);

 private:
  void on_requested(QWebEngineDownloadRequest* download);
  void show_progress(QWebEngineDownloadRequest* download, QObject* watch);
  void ended(QWebEngineDownloadRequest* download, QObject* watch);
  QPointer<QWidget> window_;
};

}  // namespace korvane::shell
