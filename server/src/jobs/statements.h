#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dravik::jobs {

// Splits a job's script at the semicolons that end statements (not those inside quotes or
// comments); blank pieces are dropped.
std::vector<std::string> split_statements(std::string_view script);

}  // namespace dravik::jobs
