// A stand-in shell for the test of the backend's tie to the shell: starts `sleep 60` the way the
// shell starts its backend, from a thread that ends at once (as the startup thread does), prints
// the child's process id and waits to be killed.
#include <cstdio>
#include <thread>

#include "platform.h"

int main() {
  std::uint32_t pid = 0;
  std::thread([&pid] {
    auto spawned = korvane::shell::platform::spawn_with_pipes("sleep", {"60"});
    if (spawned.spawned) pid = spawned.spawned->process.pid;
  }).join();
  std::printf("%u\n", pid);
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
