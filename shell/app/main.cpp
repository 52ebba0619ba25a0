// The desktop shell's entry point: the application, its two windows, the startup thread and the
// application event handler.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "app_scheme.h"
#include "config.h"
#include "downloads.h"
#include "java_launcher.h"
#include "platform.h"
#include "single_instance.h"
#include "startup_flow.h"
#include "startup_log.h"
#include "update_install.h"
#include "updater.h"
#include "windows.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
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
      // The startup thread may still be on its way to starting one: that one is refused too.
      close_backend_slot();
      break;
    case RunEvent::CloseRequested:
      if (window_label != QLatin1String(config::kMainWindow.label)) break;
      log_startup("[vantle] Main window closed, shutting down...");
      shutdown_backend();
      QCoreApplication::exit(0);
      break;
  }
}

// The startup thread's way to the windows: requests are posted to the event loop while it runs.
// Once the loop has ended nothing more is posted, because the windows, their profile and the
// application object are about to be destroyed while the (detached) thread may still be running.
class EventLoopGate {
 public:
  template <class F>
  bool post(F&& request) {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    QMetaObject::invokeMethod(qApp, std::forward<F>(request), Qt::QueuedConnection);
    return true;
  }
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }

 private:
  std::mutex mutex_;
  bool open_ = true;
};

// The windows the startup thread reaches. The thread starts before they exist, so the sequence
// runs while the web engine starts; its requests are queued on the event loop, which only runs
// once they are set.
struct WindowRefs {
  QPointer<SplashView> splash;
  QPointer<MainWindow> main;
  std::atomic<bool> splash_gone{false};
};

class QtSplash : public SplashWindow {
 public:
  QtSplash(std::shared_ptr<WindowRefs> refs, std::shared_ptr<EventLoopGate> gate)
      : refs_(std::move(refs)), gate_(std::move(gate)) {}
  std::optional<std::string> eval(const std::string& script) override {
    if (refs_->splash_gone) return std::string("window not found: splash");
    bool posted = gate_->post([refs = refs_, script = QString::fromStdString(script)] {
      if (refs->splash)
        refs->splash->evaluate(script);
      else
        std::cerr << "[splash] Failed to eval JS: window not found: splash" << std::endl;
    });
    if (!posted) return std::string("the event loop has ended");
    return std::nullopt;
  }
  void close() override {
    gate_->post([refs = refs_] {
      if (refs->splash) refs->splash->close();
    });
  }

 private:
  std::shared_ptr<WindowRefs> refs_;
  std::shared_ptr<EventLoopGate> gate_;
};

// Paths stay wide on Windows from Qt's text to the file system.
std::filesystem::path path_of(const QString& text) {
#ifdef _WIN32
  return std::filesystem::path(text.toStdWString());
#else
  return std::filesystem::path(text.toStdString());
#endif
}

class QtHost : public StartupHost {
 public:
  QtHost(QString resource_dir, std::shared_ptr<WindowRefs> refs,
         std::shared_ptr<EventLoopGate> gate, std::function<void()> on_backend_ready)
      : resource_dir_(std::move(resource_dir)),
        refs_(std::move(refs)),
        gate_(std::move(gate)),
        on_backend_ready_(std::move(on_backend_ready)) {}
  ResourceDir resource_dir() override {
    if (resource_dir_.isEmpty()) return {std::nullopt, "the executable's directory is unknown"};
    return {path_of(resource_dir_), {}};
  }
  std::optional<std::filesystem::path> exe_path() override { return platform::executable_path(); }
  bool has_main_window() override { return true; }
  void show_main_window() override {
    gate_->post([refs = refs_] {
      if (refs->main) refs->main->show();
    });
  }
  void focus_main_window() override {
    gate_->post([refs = refs_] {
      if (!refs->main) return;
      refs->main->raise();
      refs->main->activateWindow();
    });
  }
  void backend_ready() override { gate_->post(on_backend_ready_); }

