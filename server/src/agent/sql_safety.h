#pragma once

#include <string>
#include <string_view>

namespace dravik::agent {

// How a script the agent wants to run is treated: reads run at once, anything else waits for
// the user. The decision is the server's, made with the warehouse's own statement reader; a
// statement it cannot read counts as a write, never as a read.
struct SqlClass {
  bool read_only = false;
  std::string reason;  // why it needs the user's confirmation; empty for reads
};

SqlClass classify_sql(std::string_view script);

}  // namespace dravik::agent
