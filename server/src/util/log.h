#pragma once

#include <string_view>

namespace dravik::log {

// Lifecycle and request lines go to standard output, errors to standard error; the desktop
// shell copies both streams line by line into its startup log, so every line is written whole.
// Never pass a secret to these functions.
//
// `info` only queues its line (stamped with the time of the call): one writer thread writes
// what has gathered in one go, so a request never waits for the output stream or for other
// requests' lines. `error` writes at once, after the queued lines, so an error is never lost
// behind them and keeps its place in the order.
void info(std::string_view line);
void error(std::string_view line);

// Writes every queued line; returns when they have left. The process's normal end does it too.
void flush();

}  // namespace dravik::log
