// A stand-in shell for the test of the backend's tie to the shell: starts the program named by its
// argument the way the shell starts its backend, from a thread that ends at once (as the startup
// thread does), prints the child's process id and waits to be killed.
#include <cstdio>
#include <thread>

#include "platform.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::uint32_t pid = 0;
  std::thread([&pid, program = std::string(argv[1])] {
    auto spawned = korvane::shell::platform::spawn_with_pipes(program, {});
    if (spawned.spawned) pid = spawned.spawned->process.pid;
  }).join();
  std::printf("%u\n", pid);
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
