// The development and test form of the server: the same server as the JNI library inside the
// desktop application's Java launcher, as a plain executable.
#include <string>
#include <vector>

#include "app/server_main.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  dravik::platform::handle_stop_requests([] { dravik::request_stop(); });
  return dravik::run_server(args);
}
