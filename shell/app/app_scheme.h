// Serves the embedded pages to the web views under korvane://app/.
#pragma once

#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

namespace korvane::shell {

// Registers the scheme with the web engine; must run before the application object exists.
void register_app_scheme();

// True when the address belongs to the application's own origin.
bool is_app_url(const QUrl& url);
QUrl app_url(const QString& page);

class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override;
};

// The embedded file that an address of the app origin names, or an empty string.
QString resource_for(const QUrl& url);

}  // namespace korvane::shell