 private:
  QString resource_dir_;
  std::shared_ptr<WindowRefs> refs_;
  std::shared_ptr<EventLoopGate> gate_;
  std::function<void()> on_backend_ready_;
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

// --- updater ---
// The program the process restarts into: the running executable, or the copy an update unpacked.
QString& restart_program_override() {
  static QString program;
  return program;
}

// The feed, its trusted authorities and the key are compiled in. Development and test builds may
// point them elsewhere (a loopback feed with its own certificate and signing key); release builds
// cannot.
UpdaterSettings updater_settings() {
  UpdaterSettings s;
  s.feed = QUrl(QString::fromUtf8(config::kUpdateEndpoint));
  s.public_key = QString::fromUtf8(config::kUpdatePublicKey);
  s.current_version = QString::fromUtf8(config::kVersion);
#ifdef KORVANE_DEV_SERVER_OPTION
  if (auto feed = qEnvironmentVariable("KORVANE_UPDATE_FEED"); !feed.isEmpty()) s.feed = QUrl(feed);
  if (auto key = qEnvironmentVariable("KORVANE_UPDATE_PUBLIC_KEY"); !key.isEmpty())
    s.public_key = key;
  if (auto ca = qEnvironmentVariable("KORVANE_UPDATE_CA_FILE"); !ca.isEmpty())
    s.extra_ca = QSslCertificate::fromPath(ca);
  if (auto stall = qEnvironmentVariableIntValue("KORVANE_UPDATE_STALL_MS"); stall > 0)
    s.stall_ms = stall;
#endif
  return s;
}

std::optional<std::string> register_updater(QApplication&, MainWindow& main) {
  if (!config::kMainPermissions.updater) return std::nullopt;
  auto* updater = new Updater(
      updater_settings(),
      [bridge = QPointer<ShellBridge>(main.bridge())](const QString& package,
                                                      const update::Offer& offer) {
        return install_update(package, offer, [bridge](const QString& program) {
          restart_program_override() = program;
          if (bridge) bridge->restart();
        });
      },
      &main);
  main.channel()->registerObject(QStringLiteral("updater"), updater);
  updater->start_schedule();
  return std::nullopt;
}
// --- end updater ---

#ifndef _WIN32
// A termination signal (logout, `kill`, Ctrl+C) ends the application through its normal exit, so
// the backend is stopped instead of being left behind holding the port. The handler is in place
// from the first instruction of `main`; the event loop picks the signal up once it runs.
int g_signal_fds[2] = {-1, -1};
volatile sig_atomic_t g_terminating = 0;

void on_termination_signal(int) {
  g_terminating = 1;
  char c = 1;
  [[maybe_unused]] auto n = ::write(g_signal_fds[1], &c, 1);
}

void catch_termination_signals() {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signal_fds) != 0)
    return;
  struct sigaction sa {};
  sa.sa_handler = on_termination_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    sigaction(sig, &sa, nullptr);
    sigaddset(&set, sig);
  }
  // A shell started by a process that blocked these signals would otherwise never see them.
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void quit_on_termination_signals(QApplication& app) {
  if (g_signal_fds[0] < 0) return;
  auto* notifier = new QSocketNotifier(g_signal_fds[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
    char buf[16];
    while (::read(g_signal_fds[0], buf, sizeof buf) > 0) {
    }
    QCoreApplication::exit(0);
  });
}

bool termination_requested() { return g_terminating != 0; }
#else
bool termination_requested() { return false; }
#endif

// Development only: the workbench from the Vite development server (port 5199, which the backend
// allows as an origin) instead of the embedded build, with live reloading. Not compiled into
// release packages, where a page from an arbitrary local listener must never get the shell bridge.
bool use_dev_server() {
#ifdef KORVANE_DEV_SERVER_OPTION
  const char* value = std::getenv("KORVANE_DEV_SERVER");
  return value && *value && std::string_view(value) != "0";
#else
  return false;
#endif
}

// Runs once on the event-loop thread before the first event: the capabilities, then the splash
// window (the startup thread is already running; its first calls wait for the splash page).
std::optional<std::string> setup(QApplication& app, MainWindow& main, QWebEngineProfile& profile,
                                 WindowRefs& refs) {
  for (auto reg : setup_capabilities())
    if (auto error = reg(app, main)) return error;

  auto* splash = new SplashView(&profile);
  if (!splash) fatal("Failed to create splash window");
  refs.splash = splash;
  QObject::connect(splash, &QObject::destroyed, [&refs] { refs.splash_gone = true; });
  QObject::connect(splash, &SplashView::closeRequested, [] {
    log_startup("[vantle] Splash closed by the user, exiting...");
    QCoreApplication::exit(0);
  });
  splash->show();
  return std::nullopt;
}

