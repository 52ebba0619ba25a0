/*
 * Builds the application's two web windows and the rules their pages follow. AppPage decides each
 * navigation. App URLs and the optional extra origin load in place, and about, blob and data load
 * only in subframes. Any other main-frame address goes to open_externally, and every new window
 * becomes a LinkCatcher that forwards its first navigation outward and then deletes itself.
 * MainWindow injects a script at document creation that wraps the channel's `shell` object, and an
 * `updater` object when one is registered, as a frozen `korvaneShell` global. ShellBridge moves
 * the backend state from starting to running or stopped and serves the access token, while
 * SplashView queues scripts until its page loads and lets its frameless window be dragged.
 */
#include "windows.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWindow>

#include "access_token.h"
#include "app_scheme.h"
#include "config.h"

namespace korvane::shell {

namespace {
// Only these four schemes ever leave the application, so file, javascript or custom-scheme
// addresses make open_externally return false without contacting the system.
bool is_external_scheme(const QUrl& url) {
  const QString s = url.scheme();
  return s == QLatin1String("http") || s == QLatin1String("https") ||
         s == QLatin1String("mailto") || s == QLatin1String("tel");
}

// Centres the frame geometry, title bar included, on the primary screen's available area; with no
// primary screen the window keeps its position.
void centre(QWidget* w) {
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect r = w->frameGeometry();
    r.moveCenter(screen->availableGeometry().center());
    w->move(r.topLeft());
  }
}

// A page that exists only to catch the address of a window the page tried to open.
class LinkCatcher : public QWebEnginePage {
 public:
  // Parented to the AppPage that asked for the window, so a catcher that never navigates lives
  // until that page is destroyed.
  LinkCatcher(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
    // Mail and telephone addresses are not navigations to the web engine: without this it drops
    // them unless a real user gesture led here. Every address still passes the check below.
    settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowAllUnknownUrlSchemes);
  }

 protected:
  // The new window's first navigation carries the requested address; it is handed to
  // open_externally, which still refuses non-external schemes, the page schedules its own
  // deletion, and the load is always refused, so no window is shown.
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    open_externally(url);
    deleteLater();
    return false;
  }
};

// Redirects only anchors with target _blank, a non-empty href attribute and a resolved address
// starting with http(s)://, mailto: or tel: in any case. For example, href="/docs" resolves
// against the app origin, fails the test and keeps its default action, which still reaches
// createWindow and is refused there.
const char kLinkHandler[] = R"JS(
(function () {
  document.addEventListener('click', function (event) {
    var node = event.target;
    var anchor = node && node.closest ? node.closest('a') : null;
    if (!anchor) return;
    var href = anchor.getAttribute('href');
    if (anchor.target !== '_blank' || !href) return;
    href = anchor.href;
    if (!/^(https?:\/\/|mailto:|tel:)/i.test(href)) return;
    event.preventDefault();
    // The shell catches the new window and hands its address to the system.
    window.open(href, '_blank');
  });
})();
)JS";

