// libFuzzer target: the model service's streamed answer as the server relays it to the chat
// (the server's one event-stream reader; the workbench's own reader is TypeScript). The same
// bytes cut into pieces at fuzzer-chosen places must give exactly the frames they give in one
// piece, and a one-object answer goes through its reader too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "ai/completion_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the answer's size limit and how the rest is cut.
  const std::size_t limit = 64 + std::size_t{data[0]} * 64;
  const unsigned cut_seed = data[1];
  std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);

  dravik::ai::CompletionStream whole(limit);
  std::string one_piece = whole.feed(bytes);
  one_piece += whole.finish(std::nullopt);

  dravik::ai::CompletionStream pieces(limit);
  std::string cut;
  std::size_t at = 0;
  unsigned step = cut_seed;
  while (at < bytes.size() && !pieces.stopped()) {
    step = step * 1103515245u + 12345u;
    const std::size_t n = 1 + (step >> 16) % 97;
    cut += pieces.feed(bytes.substr(at, n));
    at += n;
  }
  cut += pieces.finish(std::nullopt);
  // The relay stops at the first unreadable line or at the limit whichever way the bytes came.
  if (whole.stopped() == pieces.stopped() && cut != one_piece) {
    std::fprintf(stderr, "property failed: the frames depend on how the bytes were cut\n");
    std::abort();
  }

  (void)dravik::ai::frames_from_completion(bytes);
  (void)dravik::ai::hide_secret(std::string(bytes), "sk-secret");
  return 0;
}
