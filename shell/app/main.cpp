// The desktop shell's entry point: the application, its two windows, the startup thread and the
// application event handler.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QMetaObject>
#include <QPointer>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QWebEngineProfile>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <thread>

#include "app_scheme.h"
#include "config.h"
#include "java_launcher.h"
#include "single_instance.h"
#include "startup_flow.h"
#include "startup_log.h"
#include "windows.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace korvane::shell {
namespace {

enum class RunEvent { Exiting, CloseRequested };

void on_run_event(RunEvent event, const QString& window_label) {
  switch (event) {
    case RunEvent::Exiting:
      log_startup("[vantle] Application exiting, shutting down backend...");
      shutdown_backend();
      break;
    case RunEvent::CloseRequested:
      if (window_label != QLatin1String(config::kMainWindow.label)) break;
      log_startup("[vantle] Main window closed, shutting down...");
      shutdown_backend();
      QCoreApplication::exit(0);
      break;
  }
}

// The splash window as the startup thread sees it: every request is posted to the event loop.
class QtSplash : public SplashWindow {
 public:
  explicit QtSplash(SplashView* view) : view_(view) {
    QObject::connect(view, &QObject::destroyed, [this] { alive_ = false; });
  }
  std::optional<std::string> eval(const std::string& script) override {
    if (!alive_) return std::string("window not found: splash");
    QMetaObject::invokeMethod(
        qApp,
        [view = view_, script = QString::fromStdString(script)] {
          if (view)
            view->evaluate(script);
          else
            std::cerr << "[splash] Failed to eval JS: window not found: splash" << std::endl;
        },
        Qt::QueuedConnection);
    return std::nullopt;
  }
  void close() override {
    QMetaObject::invokeMethod(
        qApp,
        [view = view_] {
          if (view) view->close();
        },
        Qt::QueuedConnection);
  }

 private:
  QPointer<SplashView> view_;
  std::atomic<bool> alive_{true};
};

class QtHost : public StartupHost {
 public:
  QtHost(QString resource_dir, MainWindow* main)
      : resource_dir_(std::move(resource_dir)), main_(main) {}
  ResourceDir resource_dir() override {
    if (resource_dir_.isEmpty()) return {std::nullopt, "the executable's directory is unknown"};
    return {std::filesystem::path(resource_dir_.toStdString()), {}};
  }
  std::optional<std::filesystem::path> exe_path() override { return platform::executable_path(); }
  bool has_main_window() override { return true; }
  void show_main_window() override {
    QMetaObject::invokeMethod(
        qApp,
        [main = main_] {
          if (main) main->show();
        },
        Qt::QueuedConnection);
  }
  void focus_main_window() override {
    QMetaObject::invokeMethod(
        qApp,
        [main = main_] {
          if (!main) return;
          main->raise();
          main->activateWindow();
        },
        Qt::QueuedConnection);
  }

 private:
  QString resource_dir_;
  QPointer<MainWindow> main_;
};

[[noreturn]] void fatal(const char* message) {
  std::cerr << message << std::endl;
  std::exit(1);
}

// Capabilities that other parts of the shell register during setup, in order. The updater adds
// its registration here; an error ends setup and with it the start of the application.
using CapabilityRegistration = std::optional<std::string> (*)(QApplication&, MainWindow&);
std::vector<CapabilityRegistration>& setup_capabilities() {
  static std::vector<CapabilityRegistration> list;
  return list;
}

#ifndef _WIN32
// A termination signal (logout, `kill`) ends the application through its normal exit, so the
// backend is stopped instead of being left behind holding the port.
int g_signal_fds[2] = {-1, -1};

void on_termination_signal(int) {
  char c = 1;
  [[maybe_unused]] auto n = ::write(g_signal_fds[1], &c, 1);
}

void quit_on_termination_signals(QApplication& app) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signal_fds) != 0) return;
  auto* notifier = new QSocketNotifier(g_signal_fds[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
    char c;
    [[maybe_unused]] auto n = ::read(g_signal_fds[0], &c, 1);
    QCoreApplication::exit(0);
  });
  struct sigaction sa {};
  sa.sa_handler = on_termination_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
}
#endif