// qwebchannel.js from Qt's resources comes first in the same string, because the wrapper
// constructs QWebChannel when it runs in the main world.
QString bridge_script() {
  QFile channel_js(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  channel_js.open(QIODevice::ReadOnly);
  // `call` appends a callback that receives the C++ bool, so a false answer rejects with "not
  // allowed: process.<name>". `accessToken` asks again after each backendReady until the state is
  // ready, connecting for one signal at a time. `updaterCall` numbers each call and ignores done
  // or event signals carrying another id.
  return QString::fromUtf8(channel_js.readAll()) + QStringLiteral(R"JS(
(function () {
  var resolveUpdater;
  var updaterReady = new Promise(function (resolve) { resolveUpdater = resolve; });
  var ready = new Promise(function (resolve) {
    new QWebChannel(qt.webChannelTransport, function (channel) {
      resolve(channel.objects.shell);
      resolveUpdater(channel.objects.updater || null);
    });
  });
  function call(name, args) {
    return ready.then(function (shell) {
      return new Promise(function (resolve, reject) {
        shell[name].apply(shell, args.concat([function (granted) {
          if (granted) resolve(); else reject(new Error('not allowed: process.' + name));
        }]));
      });
    });
  }
  function value(name) {
    return ready.then(function (shell) {
      return new Promise(function (resolve) { shell[name](resolve); });
    });
  }
  function accessToken() {
    return ready.then(function (shell) {
      return new Promise(function (resolve) {
        (function ask() {
          shell.accessTokenState(function (state) {
            if (state.ready) return resolve(String(state.token || ''));
            var once = function () { shell.backendReady.disconnect(once); ask(); };
            shell.backendReady.connect(once);
          });
        })();
      });
    });
  }
  // Updater calls answer through a signal carrying the call's id; download events arrive on
  // another signal with the same id while the call runs.
  var nextUpdaterCall = 1;
  function updaterCall(method, onEvent) {
    return updaterReady.then(function (updater) {
      if (!updater) throw new Error('not allowed: updater.' + method);
      return new Promise(function (resolve, reject) {
        var id = nextUpdaterCall++;
        var done = method === 'check' ? updater.checkDone : updater.downloadDone;
        function onEventSignal(call, event) { if (call === id) onEvent(event); }
        function onDone(call, result) {
          if (call !== id) return;
          done.disconnect(onDone);
          if (onEvent) updater.downloadEvent.disconnect(onEventSignal);
          if (result && result.error) {
            // The page words the failure from its own catalogue by code; the text is English.
            var error = new Error(String(result.error));
            if (result.code) error.code = String(result.code);
            error.params = result.params || {};
            reject(error);
          }
          else resolve(method === 'check' ? (result && result.offer) || null : undefined);
        }
        done.connect(onDone);
        if (onEvent) updater.downloadEvent.connect(onEventSignal);
        updater[method](id);
      });
    });
  }
  var updaterApi = Object.freeze({
    check: function () { return updaterCall('check'); },
    downloadAndInstall: function (onEvent) {
      return updaterCall('downloadAndInstall', typeof onEvent === 'function' ? onEvent : function () {});
    },
    state: function () {
      return updaterReady.then(function (updater) {
        if (!updater) return null;
        return new Promise(function (resolve) { updater.state(resolve); });
      });
    },
    onStateChanged: function (callback) {
      updaterReady.then(function (updater) {
        if (updater) updater.stateChanged.connect(function (state) { callback(state); });
      });
    },
  });
  Object.defineProperty(window, 'korvaneShell', {
    value: Object.freeze({
      restart: function () { return call('restart', []); },
      exit: function (code) { return call('exit', [code | 0]); },
      accessToken: accessToken,
      backendState: function () { return value('backendState'); },
      updater: updaterApi,
      onBackendStopped: function (callback) {
        ready.then(function (shell) {
          shell.backendStopped.connect(function (status, lastOutput) {
            callback({ status: status, lastOutput: lastOutput || [] });
          });
        });
      },
    }),
    enumerable: true,
  });
})();
)JS");
}
}  // namespace

// Returns false for other schemes; otherwise it returns the system's answer.
bool open_externally(const QUrl& url) {
  if (!is_external_scheme(url)) return false;
  return QDesktopServices::openUrl(url);
}

// The default empty QUrl is invalid, so such a page gets no extra origin.
AppPage::AppPage(QWebEngineProfile* profile, QObject* parent, QUrl extra_origin)
    : QWebEnginePage(profile, parent), extra_origin_(std::move(extra_origin)) {}

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
  if (is_app_url(url)) return true;
  if (extra_origin_.isValid() && url.scheme() == extra_origin_.scheme() &&
      url.host() == extra_origin_.host() && url.port() == extra_origin_.port())
    return true;
  const QString s = url.scheme();
  if (!is_main_frame &&
      (s == QLatin1String("about") || s == QLatin1String("blob") || s == QLatin1String("data")))
    return true;
  if (is_main_frame) open_externally(url);
  return false;
}

// Every window type gets the same treatment: a catcher that opens nothing inside the shell.
QWebEnginePage* AppPage::createWindow(WebWindowType) { return new LinkCatcher(profile(), this); }

ShellBridge::ShellBridge(std::function<void()> restart, QObject* parent)
    : QObject(parent), restart_(std::move(restart)) {}

// The configured permission is checked before restart_ runs; false makes the page's restart()
// promise reject.
bool ShellBridge::restart() {
  if (!config::kMainPermissions.process_restart) return false;
  restart_();
  return true;
}

// The code is ignored; the answer is the permission flag alone, which the page's exit() turns into
// a resolve or a reject.
bool ShellBridge::exit(int) { return config::kMainPermissions.process_exit; }

// While starting, the token is withheld; once running or stopped, the file is read anew on each
// call, so a missing or invalid file yields an empty token.
QJsonObject ShellBridge::accessTokenState() const {
  if (state_ == QLatin1String("starting")) return {{"ready", false}, {"token", QString()}};
  return {{"ready", true},
          {"token", QString::fromStdString(read_access_token(backend_data_dir()))}};
}

QString ShellBridge::backendState() const { return state_; }

// Only the starting state moves to running. Because set_backend_stopped emits backendReady only
// from starting too, the signal fires at most once per bridge.
void ShellBridge::set_backend_ready() {
  if (state_ != QLatin1String("starting")) return;
  state_ = QStringLiteral("running");
  emit backendReady();
}

// Any state, running included, becomes stopped, and backendStopped is emitted on every call.
void ShellBridge::set_backend_stopped(const QString& status, const QStringList& last_output) {
  const bool was_starting = state_ == QLatin1String("starting");
  state_ = QStringLiteral("stopped");
  // A page still waiting for the token gets its (empty or stale) answer instead of waiting forever.
  if (was_starting) emit backendReady();
  emit backendStopped(status, last_output);
}

