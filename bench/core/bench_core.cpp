// Server core figures: cold start to the first healthy answer (as the plain executable and
// through the Java launcher the desktop shell uses), and health requests per second over
// keep-alive connections on loopback.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

pid_t spawn(std::vector<std::string> argv) {
  std::fflush(stdout);  // the child must not print our buffered lines again
  pid_t pid = fork();
  if (pid == 0) {
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

void stop(pid_t pid) {
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

// Milliseconds from spawning the server to its first 200 on /api/v1/health.
double cold_start(bool through_java, const fs::path& data_dir) {
  int port = free_port();
  std::vector<std::string> argv;
  if (through_java) {
    argv = {DRAVIK_JAVA_EXE,
            "-XX:TieredStopAtLevel=1",
            "-Dspring.jmx.enabled=false",
            "--add-opens",
            "java.base/java.nio=org.apache.arrow.memory.core,ALL-UNNAMED",
            "--add-opens",
            "java.base/java.lang=ALL-UNNAMED",
            "--add-opens",
            "java.base/java.util=ALL-UNNAMED",
            "-Ddravik.app.resources=/tmp",
            "-jar",
            DRAVIK_STAGED_JAR};
  } else {
    argv = {DRAVIK_SERVER_EXE};
  }
  argv.push_back("--server.port=" + std::to_string(port));
  argv.push_back("--spring.profiles.active=prod");
  argv.push_back("--data-dir=" + data_dir.string());
  argv.push_back("--no-sample-data");
  auto t0 = Clock::now();
  pid_t pid = spawn(argv);
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(0, 50000);
  double ms = -1;
  while (Clock::now() - t0 < std::chrono::seconds(60)) {
    auto r = c.Get("/api/v1/health");
    if (r && r->status == 200) {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop(pid);
  return ms;
}

void report_cold_start(const char* name, bool through_java, int runs, const fs::path& dir) {
  std::vector<double> v;
  for (int i = 0; i < runs; ++i) {
    fs::remove_all(dir);
    v.push_back(cold_start(through_java, dir));
  }
  std::sort(v.begin(), v.end());
  std::printf("cold start to first healthy answer (%s): median %.0f ms, best %.0f ms (%d runs)\n",
              name, v[v.size() / 2], v.front(), runs);
}

// CPU seconds (user and system) that process `pid` has used so far.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  // utime and stime are the 14th and 15th fields; the state is the 3rd.
  for (int i = 3; i < 14 && rest >> field; ++i) {
  }
  unsigned long long utime = 0, stime = 0;
  rest >> utime >> stime;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Throughput {
  double rps = 0;
  // Server CPU time per answered request: unlike the rate, it hardly changes when other work
  // shares the cores, so it compares servers fairly on a busy machine.
  double cpu_us_per_request = 0;
};

// Health requests per second that `threads` keep-alive clients get from the server on `port`
// (process `server`).
Throughput measure_rps(pid_t server, int port, int threads, int seconds,
                       const httplib::Headers& headers, long& failures) {
  httplib::Client probe("localhost", port);
  while (!probe.Get("/api/v1/health")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::atomic<long> done{0}, failed{0};
  std::atomic<bool> stop_flag{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      httplib::Client c("localhost", port);
      c.set_keep_alive(true);
      while (!stop_flag) {
        auto r = c.Get("/api/v1/health", headers);
        if (r && r->status == 200)
          ++done;
        else
          ++failed;
      }
    });
  }
  const double cpu_before = cpu_seconds(server);
  const long done_before = done.load();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpu_used = cpu_seconds(server) - cpu_before;
  const long answered = done.load() - done_before;
  stop_flag = true;
  for (auto& w : workers) w.join();
  failures = failed.load();
  Throughput t;
  t.rps = static_cast<double>(answered) / seconds;
  t.cpu_us_per_request = answered > 0 ? cpu_used * 1e6 / static_cast<double>(answered) : 0;
  return t;
}

// The floor: a bare cpp-httplib server (the library's own thread pool, no checks, no log)
// answering the same JSON as our health probe.
pid_t spawn_minimal_server(int port) {
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    httplib::Server s;
    // As ours: without it Nagle holds each body back for the peer's delayed acknowledgement.
    s.set_tcp_nodelay(true);
    s.Get("/api/v1/health", [](const httplib::Request&, httplib::Response& res) {
      auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
      res.set_content(R"({"data":{"connectionsReady":true,"status":"ok","timestamp":)" +
                          std::to_string(now) +
                          R"(,"version":"1.2.2"},"message":null,"success":true})",
                      "application/json; charset=utf-8");
    });
    s.listen("127.0.0.1", port);
    _exit(0);
  }
  return pid;
}

void report_rps(const fs::path& dir, int threads, int seconds) {
  long failed = 0;
  int port = free_port();
  pid_t minimal = spawn_minimal_server(port);
  const Throughput floor = measure_rps(minimal, port, threads, seconds, {}, failed);
  stop(minimal);
  std::printf(
      "health requests per second, keep-alive, %d client threads (server CPU per request):\n",
      threads);
  std::printf("  minimal cpp-httplib server, same answer: %.0f (%.1f us; %ld failed)\n", floor.rps,
              floor.cpu_us_per_request, failed);

  fs::remove_all(dir);
  port = free_port();
  // DRAVIK_BENCH_SERVER names another build of the server to compare (an earlier one).
  const char* other = std::getenv("DRAVIK_BENCH_SERVER");
  pid_t pid =
      spawn({other && *other ? other : DRAVIK_SERVER_EXE, "--server.port=" + std::to_string(port),
             "--data-dir=" + dir.string(), "--no-sample-data"});
  const Throughput probe = measure_rps(pid, port, threads, seconds, {}, failed);
  std::printf(
      "  dravik-server, readiness probe (no token): %.0f (%.1f us; %ld failed), %.2fx rate, "
      "%.2fx CPU\n",
      probe.rps, probe.cpu_us_per_request, failed, probe.rps / floor.rps,
      probe.cpu_us_per_request / floor.cpu_us_per_request);
  std::string token;
  std::getline(*std::make_unique<std::ifstream>(dir / "access-token"), token);
  const Throughput full =
      measure_rps(pid, port, threads, seconds, {{"X-Korvane-Token", token}}, failed);
  std::printf(
      "  dravik-server, full record (with token): %.0f (%.1f us; %ld failed), %.2fx rate, "
      "%.2fx CPU\n",
      full.rps, full.cpu_us_per_request, failed, full.rps / floor.rps,
      full.cpu_us_per_request / floor.cpu_us_per_request);
  stop(pid);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  fs::path dir = fs::temp_directory_path() / ("dravik-bench-" + std::to_string(getpid()));
  // --health-only: the throughput figures alone (the cold starts take a while).
  if (argc < 2 || std::string(argv[1]) != "--health-only") {
    report_cold_start("executable", false, 15, dir);
    report_cold_start("java -jar", true, 7, dir);
  }
  report_rps(dir, 1, 5);
  report_rps(dir, 4, 5);
  fs::remove_all(dir);
}
