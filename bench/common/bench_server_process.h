// What the server benchmarks share: a wall clock in milliseconds and the server started on a
// free loopback port with its own data directory, as the tests start it.
#pragma once

#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The access token the server keeps in its data directory (written before it listens); every
// request but the health probe must carry it.
inline std::string read_token(const std::filesystem::path& data_dir) {
  std::ifstream f(data_dir / "access-token");
  std::string token;
  std::getline(f, token);
  return token;
}

// A client of the server in data_dir with the access token on every request.
inline void admit(httplib::Client& client, const std::filesystem::path& data_dir) {
  client.set_default_headers({{"X-Korvane-Token", read_token(data_dir)}});
}

// Starts DRAVIK_SERVER_EXE without sample data; answers its pid and sets `port` once it has
// logged it, or -1 when it did not start within ten seconds.
inline pid_t start_server(const std::filesystem::path& data_dir, int& port) {
  std::filesystem::path out = data_dir.parent_path() / "server.out";
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    std::freopen(out.c_str(), "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    std::string dir = "--data-dir=" + data_dir.string();
    execl(DRAVIK_SERVER_EXE, DRAVIK_SERVER_EXE, "--server.port=0", dir.c_str(), "--no-sample-data",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 1000; ++i) {
    std::ifstream f(out);
    std::string line;
    while (std::getline(f, line)) {
      auto p = line.find("(port ");
      if (p != std::string::npos) {
        port = std::atoi(line.c_str() + p + 6);
        return pid;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  return -1;
}

}  // namespace bench
