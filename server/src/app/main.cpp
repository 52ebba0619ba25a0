// The development and test form of the server: the same server as the JNI library inside the
// desktop application's Java launcher, as a plain executable.
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "app/server_main.h"

#ifndef _WIN32
#include <pthread.h>
#endif

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
#ifndef _WIN32
  // Block the stop signals in every thread and take them on one waiting thread, where it is
  // safe to do real work in response.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  std::thread([set] {
    int sig = 0;
    sigwait(&set, &sig);
    dravik::request_stop();
  }).detach();
#else
  std::signal(SIGINT, [](int) { dravik::request_stop(); });
  std::signal(SIGTERM, [](int) { dravik::request_stop(); });
#endif
  return dravik::run_server(args);
}