// The order matters: the bridge is registered and the channel and script are attached before
// setUrl, so the first document already finds `korvaneShell`.
MainWindow::MainWindow(QWebEngineProfile* profile, const QUrl& page_url,
                       std::function<void()> on_close_requested, std::function<void()> restart)
    : on_close_requested_(std::move(on_close_requested)), channel_(new QWebChannel(this)) {
  const auto& c = config::kMainWindow;
  setWindowTitle(QString::fromUtf8(c.title));
  setMinimumSize(c.min_width, c.min_height);
  resize(c.width, c.height);
  // An app URL needs no extra origin; a development-server URL becomes the extra origin so
  // navigation within that server stays inside.
  auto* page = new AppPage(profile, this, is_app_url(page_url) ? QUrl() : page_url);
  bridge_ = new ShellBridge(std::move(restart), this);
  channel_->registerObject(QStringLiteral("shell"), bridge_);
  page->setWebChannel(channel_);
  // The script is added to this page's own collection, not to the profile's, so only the main
  // window's page gets the bridge; MainWorld makes the global visible to the page's scripts, and
  // subframes never receive it.
  QWebEngineScript bridge;
  bridge.setName(QStringLiteral("korvane-shell-bridge"));
  bridge.setSourceCode(bridge_script());
  bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
  bridge.setWorldId(QWebEngineScript::MainWorld);
  bridge.setRunsOnSubFrames(false);
  page->scripts().insert(bridge);
  setPage(page);
  // A page script closing its window is the same as the user closing it.
  connect(page, &QWebEnginePage::windowCloseRequested, this, &QWidget::close);
  if (c.centred) centre(this);
  setUrl(page_url);
}

// Clears only the minimised bit, so a maximised or full-screen state survives.
void MainWindow::leave_minimised_and_focus() {
  setWindowState(windowState() & ~Qt::WindowMinimized);
  raise();
  activateWindow();
}

// The callback runs before the close is accepted, and the close is accepted whatever the callback
// did.
void MainWindow::closeEvent(QCloseEvent* event) {
  on_close_requested_();
  event->accept();
}

SplashView::SplashView(QWebEngineProfile* profile) {
  const auto& c = config::kSplashWindow;
  setWindowTitle(QString::fromUtf8(c.title));
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  // Closing deletes the view, so no pointer to it may be used after it closes.
  setAttribute(Qt::WA_DeleteOnClose);
  setFixedSize(c.width, c.height);
  setPage(new AppPage(profile, this));
  page()->setBackgroundColor(QColor(0x0f, 0x17, 0x2a));
  // The error panel's close button ends the application: a failed start has nothing else to offer
  // and the frameless window has no close control of its own.
  connect(page(), &QWebEnginePage::windowCloseRequested, this, &SplashView::closeRequested);
  // A failed load leaves loaded_ false and keeps the queue for the next successful load; queued
  // scripts run in the order they were sent.
  connect(page(), &QWebEnginePage::loadFinished, this, [this](bool ok) {
    if (!ok) return;
    loaded_ = true;
    for (const QString& script : std::as_const(pending_)) page()->runJavaScript(script);
    pending_.clear();
    // The frameless window moves by dragging anywhere on the page.
    if (QWidget* surface = focusProxy()) surface->installEventFilter(this);
  });
  setUrl(app_url(QString::fromUtf8(c.page)));
  centre(this);
}

// Before the first successful load, each script is queued in pending_.
void SplashView::evaluate(const QString& script) {
  if (loaded_)
    page()->runJavaScript(script);
  else
    pending_.push_back(script);
}

// A left press on the page surface starts a system move and is consumed, so the page does not
// receive it; other buttons and events go to the base class, and without a window handle nothing
// moves.
bool SplashView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && windowHandle()) {
    windowHandle()->startSystemMove();
    return true;
  }
  return QWebEngineView::eventFilter(watched, event);
}

// Installed on the profile, so every page made from it gets the handler, including subframes.
void install_link_handler(QWebEngineProfile* profile) {
  QWebEngineScript script;
  script.setName(QStringLiteral("korvane-link-handler"));
  script.setSourceCode(QString::fromUtf8(kLinkHandler));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  // Its own world: the page's scripts can neither see nor replace it.
  script.setWorldId(QWebEngineScript::ApplicationWorld);
  script.setRunsOnSubFrames(true);
  profile->scripts()->insert(script);
  // Without this setting, the handler's window.open would not reach createWindow.
  profile->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
}

// The port comes from the configuration.
QUrl dev_server_page() {
  return QUrl(QStringLiteral("http://localhost:%1/").arg(config::kDevServerPort));
}

}  // namespace korvane::shell
