// Starting a verified Windows installer for an update: the command that runs it in the configured
// install mode, and its start as a detached program the operating system's shell opens (no console,
// the elevation prompt where the installer asks for one).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::shell::update {

struct InstallerCommand {
  std::string program;
  std::vector<std::string> args;
};

// An MSI package runs through msiexec in `mode` ("passive": progress only, no questions) with a
// restart prompt and the property that relaunches the application; an executable installer gets
// the passive and relaunch switches. Nothing for any other package (the caller says why).
std::optional<InstallerCommand> installer_command(const std::filesystem::path& package,
                                                  std::string_view mode);

// Starts the installer for `package` detached from this process. Empty when it started;
// otherwise what went wrong, in words.
std::string start_installer(const std::filesystem::path& package, std::string_view mode);

}  // namespace korvane::shell::update
