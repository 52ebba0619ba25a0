// Start-up time of the staged desktop application against a bare Qt WebEngine window showing the
// same workbench page. Page state is read through the web engine's remote debugging port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "access_token.h"
#include "devtools.h"
#include "virtual_display.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using korvane::shell::testing::list_targets;
using korvane::shell::testing::PageSession;

namespace {

std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
            const std::string& log) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp, argv;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> a = args;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_APPEND, 0600);
  pid_t pid = -1;
  posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

bool page_true(std::uint16_t port, const std::string& url_suffix, const std::string& expression) {
  for (const auto& t : list_targets(port)) {
    if (t.url.size() < url_suffix.size() ||
        t.url.compare(t.url.size() - url_suffix.size(), url_suffix.size(), url_suffix) != 0)
      continue;
    PageSession session(port, t);
    auto v = session.evaluate(expression);
    return v && v->is_boolean() && v->get<bool>();
  }
  return false;
}

// Whether the backend on 8899 answers its health probe (open without the token).
bool server_answers() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(8899);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string req =
        "GET /api/v1/health HTTP/1.1\r\nHost: localhost:8899\r\nConnection: close\r\n\r\n";
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
      char buf[16] = {};
      ok = ::recv(fd, buf, sizeof buf - 1, 0) > 0 && std::string(buf).rfind("HTTP/1.1 200", 0) == 0;
    }
  }
  ::close(fd);
  return ok;
}

struct Timing {
  double visible_ms = -1;
  double loaded_ms = -1;
};

const char kVisible[] = "document.visibilityState === 'visible'";
const char kLoaded[] =
    "document.visibilityState === 'visible' && document.readyState === 'complete' && "
    "!!document.getElementById('root') && document.getElementById('root').childElementCount > 0";

