/*
 * Renders startup failures in two forms: debug_render writes the one-line structured form used in
 * the startup log, and describe_startup_error builds the message and hint for the splash page's
 * error panel. Both dispatch on the variant with std::visit over an Overloaded set with one lambda
 * per alternative. Because std::visit needs every alternative handled, a new variant member does
 * not compile until both functions handle it. debug_quote escapes the strings embedded in the log
 * form.
 */
#include "startup_error.h"

#include <cstdio>

namespace korvane::shell {

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  // Bytes at or above 0x80 are copied as they are, so UTF-8 text passes through. For example,
  // C:\a"b becomes "C:\\a\"b".
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

namespace {
// Inherits every lambda's call operator, so one object has one overload per alternative type.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// The deduction guide lets Overloaded{...} be built directly from lambdas without naming their
// types.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;
}  // namespace

std::string debug_render(const StartupError& error) {
  // All lambdas must return the same type for std::visit. The first would otherwise return a
  // string literal, hence its explicit std::string.
  return std::visit(
      Overloaded{
          [](const JavaNotFound&) -> std::string { return "JavaNotFound"; },
          [](const JarNotFound& e) { return "JarNotFound(" + debug_quote(e.message) + ")"; },
          [](const PortInUse& e) {
            return "PortInUse { port: " + std::to_string(e.port) +
                   ", process_info: " + debug_quote(e.process_info) + " }";
          },
          [](const BackendTimeout& e) {
            return "BackendTimeout { elapsed_secs: " + std::to_string(e.elapsed_secs) + " }";
          },
          [](const SpawnFailed& e) { return "SpawnFailed(" + debug_quote(e.error) + ")"; },
          [](const BackendExited& e) {
            std::string lines;
            for (const auto& l : e.last_output)
              lines += (lines.empty() ? "" : ", ") + debug_quote(l);
            return "BackendExited { status: " + debug_quote(e.status) + ", last_output: [" + lines +
                   "] }";
          },
      },
      error);
}

ErrorDescription describe_startup_error(const StartupError& error, const std::string& log_file) {
  // Only the lambdas that name the log capture by reference, and they use log_file before this
  // call returns.
  return std::visit(
      Overloaded{
          [](const JavaNotFound&) {
            return ErrorDescription{
                "Java environment not found",
                std::string("The bundled JRE is missing. Please reinstall the application.\n"
                            "If using system Java, install Java 21+:\n") +
                    kJavaDownloadUrl};
          },
          [](const JarNotFound& e) {
            return ErrorDescription{
                "Application file not found: " + e.message,
                "The server JAR file is missing. Please reinstall the application."};
          },
          [](const PortInUse& e) {
            return ErrorDescription{
                "Port " + std::to_string(e.port) + " is already in use",
                "Process occupying the port: " + e.process_info +
                    "\n\nPlease close that process and restart, or run:\n  taskkill /PID <pid> /F"};
          },
          [&](const BackendTimeout& e) {
            return ErrorDescription{
                "Backend service failed to start (" + std::to_string(e.elapsed_secs) + "s timeout)",
                "The Java backend did not respond in time.\n"
                "Please check the application log for details:\n" +
                    log_file};
          },
          [](const SpawnFailed& e) {
            return ErrorDescription{"Failed to start Java process",
                                    "Error: " + e.error + "\nPlease check if the JRE is intact."};
          },
          [&](const BackendExited& e) {
            std::string hint;
            // With output, the hint lists each line followed by a line break, then a blank line;
            // without it, only the log sentence remains.
            if (!e.last_output.empty()) {
              hint = "Last output of the backend:\n";
              for (const auto& l : e.last_output) hint += l + "\n";
              hint += "\n";
            }
            hint += "The full log is in:\n" + log_file;
            return ErrorDescription{"Backend service stopped during startup (" + e.status + ")",
                                    hint};
          },
      },
      error);
}

}  // namespace korvane::shell
