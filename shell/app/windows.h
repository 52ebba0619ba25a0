// The two windows and what their pages may do.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <functional>

class QWebChannel;

namespace korvane::shell {

// Every page of the application: navigation stays inside the app origin (and, for the workbench
// loaded from the development server, that server's origin); other web, mail and telephone
// addresses go to the system's handler; new windows are never opened in the shell.
class AppPage : public QWebEnginePage {
  Q_OBJECT
 public:
  explicit AppPage(QWebEngineProfile* profile, QObject* parent = nullptr,
                   QUrl extra_origin = QUrl());

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;

 private:
  QUrl extra_origin_;
};

// Hands an address to the operating system when it is a web, mail or telephone link.
bool open_externally(const QUrl& url);

// The functions the main window's page may call; its presence on the page is how the workbench
// knows it runs inside the desktop shell.
class ShellBridge : public QObject {
  Q_OBJECT
 public:
  explicit ShellBridge(std::function<void()> restart, QObject* parent = nullptr);
  Q_INVOKABLE bool restart();
  // Known but not granted: the page may not end the process.
  Q_INVOKABLE bool exit(int code);
  // {ready, token}: before the backend has answered its health check the token file may not
  // exist yet, so the page waits for `backendReady` and asks again.
  Q_INVOKABLE QJsonObject accessTokenState() const;
  // "starting", "running" or "stopped".
  Q_INVOKABLE QString backendState() const;

  // Event-loop thread only.
  void set_backend_ready();
  void set_backend_stopped(const QString& status, const QStringList& last_output);

 signals:
  void backendReady();
  void backendStopped(const QString& status, const QStringList& lastOutput);

 private:
  std::function<void()> restart_;
  QString state_ = QStringLiteral("starting");
};

class MainWindow : public QWebEngineView {
  Q_OBJECT
 public:
  // `page_url` is the embedded workbench page, or the development server's page; in the latter
  // case navigation within that server's origin is allowed too.
  MainWindow(QWebEngineProfile* profile, const QUrl& page_url,
             std::function<void()> on_close_requested, std::function<void()> restart);
  void leave_minimised_and_focus();
  ShellBridge* bridge() const { return bridge_; }
  // Capabilities registered during setup publish their objects to the page here.
  QWebChannel* channel() const { return channel_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::function<void()> on_close_requested_;
  QWebChannel* channel_;
  ShellBridge* bridge_;
};

class SplashView : public QWebEngineView {
  Q_OBJECT
 public:
  explicit SplashView(QWebEngineProfile* profile);
  // Scripts sent before the page has loaded wait for it, so no step is lost to a slow first load.
  void evaluate(const QString& script);

 signals:
  // The page's close button (offered on the error panel) was pressed.
  void closeRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool loaded_ = false;
  QStringList pending_;
};

// Installs the link-opening click handler into every page of the profile.
void install_link_handler(QWebEngineProfile* profile);

// The workbench page of the development server (port 5199 on this machine).
QUrl dev_server_page();

}  // namespace korvane::shell
