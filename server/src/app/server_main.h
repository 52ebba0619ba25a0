#pragma once

#include <string>
#include <vector>

namespace dravik {

// Runs the server until request_stop() is called; answers the process exit status: 0 after a
// clean stop, 1 when the server cannot start, 2 for a bad command line.
int run_server(const std::vector<std::string>& args);

// Safe to call from any thread, any number of times, before or during run_server.
void request_stop();

}  // namespace dravik
