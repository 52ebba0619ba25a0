#include "update_installer.h"

#include <algorithm>
#include <cctype>

#include "platform.h"

namespace korvane::shell::update {

namespace {

std::string lower_extension(const std::filesystem::path& package) {
  std::string ext = platform::path_to_utf8(package.extension());
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

}  // namespace

std::optional<InstallerCommand> installer_command(const std::filesystem::path& package,
                                                  std::string_view mode) {
  const std::string path = platform::path_to_utf8(package.lexically_normal().make_preferred());
  const std::string ext = lower_extension(package);
  if (ext == ".msi")
    return InstallerCommand{
        "msiexec", {"/i", path, "/" + std::string(mode), "/promptrestart", "AUTOLAUNCHAPP=True"}};
  if (ext == ".exe") return InstallerCommand{path, {"/P", "/R"}};
  return std::nullopt;
}

std::string start_installer(const std::filesystem::path& package, std::string_view mode) {
  auto command = installer_command(package, mode);
  if (!command) return "the package is not an installer (.msi or .exe)";
  return platform::open_detached(command->program, command->args);
}

}  // namespace korvane::shell::update
