#include "app_scheme.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "config.h"

namespace korvane::shell {

void register_app_scheme() {
  QWebEngineUrlScheme scheme(config::kScheme);
  // A standard scheme with a host, so the page's origin is exactly korvane://app; secure so the
  // page is a secure context; CORS-enabled so module scripts load from it.
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

bool is_app_url(const QUrl& url) {
  return url.scheme() == QLatin1String(config::kScheme) &&
         url.host() == QLatin1String(config::kHost) && url.port() == -1;
}

QUrl app_url(const QString& page) {
  return QUrl(QStringLiteral("%1://%2/%3").arg(config::kScheme, config::kHost, page));
}

QString resource_for(const QUrl& url) {
  if (!is_app_url(url)) return {};
  QString path = url.path(QUrl::FullyDecoded);
  if (path.isEmpty() || path == QLatin1String("/")) path = QStringLiteral("/index.html");
  // Only names inside the embedded tree; ".." never leaves it but is refused outright.
  if (path.contains(QLatin1String("/../")) || path.endsWith(QLatin1String("/..")) ||
      path.contains(QChar('\\')))
    return {};
  QString resource = QStringLiteral(":/app") + path;
  if (!QFile::exists(resource) || QFileInfo(resource).isDir()) return {};
  return resource;
}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  if (job->requestMethod() != QByteArrayLiteral("GET")) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const QString resource = resource_for(job->requestUrl());
  if (resource.isEmpty()) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  auto* file = new QFile(resource, job);
  if (!file->open(QIODevice::ReadOnly)) {
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
    return;
  }
  static const QMimeDatabase mime_db;
  QByteArray mime =
      mime_db.mimeTypeForFile(resource, QMimeDatabase::MatchExtension).name().toUtf8();
  if (resource.endsWith(QLatin1String(".js")) || resource.endsWith(QLatin1String(".mjs")))
    mime = "text/javascript";
  job->reply(mime, file);
}

}  // namespace korvane::shell
