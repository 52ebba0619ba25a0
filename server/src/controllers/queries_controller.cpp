/*
 * Runs SQL on a bound warehouse connection as background jobs and serves each job's life over
 * HTTP: submit, status, stage progress, cancel, result download and a live log stream. execute
 * submits to ctx.jobs and waits briefly. Every other route finds the job by id in ctx.jobs and
 * answers 404 once it is no longer there. The result download streams a prebuilt JSON envelope
 * around the job's encoded row chunks and updates the job's fetch progress as it goes, which
 * /fetch-status reports. Log lines go out as server-sent events: one snapshot, then each new line.
 */
#include <algorithm>
#include <chrono>
#include <thread>

#include "controllers/controllers.h"
#include "http/sse.h"
#include "jobs/jobs.h"
#include "warehouse/names.h"

namespace dravik {

namespace {

using namespace std::chrono_literals;

// The execute answer is held this long for a short job: one that ends meanwhile is answered as
// ready ("desc") the moment it ends, so the workbench fetches its result at once instead of
// after its first one-second poll. Longer jobs are answered when the hold runs out and followed
// by polling and their log stream.
constexpr auto kFastPath = 250ms;
// Rows kept per result when the preferences hold no usable query.maxResultRows.
constexpr std::int64_t kDefaultResultCap = 1'000'000;
constexpr const char* kResultCapKey = "query.maxResultRows";
constexpr const char* kCancelledMessage = "CANCELLED: 查询已被取消";

// Any state other than Terminated or Running reports WAITING.
const char* state_text(jobs::State s) {
  return s == jobs::State::Terminated ? "TERMINATED"
         : s == jobs::State::Running  ? "RUNNING"
                                      : "WAITING";
}

// Any other Termination value gives an empty string.
const char* termination_text(jobs::Termination t) {
  switch (t) {
    case jobs::Termination::Success:
      return "Success";
    case jobs::Termination::Failed:
      return "Failed";
    case jobs::Termination::Cancelled:
      return "Cancelled";
    default:
      return "";
  }
}

// The row cap from the preferences, a whole number of at least 1; the default otherwise.
std::int64_t result_cap(AppContext& ctx) {
  // Any failure gives the default: a failed prepare, no row, or a value that is not an integer of
  // at least 1. A stored 5000 gives 5000. A stored 0, -3, 2.5 or "100" (a JSON string) gives
  // 1,000,000.
  return ctx.db->with([](sql::Database& d) -> std::int64_t {
    auto q = d.prepare("SELECT value FROM preferences WHERE key = ?");
    if (!q) return kDefaultResultCap;
    q.value().bind(1, std::string_view(kResultCapKey));
    if (q.value().step() != SQLITE_ROW) return kDefaultResultCap;
    auto v = http::Json::parse(q.value().column_text(0), nullptr, false);
    if (v.is_number_integer() && v.get<std::int64_t>() >= 1) return v.get<std::int64_t>();
    return kDefaultResultCap;
  });
}

// The id in the message is cut to 64 characters, so a long path segment cannot grow the error text
// without bound.
Result<std::shared_ptr<jobs::Job>> job_of(AppContext& ctx, const std::string& id) {
  auto job = ctx.jobs->find(id);
  if (!job) return not_found("Query instance " + id.substr(0, 64) + " does not exist.");
  return job;
}

http::Json stages_json(const std::vector<jobs::StageInfo>& stages) {
  http::Json out = http::Json::array();
  for (const auto& s : stages)
    out.push_back({{"name", s.name},
                   {"finishedPercentage", s.finished_percentage},
                   {"inputRecords", s.input_records},
                   {"outputRecords", s.output_records}});
  return out;
}

// startTime and endTime are null while zero. error is added only for a failed job.
http::Json status_json(const jobs::Job& job) {
  auto s = job.snapshot();
  http::Json j = {{"instanceId", job.id()},
                  {"status", state_text(s.state)},
                  {"terminationStatus", termination_text(s.termination)},
                  {"submitTime", s.submit_ms},
                  {"startTime", s.start_ms ? http::Json(s.start_ms) : http::Json(nullptr)},
                  {"endTime", s.end_ms ? http::Json(s.end_ms) : http::Json(nullptr)}};
  if (s.termination == jobs::Termination::Failed) j["error"] = s.error;
  return j;
}

// Writes a finished job's result: the envelope around the encoded rows, piece by piece, with
// the read-out progress kept for /fetch-status.
void write_result(httplib::Response& res, std::shared_ptr<jobs::Job> job) {
  // Body layout: head, then the chunks separated by commas, then tail. ends[i] is the byte offset
  // where piece i ends, with piece 0 the head, pieces 1..n the chunks and piece n+1 the tail.
  // Example: a 100-byte head, chunks of 40 and 30 bytes and a 3-byte tail give ends = [100, 140,
  // 171, 174]; 171 includes the comma before the second chunk.
  const auto& r = job->result();
  std::string head = "{\"success\":true,\"message\":null,\"data\":{\"columns\":" + r.columns_json +
                     ",\"rowCount\":" + std::to_string(r.row_count) +
                     ",\"truncated\":" + (r.capped ? "true" : "false");
  if (r.capped)
    head += ",\"truncatedMessage\":\"Result capped at " + std::to_string(r.cap) +
            " rows (setting query.maxResultRows)\"";
  head += ",\"rows\":[";
  std::string tail = "]}}";
  std::vector<std::size_t> ends;  // cumulative end offset of each piece
  std::size_t total = head.size();
  ends.push_back(total);
  for (std::size_t i = 0; i < r.chunks.size(); ++i) {
    // Every chunk after the first is counted one byte longer for the comma that leads it.
    total += r.chunks[i].size() + (i ? 1 : 0);
    ends.push_back(total);
  }
  total += tail.size();
  ends.push_back(total);
  // Progress turns active with 0 rows read before any byte is sent, so /fetch-status answers
  // during the whole download.
  job->set_fetch_progress({true, 0, r.row_count});
  res.status = 200;
  // httplib calls the provider with the offset reached so far. Each call writes the rest of one
  // piece from that offset, and httplib keeps calling until total bytes have gone out.
  res.set_content_provider(
      total, "application/json; charset=utf-8",
      [job, head = std::move(head), tail = std::move(tail), ends = std::move(ends)](
          std::size_t offset, std::size_t, httplib::DataSink& sink) {
        const auto& r = job->result();
        // The piece that holds offset, and how far into it.
        std::size_t piece = static_cast<std::size_t>(
            std::upper_bound(ends.begin(), ends.end(), offset) - ends.begin());
        // upper_bound finds the first piece ending after offset. With ends [100, 140, 171, 174]:
        // offset 0 is piece 0, the head. Offset 100 is piece 1 with skip 0. Offset 150 is piece 2
        // with begin 140 and skip 10.
        std::size_t begin = piece == 0 ? 0 : ends[piece - 1];
        std::size_t skip = offset - begin;
        std::string_view text;
        std::string joined;
        if (piece == 0) {
          text = head;
        } else if (piece == ends.size() - 1) {
          text = tail;
        } else {
          // Piece 1 is chunk 0, so c is the chunk index.
          std::size_t c = piece - 1;
          if (c > 0) {
            // The comma between two chunks leads the later one.
            if (skip == 0) {
              if (!sink.write(",", 1)) return false;
              skip = 1;
            }
            // skip counted the comma's byte; here it becomes a count within the chunk text. Skip 0
            // writes the comma, becomes 1, then 0. Offset 150 gives skip 10, then 9 bytes into the
            // chunk.
            skip -= 1;
          }
          text = r.chunks[c];
          std::int64_t read = 0;
          // Rows read covers every row up to and including this chunk, summed from chunk_rows, as
          // soon as its first bytes are written.
          for (std::size_t k = 0; k <= c; ++k) read += r.chunk_rows[k];
          job->set_fetch_progress({true, read, r.row_count});
        }
        // The read-out is over before the last bytes leave: a client that has the whole body
        // may ask for the fetch status at once on another connection.
        if (piece == ends.size() - 1) job->set_fetch_progress({false, r.row_count, r.row_count});
        // A false return from the sink, such as when the client has gone, ends the response.
        return sink.write(text.data() + skip, text.size() - skip);
      });
}

void handle_result(AppContext& ctx, const httplib::Request& req, httplib::Response& res) {
  // Raw route: the id comes from the regex match, not from ApiRequest.
  auto job = ctx.jobs->find(req.matches[1].str());
  if (!job) {
    http::write_envelope_error(
        res, 404, "Query instance " + req.matches[1].str().substr(0, 64) + " does not exist.");
    return;
  }
  // The workbench may ask before the job has ended (a fast-path answer that raced its end);
  // the answer waits for the end.
  while (!job->wait_terminated(500ms)) {
    if (ctx.jobs->stopping()) break;
  }
  auto s = job->snapshot();
  // A job that has not ended (only after a shutdown) and a cancelled job both answer 409 with the
  // cancellation message.
  if (s.state != jobs::State::Terminated || s.termination == jobs::Termination::Cancelled) {
    http::write_envelope_error(res, 409, kCancelledMessage);
    return;
  }
  if (s.termination == jobs::Termination::Failed) {
    // A failed job answers 400 with its error, and repeats the SQL and project it ran.
    http::write_json(res, 400,
                     {{"success", false},
                      {"message", s.error},
                      {"data",
                       {{"instanceId", job->id()},
                        {"status", "Failed"},
                        {"error", s.error},
                        {"sql", job->request().sql},
                        {"project", job->request().project}}}});
    return;
  }
  write_result(res, job);
}

void handle_log_stream(AppContext& ctx, const httplib::Request& req, httplib::Response& res) {
  auto job = ctx.jobs->find(req.matches[1].str());
  if (!job) {
    http::write_envelope_error(
        res, 404, "Query instance " + req.matches[1].str().substr(0, 64) + " does not exist.");
    return;
  }
  // The stream keeps the job through its shared_ptr, so its lines stay readable even after
  // ctx.jobs has let it go.
  http::start_event_stream(res, [job, &ctx](http::EventSink& events) {
    bool ended = false;
    // The first read does not wait. The lines so far go out as a single snapshot event, and
    // lines_from updates ended, which ends the loop below.
    auto first = job->lines_from(0, 0ms, ended);
    http::Json lines = http::Json::array();
    for (const auto& l : first) lines.push_back(jobs::to_json(l));
    if (!events.named("snapshot", {{"lines", lines}})) return;
    std::size_t sent = first.size();
    auto last_write = std::chrono::steady_clock::now();
    while (!ended && !ctx.jobs->stopping()) {
      // Waits up to a second for lines after sent, and sends each as its own line event. Any
      // failed write means the client has left and ends the stream.
      auto more = job->lines_from(sent, 1000ms, ended);
      for (const auto& l : more)
        if (!events.named("line", jobs::to_json(l))) return;
      sent += more.size();
      if (!more.empty()) {
        last_write = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - last_write > 15s) {
        if (!events.keepalive()) return;
        last_write = std::chrono::steady_clock::now();
      }
    }
  });
}

}  // namespace

void register_query_routes(http::Router& router, AppContext& ctx) {
  router.post("/api/v1/queries/execute", [&ctx](const http::ApiRequest& req) -> Result<http::Json> {
    if (!req.body.is_object()) return bad_request("Send the query as a JSON object with sql.");
    const auto& b = req.body;
    auto text = [&](const char* key) -> std::string {
      auto it = b.find(key);
      return it != b.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::string sql = text("sql");
    // SQL made only of whitespace and semicolons counts as empty; ";\n;" is refused.
    if (sql.find_first_not_of(" \t\r\n;") == std::string::npos)
      return bad_request("The SQL text is empty.");
    std::string id = req.connection_id();
    if (id.empty())
      return bad_request("The request names no connection; send its id in X-Connection-Id.");
    auto bound = ctx.connections->bound(id);
    if (!bound) return bound.error();
    // The body's project is used when given; otherwise the connection's own project is used.
    // Either one must pass the name check and exist in the bound engine.
    std::string project = text("project");
    if (project.empty()) project = bound.value().record.project;
    if (auto s = warehouse::check_project_name(project); !s) return s.error();
    if (!bound.value().engine->has_project(project))
      return not_found("Project " + project + " does not exist in this warehouse.");

    std::string file_path = text("filePath"), file_content = text("fileContent");
    Status snapshot;
    // The file is snapshotted only when filePath is non-empty, fileContent is present (even if
    // empty) and file snapshots are available. A failed snapshot does not stop the run; it is
    // reported as snapshotError.
    if (!file_path.empty() && b.contains("fileContent") && ctx.file_snapshots)
      snapshot = ctx.file_snapshots->snapshot_before_execution(file_path, file_content, id);

    jobs::JobRequest jr;
    jr.sql = sql;
    jr.project = project;
    jr.connection_id = id;
    jr.engine = bound.value().engine;
    // The cap is read at each submission, so a changed preference applies from the next query.
    jr.result_cap = result_cap(ctx);
    // The base uses localhost and the port this request arrived on, matching the logview route
    // under /api/v1/queries/.
    jr.logview_url_base =
        "http://localhost:" + std::to_string(req.raw.local_port) + "/api/v1/queries/";
    auto job = ctx.jobs->submit(std::move(jr));
    // "desc" tells the workbench the job ended within the 250 ms hold; "job" means poll.
    bool ready = job->wait_terminated(kFastPath);
    http::Json answer = {{"instanceId", job->id()},
                         {"logviewUrl", job->logview_url()},
                         {"type", ready ? "desc" : "job"}};
    // The run went ahead, but the version it should have left behind is missing.
    if (!snapshot) answer["snapshotError"] = snapshot.error().message;
    return answer;
  });

  router.get(R"(/api/v1/queries/([^/]+)/status)",
             [&ctx](const http::ApiRequest& req) -> Result<http::Json> {
               auto job = job_of(ctx, req.path_param(1));
               if (!job) return job.error();
               return status_json(*job.value());
             });

  router.get(R"(/api/v1/queries/([^/]+)/progress)",
             [&ctx](const http::ApiRequest& req) -> Result<http::Json> {
               auto job = job_of(ctx, req.path_param(1));
               if (!job) return job.error();
               return stages_json(job.value()->snapshot().stages);
             });

  router.get(R"(/api/v1/queries/([^/]+)/fetch-status)",
             [&ctx](const http::ApiRequest& req) -> Result<http::Json> {
               auto job = job_of(ctx, req.path_param(1));
               if (!job) return job.error();
               auto f = job.value()->fetch_progress();
               // null whenever no read-out is in progress, both before the download starts and
               // after its last piece.
               if (!f.active) return http::Json(nullptr);
               return http::Json{{"message", "拉取结果中"},
                                 {"boundaryPercent", 60},
                                 {"rowsRead", f.rows_read},
                                 {"rowsTotal", f.rows_total}};
             });

  router.post(R"(/api/v1/queries/([^/]+)/cancel)",
              [&ctx](const http::ApiRequest& req) -> Result<http::Json> {
                auto job = job_of(ctx, req.path_param(1));
                if (!job) return job.error();
                // cancel() reports whether it stopped the job. The status that follows reflects
                // the state after the attempt.
                bool stopped = job.value()->cancel();
                http::Json j = status_json(*job.value());
                j["cancelled"] = stopped;
                return j;
              });

  router.raw("GET", R"(/api/v1/queries/([^/]+)/result)",
             [&ctx](const httplib::Request& req, httplib::Response& res) {
               handle_result(ctx, req, res);
             });
  router.raw("GET", R"(/api/v1/queries/([^/]+)/logs/stream)",
             [&ctx](const httplib::Request& req, httplib::Response& res) {
               handle_log_stream(ctx, req, res);
             });
}

}  // namespace dravik
