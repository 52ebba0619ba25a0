#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace dravik::ai {

// Where a chat-completions call goes, checked before anything is sent.
struct ModelEndpoint {
  std::string completions_url;  // {base}chat/completions
  std::string host;             // for messages and logs; never the path or query
  bool loopback = false;        // calls to this machine never go through a proxy
};

// The base URL must be http or https with a host; a base that names this very server (a loopback
// host on own_port) is refused, since the relay would call itself until it ran out of workers.
Result<ModelEndpoint> resolve_endpoint(std::string_view base_url, int own_port);

bool is_loopback_host(std::string_view host);

}  // namespace dravik::ai
