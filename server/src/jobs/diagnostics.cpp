/*
 * Builds a JSON record of a job's progress and cost from one snapshot of it. written_table reads
 * the first words of a statement to find the table it writes. diagnostics_record walks the
 * statement traces in order, naming each stage's input and output, chaining stages into a
 * dependency list that runs from one statement to the next, and sizing the tables read and written
 * through the engine once the job has ended. The summary and the stage graph are stored as JSON
 * text inside the record, beside a per-stage progress list.
 */
#include "jobs/diagnostics.h"

#include <sqlite3.h>

#include <cctype>
#include <cmath>
#include <map>
#include <set>

#include "jobs/jobs.h"

namespace dravik::jobs {

namespace {

using Json = nlohmann::json;

const char* status_text(const Job::Snapshot& s) {
  // Queued and running jobs are reported by state, and a terminated job by how it ended; any
  // termination other than success or cancellation counts as Failed.
  if (s.state == State::Queued) return "WAITING";
  if (s.state == State::Running) return "RUNNING";
  switch (s.termination) {
    case Termination::Success:
      return "Success";
    case Termination::Cancelled:
      return "Cancelled";
    default:
      return "Failed";
  }
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Words of a statement up to the first parenthesis, for recognising its head.
std::vector<std::string> head_words(std::string_view sql, std::size_t count) {
  std::vector<std::string> words;
  std::size_t i = 0;
  // Example: "INSERT INTO `my t`(a) VALUES" gives INSERT, INTO and `my t`: quoted spans keep their
  // spaces, and the parenthesis ends the scan.
  while (i < sql.size() && words.size() < count) {
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
    if (i >= sql.size() || sql[i] == '(' || sql[i] == ';') break;
    std::size_t b = i;
    char quote = 0;
    while (i < sql.size()) {
      char c = sql[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '`' || c == '"') {
        quote = c;
      } else if (std::isspace(static_cast<unsigned char>(c)) || c == '(' || c == ';') {
        break;
      }
      ++i;
    }
    words.emplace_back(sql.substr(b, i - b));
  }
  return words;
}

std::string unquote(std::string name) {
  std::string out;
  // Every backtick and double-quote character is dropped, wherever it stands.
  for (char c : name)
    if (c != '`' && c != '"') out += c;
  return out;
}

// "schema.table" or "table" (the default schema) into its parts.
std::pair<std::string, std::string> split_table(const std::string& name) {
  // Only the first dot splits, so "a.b.c" becomes schema a and table b.c.
  auto dot = name.find('.');
  if (dot == std::string::npos) return {"default", name};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

struct TableSize {
  std::int64_t rows = 0;
  std::int64_t bytes = 0;
};

double rounded(double v, int decimals) {
  // Example: rounded(1.23456, 3) is 1.235.
  double f = std::pow(10.0, decimals);
  return std::round(v * f) / f;
}

}  // namespace

std::string written_table(std::string_view statement) {
  // Seven words cover the longest form, CREATE TABLE IF NOT EXISTS name AS.
  auto w = head_words(statement, 7);
  auto is = [&](std::size_t i, const char* word) { return i < w.size() && upper(w[i]) == word; };
  std::size_t at = std::string::npos;
  if (is(0, "INSERT") && (is(1, "INTO") || is(1, "OVERWRITE"))) {
    // INSERT OVERWRITE TABLE x and INSERT INTO x both resolve to x.
    at = is(2, "TABLE") ? 3 : 2;
  } else if (is(0, "UPDATE")) {
    at = 1;
  } else if (is(0, "DELETE") && is(1, "FROM")) {
    at = 2;
  } else if (is(0, "CREATE") && is(1, "TABLE")) {
    at = is(2, "IF") && is(3, "NOT") && is(4, "EXISTS") ? 5 : 2;
    // Only a table filled from a query writes rows.
    if (!is(at + 1, "AS")) return {};
  }
  // Example: "CREATE TABLE t (a INT)" yields nothing because the scan stops at the parenthesis; a
  // SELECT or any other head also yields an empty name.
  if (at == std::string::npos || at >= w.size()) return {};
  return unquote(w[at]);
}

Json diagnostics_record(const Job& job) {
  const auto s = job.snapshot();
  const auto& req = job.request();
  const bool ended = s.state == State::Terminated;
  // A job that has not ended is measured up to now.
  const std::int64_t end = ended ? s.end_ms : now_ms();

  // Sizes of the tables read and written, from the engine itself; a table that cannot be
  // described (dropped by the job, say) counts with what the job itself saw.
  std::map<std::string, TableSize> sizes;
  // Each table is looked up once per record; before the job ends, or without an engine, zeros are
  // cached and used.
  auto size_of = [&](const std::string& name) -> TableSize {
    auto it = sizes.find(name);
    if (it != sizes.end()) return it->second;
    TableSize t;
    if (req.engine && ended) {
      auto [schema, table] = split_table(name);
      if (auto d = req.engine->table_detail(req.project, schema, table)) {
        t.rows = d.value().record_count;
        t.bytes = d.value().size_bytes;
      }
    }
    sizes[name] = t;
    return t;
  };
  auto qualified = [&](const std::string& name) { return req.project + "." + name; };

  Json stages_summary = Json::object();
  Json nodes = Json::array();
  Json inputs = Json::object();
  Json outputs = Json::object();
  std::int64_t input_bytes = 0;
  std::set<std::string> seen_inputs;
  std::string previous_last;  // the last stage of the statement before: scripts run in order

  for (const auto& trace : s.statements) {
    // Clamped so a trace that claims more stages than the snapshot holds stops at the last one.
    const std::size_t end_stage = std::min(trace.first_stage + trace.stage_count, s.stages.size());
    std::string reads;
    for (const auto& t : trace.tables_read) {
      reads += (reads.empty() ? "" : ",") + qualified(t);
      // Each input table is counted once in Inputs and input_bytes, however many statements read
      // it.
      if (seen_inputs.insert(t).second) {
        TableSize size = size_of(t);
        inputs[qualified(t)] = Json::array({size.rows, size.bytes});
        input_bytes += size.bytes;
      }
    }
    for (std::size_t k = trace.first_stage; k < end_stage; ++k) {
      const auto& st = s.stages[k];
      const bool first = k == trace.first_stage;
      const bool last = k + 1 == end_stage;
      Json stats = {{"WorkerCount", 1}};
      std::string source =
          first ? (reads.empty() ? std::string("values") : reads) : s.stages[k - 1].name;
      stats["InputRecordCounts"] = {{source, st.input_records}};
      // One worker, so the largest and the average input are the same.
      stats["InputRecordCountStats"] = {
          {source, Json::array({st.input_records, st.input_records})}};
      // The last stage writes to the statement's table, or to "result" when it writes none; other
      // stages feed the next stage.
      std::string target = !last                         ? s.stages[k + 1].name
                           : trace.written_table.empty() ? std::string("result")
                                                         : qualified(trace.written_table);
      stats["OutputRecordCounts"] = {{target, st.output_records}};
      if (last && !trace.written_table.empty()) {
        // The table's bytes in proportion to the rows this statement wrote into it.
        TableSize size = size_of(trace.written_table);
        // Example: for a table of 1000 rows and 50000 bytes, a statement that wrote 200 rows gets
        // 10000 bytes; the ratio is capped at 1, and a table with no rows gives 0.
        std::int64_t written =
            size.rows > 0
                ? static_cast<std::int64_t>(
                      static_cast<double>(size.bytes) *
                      std::min<double>(1.0, static_cast<double>(trace.rows_written) / size.rows))
                : 0;
        stats["WriterBytes"] = {{target, written}};
        auto& out = outputs[target];
        std::int64_t rows = trace.rows_written, bytes = written;
        // Statements writing the same table add their rows and bytes into one [rows, bytes] pair.
        if (out.is_array()) {
          rows += out[0].get<std::int64_t>();
          bytes += out[1].get<std::int64_t>();
        }
        out = Json::array({rows, bytes});
      }
      stages_summary[st.name] = std::move(stats);
      Json deps = Json::array();
      // A statement's first stage depends on the last stage of the statement before it, so the
      // whole script forms one chain.
      if (!first)
        deps.push_back(s.stages[k - 1].name);
      else if (!previous_last.empty())
        deps.push_back(previous_last);
      nodes.push_back({{"name", st.name}, {"workerCount", 1}, {"dependencies", deps}});
    }
    // A statement without stages leaves the link to the previous one unchanged.
    if (end_stage > trace.first_stage) previous_last = s.stages[end_stage - 1].name;
  }

  // sqlite3_memory_highwater(0) reads the peak of SQLite's allocations without resetting it;
  // Memory reports it in MiB to one decimal, and CPU turns nanoseconds into seconds to three
  // decimals.
  sqlite3_int64 high_water = sqlite3_memory_highwater(0);
  Json summary = {{"Stages", stages_summary},
                  {"Inputs", inputs},
                  {"Outputs", outputs},
                  {"Cost",
                   {{"CPU", rounded(static_cast<double>(s.cpu_ns) / 1e9, 3)},
                    {"Memory", rounded(static_cast<double>(high_water) / (1024.0 * 1024.0), 1)},
                    {"Input", input_bytes}}}};
  Json detail = {{"TarvoJobDag", {{"nodes", nodes}}}};

  Json stages = Json::array();
  for (const auto& st : s.stages) {
    // A stage counts its single worker as terminated once it reaches 100 percent.
    const bool done = st.finished_percentage >= 100;
    stages.push_back({{"name", st.name},
                      {"finishedPercentage", st.finished_percentage},
                      {"terminatedWorkers", done ? 1 : 0},
                      {"totalWorkers", 1},
                      {"inputRecords", st.input_records},
                      {"outputRecords", st.output_records}});
  }

  // taskSummary and taskDetailJson hold serialized JSON text, not nested objects.
  Json record = {{"instanceId", job.id()},
                 {"logviewUrl", job.logview_url()},
                 {"status", status_text(s)},
                 {"duration", end - s.submit_ms},
                 {"taskSummary", summary.dump()},
                 {"taskDetailJson", detail.dump()},
                 {"stages", stages},
                 {"sql", req.sql},
                 {"project", req.project},
                 {"connectionId", req.connection_id},
                 {"rowCount", s.rows},
                 {"submitTime", s.submit_ms}};
  // startTime appears once the job has started, endTime only once it has ended, and error only for
  // a failure.
  if (s.start_ms) record["startTime"] = s.start_ms;
  if (ended) record["endTime"] = s.end_ms;
  if (s.termination == Termination::Failed) record["error"] = s.error;
  return record;
}

}  // namespace dravik::jobs
