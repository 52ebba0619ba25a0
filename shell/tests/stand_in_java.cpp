// A stand-in for the Java runtime in the shell's tests, built for every platform the tests run
// on, so a Windows test starts a real `java.exe` through the same process layer as the shell.
// A test copies it where a runtime is looked for and writes its behaviour beside it, in
// "<program>.script", one command per line:
//   out TEXT / err TEXT   write TEXT to standard output / error (\n \r \t \\ \xHH escapes;
//                         {argc}, {env:NAME} and {console} are replaced)
//   args                  write each argument on its own line
//   sleep MS              wait
//   exit N                end with exit code N
// Without a script it ends with exit code 0.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>

#include <climits>
#endif

namespace {

// The script beside this program (wide on Windows, where a narrow name would lose characters).
std::filesystem::path script_path(const char* argv0) {
#ifdef _WIN32
  (void)argv0;
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n);
  return std::filesystem::path(buf + L".script");
#else
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return (n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string(argv0)) + ".script";
#endif
}

std::vector<std::string> arguments(int argc, char** argv) {
#ifdef _WIN32
  // The wide command line, so arguments with Chinese or accented characters arrive unchanged.
  (void)argc, (void)argv;
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> out;
  for (int i = 1; i < n; ++i) {
    int len = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(len > 0 ? len - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, s.data(), len, nullptr, nullptr);
    out.push_back(s);
  }
  LocalFree(wide);
  return out;
#else
  return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

std::string env(const std::string& name) {
#ifdef _WIN32
  std::wstring wname(name.begin(), name.end());
  wchar_t buf[4096];
  DWORD n = GetEnvironmentVariableW(wname.c_str(), buf, 4096);
  if (n == 0 || n >= 4096) return {};
  int len = WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(len), '\0');
  WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), s.data(), len, nullptr, nullptr);
  return s;
#else
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
#endif
}

// "none" without a console, "hidden" with one that has no visible window, else "visible".
std::string console_state() {
#ifdef _WIN32
  HWND window = GetConsoleWindow();
  if (!window) return "none";
  return IsWindowVisible(window) ? "visible" : "hidden";
#else
  return "none";
#endif
}

std::string expand(const std::string& text, std::size_t argc) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      char e = text[++i];
      if (e == 'n')
        out += '\n';
      else if (e == 'r')
        out += '\r';
      else if (e == 't')
        out += '\t';
      else if (e == 'x' && i + 2 < text.size()) {
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else
        out += e;
    } else if (c == '{') {
      auto close = text.find('}', i);
      std::string key = text.substr(i + 1, close - i - 1);
      if (key == "argc")
        out += std::to_string(argc);
      else if (key == "console")
        out += console_state();
      else if (key.rfind("env:", 0) == 0)
        out += env(key.substr(4));
      i = close;
    } else {
      out += c;
    }
  }
  return out;
}

void write(FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Bytes as written: the C runtime would otherwise turn every "\n" into "\r\n".
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  const auto args = arguments(argc, argv);
  std::ifstream script(script_path(argv[0]), std::ios::binary);
  std::string line;
  while (std::getline(script, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string command = line.substr(0, line.find(' '));
    std::string rest = line.size() > command.size() ? line.substr(command.size() + 1) : "";
    if (command == "out") {
      write(stdout, expand(rest, args.size()));
    } else if (command == "err") {
      write(stderr, expand(rest, args.size()));
    } else if (command == "args") {
      for (const auto& a : args) write(stdout, a + "\n");
    } else if (command == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(rest)));
    } else if (command == "exit") {
      return std::atoi(rest.c_str());
    }
  }
  return 0;
}
