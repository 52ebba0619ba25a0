// Starting the real shell for the end-to-end suites: a virtual display and a shell process whose
// home, data, runtime folder and debugging port are the test's own.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support.h"
#include "virtual_display.h"

extern char** environ;

namespace korvane::shell::testing {

// How one shell process is started.
struct ShellLaunch {
  fs::path exe;
  std::string display;
  // Home, data, configuration, cache, runtime folder and temporary files go below it.
  fs::path root;
  std::uint16_t debug_port = 0;
  // Looked up before the system's path (stand-ins for system programs).
  fs::path bin_dir;
  // NAME=value entries; each replaces the entry of the same name.
  std::vector<std::string> env;
  // Standard output and error go to root/<tag>.out and root/<tag>.err.
  std::string tag = "shell";
};

// Starts the shell and answers its pid (-1 when it could not be started).
inline pid_t launch_shell(const ShellLaunch& launch) {
  const fs::path& root = launch.root;
  const std::string system_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  std::vector<std::string> env = {
      "DISPLAY=" + launch.display,
      "HOME=" + (root / "home").string(),
      "XDG_DATA_HOME=" + (root / "home/data").string(),
      "XDG_CONFIG_HOME=" + (root / "home/config").string(),
      "XDG_CACHE_HOME=" + (root / "home/cache").string(),
      "XDG_RUNTIME_DIR=" + (root / "run").string(),
      "TMPDIR=" + root.string(),
      "PATH=" +
          (launch.bin_dir.empty() ? system_path : launch.bin_dir.string() + ":" + system_path),
      "QT_QPA_PLATFORM=xcb",
      "QTWEBENGINE_DISABLE_SANDBOX=1",
      "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu",
      "QTWEBENGINE_REMOTE_DEBUGGING=" + std::to_string(launch.debug_port),
      "LIBGL_ALWAYS_SOFTWARE=1",
  };
  for (const auto& entry : launch.env) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    env.push_back(entry);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = (root / (launch.tag + ".out")).string();
  const std::string err = (root / (launch.tag + ".err")).string();
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string exe = launch.exe.string();
  char* argv[] = {exe.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace korvane::shell::testing
