#include "update_install.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "config.h"
#include "java_launcher.h"
#include "platform.h"
#include "update_archive.h"
#include "update_installer.h"

namespace korvane::shell {

namespace {

std::filesystem::path fs_path(const QString& p) {
#ifdef _WIN32
  return std::filesystem::path(p.toStdWString());
#else
  return std::filesystem::path(p.toStdString());
#endif
}

#ifndef _WIN32
// The new copy's executable: the running one's name at the top of the package or inside its one
// top-level folder.
QString find_executable(const QString& root) {
  const QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  QStringList candidates{QDir(root).filePath(name)};
  const auto entries = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  if (entries.size() == 1) candidates << QDir(root).filePath(entries.first() + "/" + name);
  for (const auto& c : candidates) {
    QFileInfo info(c);
    if (info.isFile() && !info.isSymLink() && info.isExecutable()) return c;
  }
  return {};
}
#endif

}  // namespace

QString install_update(const QString& package, const update::Offer& offer,
                       const std::function<void(const QString& program)>& restart_from) {
#ifdef _WIN32
  // An installer inside a zip archive (whose signature was checked over the archive) is unpacked
  // first, so a refused archive leaves the backend running.
  const update::PreparedInstaller prepared = update::prepare_installer(fs_path(package));
  if (!prepared.error.empty()) return QString::fromStdString(prepared.error);
  // The installer replaces files the backend holds open and needs its port: the backend goes
  // first. The installer runs in the configured passive mode and relaunches the application.
  close_backend_slot();
  const std::string error =
      update::start_installer(prepared.installer, config::kUpdateWindowsInstallMode);
  if (!error.empty())
    return QCoreApplication::translate("Updater", "the installer could not be started: %1")
        .arg(QString::fromStdString(error));
  QCoreApplication::exit(0);
  (void)offer;
  (void)restart_from;
  return {};
#else
  // Beside the running copy, in a folder of its own that did not exist: nothing of the running
  // application is touched until the new copy is complete.
  QDir parent(QCoreApplication::applicationDirPath());
  parent.cdUp();
  const QString base = QStringLiteral("korvane-%1").arg(QString::fromStdString(offer.version));
  QString target = parent.filePath(base);
  for (int n = 2; QFileInfo::exists(target) && n < 100; ++n)
    target = parent.filePath(QStringLiteral("%1-%2").arg(base).arg(n));
  const std::string error = update::unpack_tar_gz(fs_path(package), fs_path(target));
  if (!error.empty()) return QString::fromStdString(error);
  const QString exe = find_executable(target);
  if (exe.isEmpty()) {
    QDir(target).removeRecursively();
    return QCoreApplication::translate("Updater", "the package holds no Korvane executable");
  }
  // The backend holds the port the new copy's backend needs.
  close_backend_slot();
  restart_from(exe);
  return {};
#endif
}

}  // namespace korvane::shell