// Launches, then polls until the page is visible and until it has rendered the workbench.
Timing measure(const std::vector<std::string>& args, std::vector<std::string> env,
               const std::string& url_suffix, const std::string& log) {
  const std::uint16_t port = free_port();
  env.push_back("QTWEBENGINE_REMOTE_DEBUGGING=" + std::to_string(port));
  Timing t;
  const auto start = Clock::now();
  pid_t pid = spawn(args, env, log);
  auto ms = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
  while (ms() < 120000) {
    if (t.visible_ms < 0 && page_true(port, url_suffix, kVisible)) t.visible_ms = ms();
    if (t.visible_ms >= 0 && page_true(port, url_suffix, kLoaded)) {
      t.loaded_ms = ms();
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  for (const auto& target : list_targets(port))
    if (target.url.find(url_suffix) != std::string::npos)
      PageSession(port, target).evaluate("setTimeout(() => window.close(), 10), true");
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return t;
    std::this_thread::sleep_for(50ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return t;
}

// Proportional set size in kB of one process (its share of pages shared with others), split into
// its own memory (anonymous: heaps, stacks, JIT code), its share of mapped files (libraries,
// resources, ICU data), which shrinking caches and heaps cannot touch, and shared memory (the web
// engine's bitmaps and buffers passed between processes).
struct Pss {
  long total = 0, anon = 0, file = 0, shmem = 0;
  Pss& operator+=(const Pss& o) {
    total += o.total;
    anon += o.anon;
    file += o.file;
    shmem += o.shmem;
    return *this;
  }
};

Pss pss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  Pss p;
  while (in >> key) {
    long value = 0;
    if (key == "Pss:" && in >> value)
      p.total = value;
    else if (key == "Pss_Anon:" && in >> value)
      p.anon = value;
    else if (key == "Pss_File:" && in >> value)
      p.file = value;
    else if (key == "Pss_Shmem:" && in >> value)
      p.shmem = value;
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return p;
}

// Keeps a process's full mapping list for a closer look (SHELL_BENCH_SMAPS_DIR).
void keep_smaps(pid_t pid, const std::string& role) {
  const char* dir = std::getenv("SHELL_BENCH_SMAPS_DIR");
  if (!dir || !*dir) return;
  std::error_code ec;
  fs::create_directories(dir, ec);
  // Files under /proc report no size, so they are read rather than copied.
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::ofstream(fs::path(dir) / (role + "-" + std::to_string(pid) + ".smaps")) << in.rdbuf();
}

pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  char state;
  pid_t ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

std::string cmdline_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

struct Memory {
  Pss shell, renderers, other_engine, backend;
  int renderer_count = 0, other_count = 0;
  long total() const { return shell.total + renderers.total + other_engine.total + backend.total; }
};

// The shell and every process below it, grouped the way the figures are reported.
Memory measure_memory(pid_t shell) {
  Memory m;
  m.shell = pss_kb(shell);
  keep_smaps(shell, "shell");
  std::vector<pid_t> tree = {shell};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = std::stoi(name);
      if (std::find(tree.begin(), tree.end(), pid) != tree.end()) continue;
      if (std::find(tree.begin(), tree.end(), parent_of(pid)) == tree.end()) continue;
      tree.push_back(pid);
      grew = true;
      const std::string cmd = cmdline_of(pid);
      const Pss kb = pss_kb(pid);
      if (cmd.find("QtWebEngineProcess") != std::string::npos) {
        // Renderers are forked from a zygote and keep its command line.
        const bool from_zygote =
            cmdline_of(parent_of(pid)).find("--type=zygote") != std::string::npos;
        if (cmd.find("--type=renderer") != std::string::npos || from_zygote) {
          m.renderers += kb;
          ++m.renderer_count;
          keep_smaps(pid, "renderer");
        } else {
          m.other_engine += kb;
          ++m.other_count;
          keep_smaps(pid, "engine");
        }
      } else if (cmd.find("java") != std::string::npos || cmd.find("dravik") != std::string::npos) {
        m.backend += kb;
        keep_smaps(pid, "backend");
      }
    }
  }
  return m;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s APP_DIR BARE_EXE SERVER_EXE UI_DIR [RUNS]\n", argv[0]);
    return 2;
  }
  const fs::path app_dir = argv[1], bare = argv[2], server = argv[3], ui_dir = argv[4];
  const int runs = argc > 5 ? std::max(1, std::atoi(argv[5])) : 3;

  char tmpl[] = "/tmp/korvane-shell-bench-XXXXXX";
  const fs::path tmp = ::mkdtemp(tmpl);
  fs::create_directories(tmp / "app");
  fs::copy_file(app_dir / "korvane-desktop", tmp / "app/korvane-desktop");
  fs::create_directory_symlink(fs::absolute(app_dir / "server"), tmp / "app/server");
  fs::create_directories(tmp / "run");
  fs::permissions(tmp / "run", fs::perms::owner_all);

  std::optional<korvane::shell::testing::VirtualDisplay> xvfb;
  std::string display;
  if (const char* d = std::getenv("KORVANE_BENCH_DISPLAY"); d && *d) {
    display = d;
  } else {
    xvfb.emplace("1920x1080x24");
    display = xvfb->name();
  }

  const std::vector<std::string> env = {
      "DISPLAY=" + display,
      "HOME=" + (tmp / "home").string(),
      "XDG_DATA_HOME=" + (tmp / "home/data").string(),
      "XDG_RUNTIME_DIR=" + (tmp / "run").string(),
      "TMPDIR=" + tmp.string(),
      "QT_QPA_PLATFORM=xcb",
      "QTWEBENGINE_DISABLE_SANDBOX=1",
      // Extra web engine flags for comparisons (SHELL_BENCH_FLAGS); the shell adds its own.
      std::string("QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu") +
          (std::getenv("SHELL_BENCH_FLAGS") ? std::string(" ") + std::getenv("SHELL_BENCH_FLAGS")
                                            : std::string()),
      "LIBGL_ALWAYS_SOFTWARE=1",
  };

  // One unmeasured start creates the data directory and its sample warehouse.
  measure({(tmp / "app/korvane-desktop").string()}, env, "korvane://app/index.html",
          (tmp / "warmup.log").string());
  std::vector<double> visible, loaded, bare_loaded;
  // Memory alone (SHELL_BENCH_MEMORY_ONLY=1), for comparing settings without the start runs.
  const char* only = std::getenv("SHELL_BENCH_MEMORY_ONLY");
  const bool memory_only = only && *only && *only != '0';
  for (int i = 0; i < runs && !memory_only; ++i) {
    Timing t = measure({(tmp / "app/korvane-desktop").string()}, env, "korvane://app/index.html",
                       (tmp / "shell.log").string());
    visible.push_back(t.visible_ms);
    loaded.push_back(t.loaded_ms);
  }

  // Idle memory: further starts, each left alone for a while with the workbench loaded
  // (SHELL_BENCH_MEMORY_RUNS of them; figures of one build vary from run to run).
  const int idle_secs =
      std::getenv("SHELL_BENCH_IDLE_SECS") ? std::atoi(std::getenv("SHELL_BENCH_IDLE_SECS")) : 60;
  const int memory_runs = std::getenv("SHELL_BENCH_MEMORY_RUNS")
                              ? std::max(1, std::atoi(std::getenv("SHELL_BENCH_MEMORY_RUNS")))
                              : 1;
  std::vector<Memory> memories;
  for (int run = 0; run < memory_runs; ++run) {
    // No debugging port here: an attached inspector keeps memory of its own in the renderer and
    // the shell. The startup log says when the main window is shown; the page has loaded behind it
    // by then (the window is shown once the backend answers).
    const fs::path startup_log = tmp / "app/korvane-desktop-startup.log";
    std::error_code ignored;
    fs::remove(startup_log, ignored);
    pid_t pid = spawn({(tmp / "app/korvane-desktop").string()}, env, (tmp / "memory.log").string());
    auto shown = [&] {
      std::ifstream in(startup_log);
      std::string line;
      while (std::getline(in, line))
        if (line.find("All startup stages complete, showing main window") != std::string::npos)
          return true;
      return false;
    };
    const auto start = Clock::now();
    while (Clock::now() - start < 120s && !shown()) std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(std::chrono::seconds(idle_secs));
    memories.push_back(measure_memory(pid));
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 200 && ::waitpid(pid, nullptr, WNOHANG) != pid; ++i)
      std::this_thread::sleep_for(50ms);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }

  auto print_memory = [&] {
    std::printf(
        "idle memory %d s after the main window showed (PSS, MB; anonymous + file-backed + "
        "shared)\n",
        idle_secs);
    auto row = [](const char* name, const Pss& p) {
      std::printf("  %-36s %6ld (%ld + %ld + %ld)\n", name, p.total / 1024, p.anon / 1024,
                  p.file / 1024, p.shmem / 1024);
    };
    for (std::size_t i = 0; i < memories.size(); ++i) {
      const Memory& m = memories[i];
      std::printf(" run %zu\n", i + 1);
      row("shell process", m.shell);
      row(("renderer processes (" + std::to_string(m.renderer_count) + ")").c_str(), m.renderers);
      row(("other web engine processes (" + std::to_string(m.other_count) + ")").c_str(),
          m.other_engine);
      row("backend", m.backend);
      std::printf("  %-36s %6ld\n", "total", m.total() / 1024);
    }
  };
  if (memory_only) {
    xvfb.reset();
    std::error_code ec;
    fs::remove_all(tmp, ec);
    print_memory();
    return 0;
  }

  // The same page from the same server, in a bare window: the server runs before the clock starts.
  // It shares the shell's data directory, so its access token is the file the shell's page gets
  // hers from; the bare window opens the page with it (the server sets its cookie and sends the
  // window on to the page), as a browser opened by `make run` does.
  pid_t srv = spawn({server.string(), "--server.port=8899", "--ui-dir=" + ui_dir.string()}, env,
                    (tmp / "server.log").string());
  const fs::path data_dir = tmp / "home/data/korvane-desktop";
  std::string token;
  for (const auto start = Clock::now(); Clock::now() - start < 60s && !server_answers();)
    std::this_thread::sleep_for(50ms);
  token = korvane::shell::read_access_token(data_dir);
  if (token.empty())
    std::fprintf(stderr, "no access token in %s: the bare window cannot load the page\n",
                 data_dir.c_str());
  for (int i = 0; i < runs && !token.empty(); ++i) {
    Timing t = measure({bare.string(), "http://localhost:8899/?token=" + token}, env,
                       "localhost:8899/", (tmp / "bare.log").string());
    bare_loaded.push_back(t.loaded_ms);
  }
  ::kill(srv, SIGTERM);
  ::waitpid(srv, nullptr, 0);
  xvfb.reset();
  std::error_code ec;
  fs::remove_all(tmp, ec);

  const double v = median(visible), l = median(loaded), b = median(bare_loaded);
  std::printf("shell start (median of %d, warm data directory)\n", runs);
  std::printf("  launch -> main window visible        %8.0f ms\n", v);
  std::printf("  launch -> workbench page loaded      %8.0f ms\n", l);
  std::printf("  bare Qt WebEngine window, same page  %8.0f ms\n", b);
  // The hidden main window loads its page while the startup sequence runs, so the fixed pauses
  // overlap page loading: the shell's cost over the floor is the difference, pauses included.
  std::printf(
      "  shell - bare (includes the 2300 ms of fixed pauses, which overlap page loading)"
      "  %.0f ms\n",
      l - b);
  // What the shell adds of its own before the window shows, against the bare window.
  std::printf("  (visible - 1500 ms of fixed pauses) / bare  %5.2f x\n",
              b > 0 ? (v - 1500) / b : -1.0);
  print_memory();
  return (v < 0 || l < 0 || b < 0) ? 1 : 0;
}
