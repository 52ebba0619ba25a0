// A small program the process and socket tests start in place of a real tool, built by the same
// toolchain as the tests (so on Windows it is a real .exe started by CreateProcessW). What it
// does is chosen by its first argument:
//   args ...    prints every further argument as "<length>:<bytes>\n" (UTF-8)
//   exit N      prints "out" and "err" on the two streams and exits with N
//   sleep MS    sleeps, then exits 0
//   flood       prints without end
//   stdin       prints how many bytes standard input held
//   console     prints "console" or "no-console" (whether it has a console window)
#ifdef _WIN32
#include <windows.h>
// (after windows.h)
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> arguments(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  // The wide command line as Windows splits it, so the test sees exactly what a program gets.
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    const int len = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(len > 0 ? len - 1 : 0), '\0');
    if (len > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), len, nullptr, nullptr);
    out.push_back(text);
  }
  LocalFree(wide);
  _setmode(_fileno(stdout), _O_BINARY);
  return out;
#else
  return std::vector<std::string>(argv, argv + argc);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = arguments(argc, argv);
  const std::string mode = args.size() > 1 ? args[1] : "";
  if (mode == "args") {
    for (std::size_t i = 2; i < args.size(); ++i)
      std::printf("%zu:%s\n", args[i].size(), args[i].c_str());
    return 0;
  }
  if (mode == "exit" && args.size() > 2) {
    std::fputs("out", stdout);
    std::fputs("err", stderr);
    return std::atoi(args[2].c_str());
  }
  if (mode == "sleep" && args.size() > 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(args[2].c_str())));
    return 0;
  }
  if (mode == "flood") {
    const std::string line(1023, 'x');
    for (;;)
      if (std::printf("%s\n", line.c_str()) < 0) return 1;
  }
  if (mode == "stdin") {
    std::size_t n = 0;
    while (std::getchar() != EOF) ++n;
    std::printf("%zu", n);
    return 0;
  }
  if (mode == "console") {
#ifdef _WIN32
    std::fputs(GetConsoleWindow() ? "console" : "no-console", stdout);
#else
    std::fputs("no-console", stdout);
#endif
    return 0;
  }
  std::fputs("unknown mode\n", stderr);
  return 2;
}
