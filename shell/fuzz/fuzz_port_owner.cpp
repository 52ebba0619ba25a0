// libFuzzer target: the parsers that name the owner of a port from the system tools' output
// (`ss -Htlnp`, `netstat -ano -p TCP`, `tasklist /FO CSV /NH`) and the UTF-8 repair the shell
// applies to every tool's output first. Checks: the repair always yields valid UTF-8 and leaves
// valid text alone; a process id read from `ss` is digits only.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "parsers.h"

namespace {
// A broken property names itself before the fuzzer records the input.
void fail(const char* what) {
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}
#define check(ok) ((ok) ? (void)0 : fail(#ok))
bool digits(const std::string& s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint16_t port = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
  std::string_view raw(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::string text = korvane::shell::lossy_utf8(raw);
  check(korvane::shell::is_valid_utf8(text));
  if (korvane::shell::is_valid_utf8(raw)) check(text == raw);

  for (std::uint16_t p : {port, std::uint16_t{8899}}) {
    if (auto owner = korvane::shell::parse_ss_owner(text, p)) check(digits(owner->pid));
    (void)korvane::shell::parse_netstat_pid(text, p);
  }
  (void)korvane::shell::parse_tasklist_name(text);
  return 0;
}
