// Pure parsers of the system tools' output that name the owner of a port. They are shared by
// every platform so they can be tested anywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::shell {

// `netstat -ano -p TCP`: the process id (last field) of the first line that contains ":port" and
// "LISTENING".
std::optional<std::string> parse_netstat_pid(std::string_view output, std::uint16_t port);

// `tasklist /FI "PID eq n" /FO CSV /NH`: the first field of the first line without its quotes;
// "Unknown" when there is no field; nothing when there is no line.
std::optional<std::string> parse_tasklist_name(std::string_view output);

struct SocketOwner {
  std::string name;  // empty when the table names no process
  std::string pid;
};

// `ss -Htlnp`: the first listening socket whose local address ends in ":port" and its first
// process ("name",pid=n).
std::optional<SocketOwner> parse_ss_owner(std::string_view output, std::uint16_t port);

// Replaces every byte sequence that is not valid UTF-8 with U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

}  // namespace korvane::shell