// Starts the startup thread. It owns what it uses, so it may outlive the windows and the
// application object.
void start_startup_thread(std::shared_ptr<QtHost> host, std::shared_ptr<QtSplash> splash) {
  try {
    std::thread([host, splash] {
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
}

// Becomes the one shell of this user, or hands over to it. Only one process can hold the lock, so
// two starts at the same moment cannot both go on (the hand-over socket alone cannot promise that:
// listening on a name replaces an existing socket of that name). Nothing when this process should
// end.
std::unique_ptr<platform::InstanceLock> take_instance(SingleInstance& instance,
                                                      const QStringList& args) {
  const std::string name = single_instance_key().toStdString();
  const auto dir = platform::runtime_dir();
  // The running shell listens right after taking its lock; give it a moment to do so.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    if (auto lock = platform::InstanceLock::try_acquire(name, dir)) return lock;
    if (instance.hand_over_to_running(args, QDir::currentPath())) return nullptr;
    if (std::chrono::steady_clock::now() > until) {
      std::cerr << "[vantle] Another Korvane is running but does not answer" << std::endl;
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// glibc raises its mmap threshold whenever a large block is freed, after which blocks up to that
// size are carved out of the heap, and the holes they leave stay resident once freed: in the
// renderer that kept about 15 MB of freed memory at idle. Pinned at glibc's own starting value
// (128 KiB), such blocks get mappings of their own, which are returned when freed, at the cost of
// a system call and fresh pages per large allocation. The variable is read when a process starts,
// so it reaches the web engine's processes (and the backend, whose figures it leaves unchanged);
// the shell itself returns its freed memory after the start. A threshold the user set is kept.
void pin_renderer_mmap_threshold() {
#if defined(__GLIBC__)
  QByteArray tunables = qgetenv("GLIBC_TUNABLES");
  if (tunables.contains("glibc.malloc.mmap_threshold")) return;
  if (!tunables.isEmpty()) tunables += ':';
  tunables += "glibc.malloc.mmap_threshold=131072";
  qputenv("GLIBC_TUNABLES", tunables);
#endif
}

// Idle memory: the shell's pages are one trusted origin shown one at a time, so they share one
// renderer process. Where the system renders in software anyway, nothing here may load an OpenGL
// driver: the GPU work runs inside the shell's process, Qt Quick (which hosts the web view) paints
// with its software renderer, and on X11 no GLX context is made, which keeps Mesa's software
// rasteriser and its LLVM compiler (tens of megabytes) out of the process, and Chromium keeps the
// smaller caches of its low-end-device mode. Where the sandbox is off (it needs the zygote),
// renderers are started directly instead of from two zygote processes that stay resident.
// Settings the user made are kept and come first.
void tune_web_engine() {
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  const bool software = flags.contains("--disable-gpu") ||
                        qEnvironmentVariable("LIBGL_ALWAYS_SOFTWARE") == QLatin1String("1") ||
                        qEnvironmentVariable("QT_QUICK_BACKEND") == QLatin1String("software");
  const bool sandbox_off = flags.contains("--no-sandbox") ||
                           qEnvironmentVariableIntValue("QTWEBENGINE_DISABLE_SANDBOX") == 1;
  auto add = [&flags](const char* flag, const char* name) {
    if (flags.contains(name)) return;
    if (!flags.isEmpty()) flags += ' ';
    flags += flag;
  };
  add("--renderer-process-limit=1", "--renderer-process-limit");
  if (software) {
    add("--in-process-gpu", "--in-process-gpu");
    // Smaller tile, image-decode and script caches in the renderer and the compositor; with
    // software raster that is where the idle memory goes.
    add("--enable-low-end-device-mode", "low-end-device-mode");
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
#if defined(__linux__)
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
      qputenv("QT_XCB_GL_INTEGRATION", "none");
#endif
  }
  if (sandbox_off) add("--no-zygote", "--no-zygote");
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
  pin_renderer_mmap_threshold();
}

// Gives memory freed after the start (the splash, the page's start-up work) back to the system.
void release_freed_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

// Watches the backend once it is up: one that ends by itself (killed, crashed) is logged and told
// to the page, which offers a restart.
class BackendWatch : public QObject {
 public:
  explicit BackendWatch(QObject* parent) : QObject(parent) {
    timer_.setInterval(500);
    connect(&timer_, &QTimer::timeout, this, [this] {
      auto exit = backend_exit();
      if (!exit) return;
      timer_.stop();
      log_startup("[vantle] Backend exited unexpectedly: " + exit->status);
      if (!main_) return;
      QStringList lines;
      for (const auto& l : exit->last_output) lines.push_back(QString::fromStdString(l));
      main_->bridge()->set_backend_stopped(QString::fromStdString(exit->status), lines);
    });
  }
  void set_main(MainWindow* main) { main_ = main; }
  void backend_ready() {
    if (main_) main_->bridge()->set_backend_ready();
    timer_.start();
    // By then the splash is gone and the workbench has loaded.
    QTimer::singleShot(std::chrono::seconds(10), this, [] { release_freed_memory(); });
  }

 private:
  QTimer timer_;
  QPointer<MainWindow> main_;
};

// Less memory for what this application is: trusted pages of its own origin, a backend on
// loopback.
void tune_profile(QWebEngineProfile& profile) {
  // The pages come from the executable and the backend on loopback: a disk cache only duplicates
  // them, and a small memory cache is enough.
  profile.setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile.setHttpCacheMaximumSize(8 * 1024 * 1024);
}

// The application from its windows to the end of its event loop. Everything web-related is
// destroyed here, in order (pages, then their profile), before the application object goes.
int run(QApplication& app, const QStringList& args, bool& restart_requested) {
  SingleInstance instance(single_instance_key());
  auto lock = take_instance(instance, args);
  if (!lock) return 0;

  if (!QFile::exists(QStringLiteral(":/app/index.html")) ||
      !QFile::exists(QStringLiteral(":/app/splash.html"))) {
    std::cerr << "error while building the Korvane application: embedded pages are missing"
              << std::endl;
    return 1;
  }
  auto refs = std::make_shared<WindowRefs>();
  // Later starts are answered from now on; the window they ask for may not exist yet.
  instance.become_primary([refs](const QStringList&, const QString&) {
    // The window is not made visible: during the startup sequence it stays hidden.
    if (refs->main) refs->main->leave_minimised_and_focus();
  });
#ifndef _WIN32
  quit_on_termination_signals(app);
#endif
  // Told to end before anything was started.
  if (termination_requested()) return 0;

  // The sequence starts first: its checks and the backend's start run while the web engine starts.
  auto gate = std::make_shared<EventLoopGate>();
  auto* watch = new BackendWatch(&app);
  start_startup_thread(std::make_shared<QtHost>(QCoreApplication::applicationDirPath(), refs, gate,
                                                [watch = QPointer<BackendWatch>(watch)] {
                                                  if (watch) watch->backend_ready();
                                                }),
                       std::make_shared<QtSplash>(refs, gate));

  // Persistent storage for the workbench page (its local storage holds the user's settings).
  auto profile = std::make_unique<QWebEngineProfile>(QStringLiteral("korvane"));
  tune_profile(*profile);
  profile->installUrlSchemeHandler(config::kScheme, new AppSchemeHandler(profile.get()));
  install_link_handler(profile.get());

  QUrl page = app_url(QString::fromUtf8(config::kMainWindow.page));
  if (use_dev_server()) {
    page = dev_server_page();
    std::cerr << "[vantle] Loading the workbench from the development server "
              << page.toString().toStdString() << std::endl;
  }
  auto main = std::make_unique<MainWindow>(
      profile.get(), page,
      [] { on_run_event(RunEvent::CloseRequested, QString::fromUtf8(config::kMainWindow.label)); },
      [&restart_requested] {
        restart_requested = true;
        QCoreApplication::exit(0);
      });
  refs->main = main.get();
  watch->set_main(main.get());
  auto downloads = std::make_unique<Downloads>(profile.get(), main.get());

  auto destroy_windows = [&] {
    gate->close();
    instance.release();
    delete refs->splash.data();
    downloads.reset();
    main.reset();
    profile.reset();
    lock.reset();
  };
  QObject::connect(&app, &QCoreApplication::aboutToQuit,
                   [] { on_run_event(RunEvent::Exiting, {}); });

  setup_capabilities().push_back(&register_updater);
  if (auto error = setup(app, *main, *profile, *refs)) {
    std::cerr << "error while building the Korvane application: " << *error << std::endl;
    close_backend_slot();
    destroy_windows();
    return 1;
  }
  const int code = app.exec();
  destroy_windows();
  return code;
}

}  // namespace
}  // namespace korvane::shell

int main(int argc, char** argv) {
  using namespace korvane::shell;
  tune_web_engine();
#ifndef _WIN32
  catch_termination_signals();
#endif
  set_startup_log_path(default_startup_log_dir() / kStartupLogName);
  register_app_scheme();
  QCoreApplication::setApplicationName(QStringLiteral("korvane-desktop"));
  QCoreApplication::setOrganizationName(QString::fromUtf8(config::kCompany));
  QCoreApplication::setApplicationVersion(QString::fromUtf8(config::kVersion));
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

  int code = 0;
  bool restart_requested = false;
  QStringList args;
  QString program;
  {
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QString::fromUtf8(config::kProductName));
    QIcon icon;
    for (const char* size : {"32x32", "128x128", "icon"})
      icon.addFile(QStringLiteral(":/icons/%1.png").arg(QLatin1String(size)));
    QApplication::setWindowIcon(icon);
    // The hidden main window keeps the application alive when the splash closes.
    QApplication::setQuitOnLastWindowClosed(false);
    args = QCoreApplication::arguments().mid(1);
    program = QCoreApplication::applicationFilePath();
    code = run(app, args, restart_requested);
  }

  // The new instance starts once this one has let go of everything it could contend for: the
  // single-instance name, the backend and its port, and the web profile's storage.
  if (restart_requested) {
    if (!restart_program_override().isEmpty()) program = restart_program_override();
    std::vector<std::string> restart_args;
    for (const auto& a : args) restart_args.push_back(a.toStdString());
    if (!platform::spawn_detached(program.toStdString(), restart_args))
      std::cerr << "failed to restart the application" << std::endl;
  }
  return code;
}
