// Starting a verified Windows installer for an update: the command that runs it in the configured
// install mode, and its start as a detached program the operating system's shell opens (no console,
// the elevation prompt where the installer asks for one).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zip_reader.h"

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

struct PreparedInstaller {
  std::filesystem::path installer;  // the installer to start
  std::string error;                // empty when `installer` is ready
};

// The installer that `package` stands for: the package itself when it is an .msi or .exe; for a
// .zip archive its single installer entry, written into a new folder under `temp_root` (the
// system's temporary folder when empty) that only this user can enter. An archive is refused
// whole when any entry's name could escape that folder, when it holds no installer or more than
// one, or when the installer is encrypted, damaged (CRC-32) or larger than `limits` allow.
PreparedInstaller prepare_installer(const std::filesystem::path& package,
                                    const std::filesystem::path& temp_root = {},
                                    const zip::Limits& limits = {});

// Starts the installer for `package` (see prepare_installer) detached from this process. Empty
// when it started; otherwise what went wrong, in words.
std::string start_installer(const std::filesystem::path& package, std::string_view mode);

}  // namespace korvane::shell::update
