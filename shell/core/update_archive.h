// Unpacking a downloaded application package (a gzip-compressed tar archive of the staged
// application) into a fresh directory, refusing anything that could reach outside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace korvane::shell::update {

struct ArchiveLimits {
  std::uint64_t max_total_bytes = 4ull << 30;  // unpacked
  std::uint64_t max_entries = 100000;
  std::size_t max_path_length = 1024;
};

// Unpacks regular files and directories into `target`, which must not exist yet. Links, devices,
// absolute names and names with ".." are refused, as are archives beyond the limits. On error the
// partly written `target` is removed and the error says why.
std::string unpack_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& target,
                          const ArchiveLimits& limits = {});

}  // namespace korvane::shell::update
