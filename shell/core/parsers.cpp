/*
 * Turns the text printed by netstat, tasklist and ss into the owner of a listening port, checks or
 * repairs UTF-8 byte strings, and puts a process's exit status into words. Each parser splits the
 * output with lines_of, then with fields_of where columns matter. Both UTF-8 functions walk the
 * bytes one sequence at a time through utf8_sequence. No state is shared between calls.
 */
#include "parsers.h"

#include <cstdio>
#include <iterator>
#include <vector>

#include "platform.h"

namespace korvane::shell {

namespace {
// Splits on '\n' and drops one trailing '\r', so Windows output reads the same. A final newline
// adds no empty line: "a\r\nb\n" gives "a" and "b", and empty text gives no lines.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// Length of the valid UTF-8 sequence at `i`, or 0 when the bytes there are not one.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t len;
  // lo and hi bound only the second byte. Narrowing them after E0, ED, F0 and F4 rejects overlong
  // forms, surrogates and code points above U+10FFFF. For example, ED A0 80 fails because A0 is
  // above 9F.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid instead of being read past the
  // end.
  if (i + len > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < len; ++k)
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  return len;
}
}  // namespace

std::optional<std::string> parse_netstat_pid(std::string_view output, std::uint16_t port) {
  // The needle is matched anywhere in the line, and the first line that also contains LISTENING
  // wins; its last field is taken as the PID.
  const std::string needle = ":" + std::to_string(port);
  for (std::string_view line : lines_of(output)) {
    if (line.find(needle) == std::string_view::npos) continue;
    if (line.find("LISTENING") == std::string_view::npos) continue;
    auto fields = fields_of(line);
    if (fields.empty()) continue;
    return std::string(fields.back());
  }
  return std::nullopt;
}

std::optional<std::string> parse_tasklist_name(std::string_view output) {
  auto lines = lines_of(output);
  if (lines.empty()) return std::nullopt;
  std::string_view first = lines.front();
  // Takes the text up to the first comma, or the whole line when there is none, and then strips
  // the quotes: "\"java.exe\",\"1234\"" gives "java.exe".
  std::string_view field = first.substr(0, first.find(','));
  while (!field.empty() && field.front() == '"') field.remove_prefix(1);
  while (!field.empty() && field.back() == '"') field.remove_suffix(1);
  // Splitting an empty line still yields one (empty) field, as with the Windows tool's own CSV.
  return std::string(field);
}

std::optional<SocketOwner> parse_ss_owner(std::string_view output, std::uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  for (std::string_view line : lines_of(output)) {
    auto fields = fields_of(line);
    // State Recv-Q Send-Q Local Peer [Process]
    if (fields.size() < 5 || fields[0] != "LISTEN") continue;
    std::string_view local = fields[3];
    if (local.size() < suffix.size() || local.substr(local.size() - suffix.size()) != suffix)
      continue;
    SocketOwner owner;
    // Reads only the first process after "users:((": the name between the first pair of quotes and
    // the digits after the first "pid=". A missing part leaves that member empty, and the socket
    // is still returned.
    std::size_t users = line.find("users:((");
    if (users != std::string_view::npos) {
      std::size_t q1 = line.find('"', users);
      std::size_t q2 = q1 == std::string_view::npos ? q1 : line.find('"', q1 + 1);
      if (q2 != std::string_view::npos) owner.name = std::string(line.substr(q1 + 1, q2 - q1 - 1));
      std::size_t p = line.find("pid=", users);
      if (p != std::string_view::npos) {
        p += 4;
        std::size_t e = p;
        while (e < line.size() && line[e] >= '0' && line[e] <= '9') ++e;
        owner.pid = std::string(line.substr(p, e - p));
      }
    }
    return owner;
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = utf8_sequence(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = utf8_sequence(bytes, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Skip the longest prefix of a would-be sequence as one replacement, like other decoders.
      ++i;
      // For example, E2 82 followed by 'A' yields one U+FFFD and then 'A', because the 82 is
      // absorbed into the same replacement.
      while (i < bytes.size() && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80 &&
             utf8_sequence(bytes, i) == 0)
        ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace korvane::shell

namespace korvane::shell::platform {

std::string describe_exit_status(const ExitStatus& status) {
  if (status.signalled) {
    static const char* const kNames[] = {
        nullptr,  "SIGHUP",  "SIGINT",  "SIGQUIT", "SIGILL",  "SIGTRAP", "SIGABRT", "SIGBUS",
        "SIGFPE", "SIGKILL", "SIGUSR1", "SIGSEGV", "SIGUSR2", "SIGPIPE", "SIGALRM", "SIGTERM"};
    std::string text = "killed by signal " + std::to_string(status.value);
    // kNames[0] is null and the bound skips it, so signal 15 reads "killed by signal 15 (SIGTERM)"
    // and signal 20 reads only "killed by signal 20".
    if (status.value > 0 && status.value < static_cast<int>(std::size(kNames)))
      text += std::string(" (") + kNames[status.value] + ")";
    return text;
  }
  // A negative value becomes a large unsigned one and is shown in hex: -1073741819 becomes
  // 0xC0000005.
  const auto code = static_cast<std::uint32_t>(status.value);
  // Windows reports a crash as an NTSTATUS exit code, which only reads as hexadecimal.
  if (code >= 0xC0000000u) {
    // "0x", eight hex digits and the terminator take 11 bytes, which fits in 16.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", code);
    std::string text = std::string("exit code ") + hex;
    if (code == 0xC0000005u) text += " (access violation)";
    if (code == 0xC00000FDu) text += " (stack overflow)";
    if (code == 0xC000013Au) text += " (interrupted)";
    return text;
  }
  return "exit code " + std::to_string(status.value);
}

}  // namespace korvane::shell::platform
