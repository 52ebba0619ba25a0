#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace dravik::jobs {

class Job;

// The job's diagnostics record as /queries/{id}/logview answers it: the link, status and
// duration, the stages with their workers, and two JSON texts: the task summary (stage
// statistics, input and output tables with records and bytes, CPU and memory cost) and the
// task detail (the stage graph with each stage's predecessors).
nlohmann::json diagnostics_record(const Job& job);

// The table a writing statement names as its target (INSERT INTO/OVERWRITE, UPDATE, DELETE
// FROM, CREATE TABLE … AS), unquoted; empty for anything else.
std::string written_table(std::string_view statement);

}  // namespace dravik::jobs