struct Shell {
  QWebEngineProfile* profile = nullptr;
  MainWindow* main = nullptr;
  SplashView* splash = nullptr;
  std::unique_ptr<QtSplash> splash_handle;
  std::unique_ptr<QtHost> host;
  bool restart_requested = false;
};

// Runs once on the event-loop thread before the first event.
std::optional<std::string> setup(QApplication& app, Shell& shell) {
  for (auto reg : setup_capabilities())
    if (auto error = reg(app, *shell.main)) return error;

  shell.splash = new SplashView(shell.profile);
  if (!shell.splash) fatal("Failed to create splash window");
  shell.splash->show();

  shell.splash_handle = std::make_unique<QtSplash>(shell.splash);
  shell.host = std::make_unique<QtHost>(QCoreApplication::applicationDirPath(), shell.main);
  try {
    std::thread([host = shell.host.get(), splash = shell.splash_handle.get()] {
      try {
        run_startup_flow(*host, *splash);
      } catch (const std::system_error&) {
        // The backend's output copiers could not be started; the startup thread ends here.
        std::cerr << "failed to spawn thread" << std::endl;
      }
    }).detach();
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
  return std::nullopt;
}

}  // namespace
}  // namespace korvane::shell

int main(int argc, char** argv) {
  using namespace korvane::shell;
  set_startup_log_path(default_startup_log_dir() / kStartupLogName);
  register_app_scheme();
  QCoreApplication::setApplicationName(QStringLiteral("korvane-desktop"));
  QCoreApplication::setOrganizationName(QString::fromUtf8(config::kCompany));
  QCoreApplication::setApplicationVersion(QString::fromUtf8(config::kVersion));
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QApplication::setApplicationDisplayName(QString::fromUtf8(config::kProductName));
  QIcon icon;
  for (const char* size : {"32x32", "128x128", "icon"})
    icon.addFile(QStringLiteral(":/icons/%1.png").arg(QLatin1String(size)));
  QApplication::setWindowIcon(icon);
  // The hidden main window keeps the application alive when the splash closes.
  QApplication::setQuitOnLastWindowClosed(false);

  SingleInstance instance(single_instance_key());
  const QStringList args = QCoreApplication::arguments().mid(1);
  if (instance.hand_over_to_running(args, QDir::currentPath())) return 0;

  Shell shell;
  if (!QFile::exists(QStringLiteral(":/app/index.html")) ||
      !QFile::exists(QStringLiteral(":/app/splash.html"))) {
    std::cerr << "error while building the Korvane application: embedded pages are missing"
              << std::endl;
    return 1;
  }
  // Persistent storage for the workbench page (its local storage holds the user's settings).
  shell.profile = new QWebEngineProfile(QStringLiteral("korvane"), &app);
  shell.profile->installUrlSchemeHandler(config::kScheme, new AppSchemeHandler(&app));
  install_link_handler(shell.profile);

  shell.main = new MainWindow(
      shell.profile,
      [] { on_run_event(RunEvent::CloseRequested, QString::fromUtf8(config::kMainWindow.label)); },
      [&shell] {
        shell.restart_requested = true;
        QCoreApplication::exit(0);
      });
#ifndef _WIN32
  quit_on_termination_signals(app);
#endif
  QObject::connect(&app, &QCoreApplication::aboutToQuit,
                   [] { on_run_event(RunEvent::Exiting, {}); });

  if (!instance.become_primary([&shell](const QStringList&, const QString&) {
        // The window is not made visible: during the startup sequence it stays hidden.
        if (shell.main) shell.main->leave_minimised_and_focus();
      })) {
    if (instance.hand_over_to_running(args, QDir::currentPath())) return 0;
  }

  if (auto error = setup(app, shell)) {
    std::cerr << "error while building the Korvane application: " << *error << std::endl;
    return 1;
  }
  int code = app.exec();
  // Pages go before their profile, which the application object owns.
  delete shell.main;
  if (shell.splash_handle) shell.splash_handle.reset();
  instance.release();
  if (shell.restart_requested) {
    QProcess::startDetached(QCoreApplication::applicationFilePath(), args, QDir::currentPath());
  }
  return code;
}
