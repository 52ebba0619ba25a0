/*
 * Runs query jobs. JobManager queues each submitted Job on a pool of worker threads that grows
 * when jobs would wait, and each worker calls Job::run. run splits the SQL into statements and
 * executes them on one warehouse session. Sink encodes the rows into JSON chunks plus a bounded
 * copy for history, while StageTracker turns plan and progress callbacks into stages, traces and
 * log lines. Every path to the terminated state goes through Job::finish, which logs the outcome,
 * writes history, marks the job terminated under its lock, wakes waiters and then builds the
 * diagnostics record. A watchdog thread cancels jobs past the time limit, and evict_locked drops
 * old finished jobs after each submit and each run.
 */
#include "jobs/jobs.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

#include "jobs/diagnostics.h"
#include "platform/platform.h"
#include "util/clock.h"

namespace dravik::jobs {

namespace {

// Sink seals a chunk once its text reaches this size after a row, so a chunk can exceed it by up
// to one row's text.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
// What a history record keeps of a result's rows; beyond it the record keeps the first rows.
constexpr std::size_t kHistoryRowsBytes = std::size_t{4} << 20;
// A second bound on the history copy: whichever of the row count or kHistoryRowsBytes is reached
// first stops rows entering it.
constexpr std::int64_t kHistoryRows = 10'000;
// Finished jobs kept for their results and logs.
constexpr std::size_t kKeptFinishedJobs = 64;

// Logger names carried by the job's log lines, one for each phase: submission, planning, execution
// and result writing.
const char* const kSubmitter = "dravik.job.Submitter";
const char* const kPlanner = "dravik.job.Planner";
const char* const kExecutor = "dravik.job.Executor";
const char* const kResult = "dravik.job.ResultWriter";

// True when the statement, after leading whitespace, begins with SET in any case followed by
// whitespace. For example, "  set x=1" is true, while "SETTINGS" and a bare "SET" are false. Such
// statements get no stage and are not counted as work.
bool starts_with_set(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  // At least four characters must remain before reading s[i + 3].
  if (s.size() - i < 4) return false;
  auto up = [&](std::size_t k) { return std::toupper(static_cast<unsigned char>(s[i + k])); };
  return up(0) == 'S' && up(1) == 'E' && up(2) == 'T' &&
         std::isspace(static_cast<unsigned char>(s[i + 3]));
}

// Collapses each whitespace run to one space, drops leading and trailing whitespace, and stops
// with an ellipsis once 160 bytes are kept. For example, "SELECT\n\t 1 " becomes "SELECT 1".
std::string short_sql(std::string_view sql) {
  std::string out;
  bool space = false;
  for (char c : sql) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      // A pending space is set only after output exists, so leading whitespace never yields a
      // space; trailing whitespace leaves a pending space that is never written.
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
    if (out.size() >= 160) {
      out += "…";
      break;
    }
  }
  return out;
}

}  // namespace

std::int64_t thread_cpu_ns() { return platform::thread_cpu_time_ns(); }

std::int64_t now_ms() { return util::now_ms(); }

void append_json_string(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      std::size_t j = i + 1;
      while (j < s.size()) {
        unsigned char d = static_cast<unsigned char>(s[j]);
        if (d < 0x20 || d == '"' || d == '\\' || d >= 0x80) break;
        ++j;
      }
      out.append(s.data() + i, j - i);
      i = j;
      continue;
    }
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
      }
      ++i;
      continue;
    }
    // Multi-byte UTF-8 is copied when well formed; anything else becomes U+FFFD so the answer
    // always parses.
    std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // The sequence must fit in the input and each following byte must have the continuation form
    // 10xxxxxx.
    bool ok = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k)
      ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    // Lead bytes 0xC0 and 0xC1 could only encode ASCII values in two bytes, so they are replaced
    // as well.
    if (ok && len == 2) ok = c >= 0xC2;
    if (ok) {
      out.append(s.data() + i, len);
      i += len;
    } else {
      // Only the lead byte is consumed here. Any continuation bytes after it then come through one
      // at a time with a length of 0, so each also becomes U+FFFD.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  out += '"';
}

// Dispatches on the variant index: 0 null, 1 int64, 2 double, 3 string, 4 blob.
void append_json_value(std::string& out, const warehouse::Value& v) {
  switch (v.index()) {
    case 0:
      out += "null";
      break;
    case 1: {
      // 24 bytes hold the 20 characters of the longest int64, "-9223372036854775808".
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, std::get<std::int64_t>(v));
      out.append(buf, r.ptr);
      break;
    }
    case 2: {
      double d = std::get<double>(v);
      // JSON has no NaN or Infinity, so non-finite doubles are written as null.
      if (!std::isfinite(d)) {
        out += "null";
        break;
      }
      char buf[32];
      auto r = std::to_chars(buf, buf + sizeof buf, d);
      out.append(buf, r.ptr);
      break;
    }
    case 3:
      append_json_string(out, std::get<std::string>(v));
      break;
    case 4: {
      // Binary cells leave as X'…' text, as in the table preview.
      append_json_string(out, warehouse::hex_literal(std::get<warehouse::Blob>(v).bytes));
      break;
    }
  }
}

// Uppercases the name and takes as the base the text before the first '(', '<' or space. For
// example, "decimal(10,2)" gives type "DECIMAL" and vexa_type "DECIMAL(10,2)", and "bigint" gives
// "BIGINT" with an empty vexa_type. An empty name shows as STRING.
ShownType shown_type(std::string_view warehouse_type) {
  std::string full;
  for (char c : warehouse_type)
    full += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string base = full.substr(0, full.find_first_of("(< "));
  if (base.empty()) base = "STRING";
  return {base, full == base || full.empty() ? std::string() : full};
}

nlohmann::json to_json(const LogLine& l) {
  return {{"tsMs", l.ts_ms}, {"level", l.level}, {"logger", l.logger}, {"message", l.message}};
}

// Encodes rows as they come, straight into the chunks the result answer is written from.
class Job::Sink : public warehouse::RowSink {
 public:
  // The sink reads the job's cancel flag and result cap and publishes its row count through
  // job_.rows_.
  explicit Sink(Job& job) : job_(job) {}

  // Called when a statement's columns are known. It resets every per-result field, so only the
  // most recent row-producing statement's rows survive. Keys are pre-encoded as "name": so each
  // row only concatenates them. Returning false stops the engine when a cancel is already pending.
  bool columns(const std::vector<warehouse::ResultColumn>& cols) override {
    cols_ = cols;
    keys_.clear();
    for (const auto& c : cols) {
      std::string k;
      append_json_string(k, c.name);
      keys_.push_back(k + ":");
    }
    result_ = EncodedResult{};
    result_.cap = job_.request_.result_cap;
    first_row_.reset();
    history_rows_.clear();
    history_count_ = 0;
    cur_.clear();
    cur_rows_ = 0;
    job_.rows_ = 0;
    return !job_.cancel_requested_;
  }

  // Returning false stops the engine's reading, either on cancel or once the cap is reached, which
  // marks the result capped. Values pair with keys by position, and values beyond the column count
  // are dropped.
  bool row(std::vector<warehouse::Value>&& values) override {
    if (job_.cancel_requested_) return false;
    if (result_.row_count >= result_.cap) {
      result_.capped = true;
      return false;
    }
    // The first row is kept so that take can derive types for columns the engine leaves untyped.
    if (!first_row_) first_row_ = values;
    if (cur_rows_ > 0) cur_ += ',';
    // This is the offset where this row's object starts, so its encoded text can be copied into
    // the history without encoding it twice.
    std::size_t body = cur_.size();
    cur_ += '{';
    for (std::size_t i = 0; i < values.size() && i < keys_.size(); ++i) {
      if (i) cur_ += ',';
      cur_ += keys_[i];
      append_json_value(cur_, values[i]);
    }
    cur_ += '}';
    // A row enters the history only while fewer than 10,000 rows are kept and the kept bytes plus
    // this row plus 2 stay under 4 MiB. Otherwise the history is marked incomplete.
    if (history_count_ < kHistoryRows &&
        history_rows_.size() + (cur_.size() - body) + 2 < kHistoryRowsBytes) {
      if (history_count_) history_rows_ += ',';
      history_rows_.append(cur_, body, cur_.size() - body);
      ++history_count_;
    } else {
      history_complete_ = false;
    }
    ++cur_rows_;
    ++result_.row_count;
    // A relaxed store suffices because rows_ only reports progress to snapshot readers.
    job_.rows_.store(result_.row_count, std::memory_order_relaxed);
    // The seal happens after the whole row is written, so a chunk always holds complete row
    // objects.
    if (cur_.size() >= kChunkBytes) seal_chunk();
    return true;
  }

  // Completes the result once the statement has finished.
  EncodedResult take() {
    seal_chunk();
    std::string cols = "[";
    for (std::size_t i = 0; i < cols_.size(); ++i) {
      std::string wt = cols_[i].type;
      if (wt.empty()) wt = derived_type(i);
      ShownType t = shown_type(wt);
      if (i) cols += ',';
      cols += "{\"name\":";
      append_json_string(cols, cols_[i].name);
      cols += ",\"type\":";
      append_json_string(cols, t.type);
      if (!t.vexa_type.empty()) {
        cols += ",\"vexaType\":";
        append_json_string(cols, t.vexa_type);
      }
      cols += '}';
    }
    cols += ']';
    result_.columns_json = std::move(cols);
    return std::move(result_);
  }

  std::string history_rows() const { return "[" + history_rows_ + "]"; }
  bool history_complete() const { return history_complete_; }
  std::int64_t history_count() const { return history_count_; }

 private:
  // Example: an int64 in the first row gives BIGINT. Null, string, or no first row gives STRING.
  std::string derived_type(std::size_t i) const {
    if (!first_row_ || i >= first_row_->size()) return "STRING";
    switch ((*first_row_)[i].index()) {
      case 1:
        return "BIGINT";
      case 2:
        return "DOUBLE";
      case 4:
        return "BINARY";
      default:
        return "STRING";
    }
  }

  // Empty chunks are never pushed, so chunks and chunk_rows stay paired and every chunk holds
  // rows. The reserve lets the next chunk grow past 1 MiB by one row without reallocating.
  void seal_chunk() {
    if (cur_rows_ == 0) return;
    result_.chunks.push_back(std::move(cur_));
    result_.chunk_rows.push_back(cur_rows_);
    cur_ = std::string();
    cur_.reserve(kChunkBytes + 4096);
    cur_rows_ = 0;
  }

  Job& job_;
  std::vector<warehouse::ResultColumn> cols_;
  std::vector<std::string> keys_;
  std::optional<std::vector<warehouse::Value>> first_row_;
  EncodedResult result_;
  std::string cur_;
  std::int64_t cur_rows_ = 0;
  std::string history_rows_;
  std::int64_t history_count_ = 0;
  bool history_complete_ = true;
};

// Turns the engine's plan and work counts into the job's stages: a reading stage (M) per
// statement over the tables its plan opens, and a sorting or grouping stage (R) when the plan
// must see all input before its first row leaves. Statements the engine runs without a plan
// get one stage that ends with them.
class Job::StageTracker : public warehouse::ProgressListener {
 public:
  explicit StageTracker(Job& job) : job_(job) {}

  // Stage numbers come from positions in the job's stage list, so they continue across statements.
  // For example, a blocking first statement yields M1_Stg1 and R2_Stg1, and the next statement
  // starts at M3_Stg1. The trace starts with a stage count of 1, and end_statement sets the final
  // count.
  void begin_statement(const std::string& sql) {
    std::string name;
    {
      std::lock_guard<std::mutex> lock(job_.mutex_);
      first_ = job_.stages_.size();
      read_ = first_;
      sql_ = sql;
      job_.traces_.push_back({first_, 1, {}, {}, 0});
      sort_ = SIZE_MAX;
      expected_ = 0;
      logged_tenth_ = 0;
      name = stage_name('M', read_);
      job_.stages_.push_back({name, 0, 0, 0});
    }
    // Logging happens after the lock is released because log takes the same non-recursive mutex.
    job_.log("INFO", kExecutor, "Running stage " + name + ": " + short_sql(sql));
  }

  // Records the input estimate and the tables read in the current trace. A blocking plan appends
  // an R stage right after the statement's M stage. Plan steps are indented two spaces plus two
  // per depth, so depth 1 gives four spaces. A summary line goes first.
  void planned(const warehouse::StatementPlan& plan) override {
    std::vector<std::string> lines;
    {
      std::lock_guard<std::mutex> lock(job_.mutex_);
      expected_ = plan.estimated_input_rows;
      if (!job_.traces_.empty()) job_.traces_.back().tables_read = plan.tables_read;
      if (plan.blocking) {
        sort_ = job_.stages_.size();
        job_.stages_.push_back({stage_name('R', sort_), 0, 0, 0});
      }
      for (const auto& step : plan.steps)
        lines.push_back("  " + std::string(static_cast<std::size_t>(step.depth) * 2, ' ') +
                        step.detail);
      std::string reads = job_.stages_[read_].name + " reads ";
      if (plan.tables_read.empty()) {
        reads += "no table";
      } else {
        for (std::size_t i = 0; i < plan.tables_read.size(); ++i)
          reads += (i ? ", " : "") + plan.tables_read[i];
        reads += " (about " + std::to_string(expected_) + " rows)";
      }
      if (sort_ != SIZE_MAX) reads += "; " + job_.stages_[sort_].name + " sorts or groups them";
      lines.insert(lines.begin(), reads);
    }
    job_.log("INFO", kPlanner, "Query plan: " + lines.front());
    for (std::size_t i = 1; i < lines.size(); ++i) job_.log("INFO", kPlanner, lines[i]);
  }

  // Without a sort, the read stage's output follows rows produced; with one, it equals rows
  // scanned. For example, 250 rows scanned of 1,000 expected gives 25%, and 1,500 of 1,000 is held
  // at 99%.
  void progressed(const warehouse::WorkDone& work) override {
    std::string line;
    {
      std::lock_guard<std::mutex> lock(job_.mutex_);
      auto& read = job_.stages_[read_];
      read.input_records = work.rows_scanned;
      // Rows leave the reading stage as they are produced, unless a sort holds them back.
      read.output_records = sort_ == SIZE_MAX ? work.rows_produced : work.rows_scanned;
      // Once the sort stage emits its first row, all input has been read, so both stages are set
      // to 100%.
      const bool reading_done = sort_ != SIZE_MAX && work.rows_produced > 0;
      if (reading_done) {
        read.finished_percentage = 100;
        auto& sort = job_.stages_[sort_];
        sort.input_records = work.rows_scanned;
        sort.output_records = work.rows_produced;
        sort.finished_percentage = 100;
      } else if (expected_ > 0) {
        // The estimate counts one pass per table; nested scans can pass it, so the stage only
        // reaches 100 when the statement ends.
        read.finished_percentage = static_cast<int>(std::min<std::int64_t>(
            99, work.rows_scanned * 100 / std::max<std::int64_t>(1, expected_)));
      }
      // A progress line is logged only when a new tenth is reached. At 25% one line is logged for
      // tenth 2, and the next appears at 30%. The 100% state is logged by end_statement instead.
      int tenth = read.finished_percentage / 10;
      if (tenth > logged_tenth_ && read.finished_percentage < 100) {
        logged_tenth_ = tenth;
        line = "Stage " + read.name + " " + std::to_string(read.finished_percentage) +
               "%: " + std::to_string(work.rows_scanned) + " of about " +
               std::to_string(expected_) + " rows read";
      }
    }
    if (!line.empty()) job_.log("INFO", kExecutor, line);
  }

  // Sets every stage of the statement to 100%. The last stage's output is the sink's row count for
  // row results and the rows affected otherwise. Stages that counted no input take their output as
  // their input. Changed statements record the table they wrote and the row count.
  void end_statement(const warehouse::StatementOutcome& o) {
    std::vector<std::string> names;
    {
      std::lock_guard<std::mutex> lock(job_.mutex_);
      const bool rows = o.kind == warehouse::StatementOutcome::Kind::Rows;
      for (std::size_t k = first_; k < job_.stages_.size(); ++k) {
        auto& st = job_.stages_[k];
        st.finished_percentage = 100;
        if (k == read_ && sort_ == SIZE_MAX && !rows)
          st.output_records = o.rows_affected;
        else if (k == job_.stages_.size() - 1)
          st.output_records = rows ? job_.rows_.load() : o.rows_affected;
        // This fallback covers statements that finish without any progress callback.
        if (st.input_records == 0) st.input_records = st.output_records;
        names.push_back(st.name);
      }
      if (!job_.traces_.empty()) {
        auto& trace = job_.traces_.back();
        trace.stage_count = job_.stages_.size() - first_;
        if (o.kind == warehouse::StatementOutcome::Kind::Changed) {
          trace.written_table = written_table(sql_);
          trace.rows_written = o.rows_affected;
        }
      }
    }
    for (std::size_t k = 0; k < names.size(); ++k)
      job_.log("INFO", kExecutor,
               "Stage " + names[k] + " finished" + (k + 1 == names.size() ? ": " + o.message : ""));
  }

 private:
  // Example: ('R', 1) gives "R2_Stg1".
  static std::string stage_name(char kind, std::size_t index) {
    return std::string(1, kind) + std::to_string(index + 1) + "_Stg1";
  }

  Job& job_;
  std::string sql_;
  // first_ is the statement's first stage index, read_ its M stage, and sort_ its R stage, or
  // SIZE_MAX when the plan has none.
  std::size_t first_ = 0, read_ = 0, sort_ = SIZE_MAX;
  std::int64_t expected_ = 0;
  int logged_tenth_ = 0;
};

Job::Job(std::string id, JobRequest request, std::int64_t submit_ms)
    : id_(std::move(id)),
      request_(std::move(request)),
      logview_url_(request_.logview_url_base + id_ + "/logview"),
      submit_ms_(submit_ms) {}

// Notifies after releasing the lock; this wakes lines_from waiters.
void Job::log(std::string level, std::string logger, std::string message) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({now_ms(), std::move(level), std::move(logger), std::move(message)});
  }
  changed_.notify_all();
}

// Copies everything under one lock, so the stages and traces a reader sees are consistent with
// each other.
Job::Snapshot Job::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  Snapshot s{state_,  termination_, error_,  submit_ms_, start_ms_,
             end_ms_, rows_.load(), stages_, traces_,    cpu_ns_};
  return s;
}

std::string Job::diagnostics_json() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return diagnostics_json_;
}

void Job::set_diagnostics_json(std::string json) {
  std::lock_guard<std::mutex> lock(mutex_);
  diagnostics_json_ = std::move(json);
}

// The predicate form ignores spurious wakeups and still answers true if termination lands at the
// timeout.
bool Job::wait_terminated(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return state_ == State::Terminated; });
}

bool Job::terminated() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_ == State::Terminated;
}

// Returns at once when lines past `from` exist or the job has ended. `ended` is read under the
// same lock as the copy.
std::vector<LogLine> Job::lines_from(std::size_t from, std::chrono::milliseconds timeout,
                                     bool& ended) const {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, timeout,
                    [&] { return lines_.size() > from || state_ == State::Terminated; });
  std::vector<LogLine> out;
  if (from < lines_.size())
    out.assign(lines_.begin() + static_cast<std::ptrdiff_t>(from), lines_.end());
  ended = state_ == State::Terminated;
  return out;
}

// Answers 0 until the job has terminated, so eviction only weighs results that are no longer being
// written.
std::size_t Job::result_bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ != State::Terminated) return 0;
  std::size_t n = result_.columns_json.size();
  for (const auto& c : result_.chunks) n += c.size();
  return n;
}

FetchProgress Job::fetch_progress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fetch_;
}

void Job::set_fetch_progress(const FetchProgress& p) {
  std::lock_guard<std::mutex> lock(mutex_);
  fetch_ = p;
}

// The exchange makes later calls answer true without repeating the work. The lock is released
// before log and finish, which both take it. A queued job is finished here, and run later returns
// because the state is no longer Queued.
bool Job::cancel() {
  bool was_queued = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::Terminated) return false;
    if (cancel_requested_.exchange(true)) return true;
    was_queued = state_ == State::Queued;
    if (session_) session_->interrupt();
  }
  log("INFO", kSubmitter, "Cancel requested");
  if (was_queued) {
    finish(Termination::Cancelled, "The job was cancelled before it started.", {});
    return true;
  }
  // An interrupt that lands between two steps of the statement is lost; repeat it until the
  // worker has noticed.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!wait_terminated(std::chrono::milliseconds(10)) &&
         std::chrono::steady_clock::now() < until) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (session_) session_->interrupt();
  }
  return true;
}

// A cancel caused by the watchdog's time limit is turned into a failure with a message stating the
// limit; for example, 30,000 ms is shown as "30 s". If the job is already terminated, the early
// return leaves every recorded value untouched.
void Job::finish(Termination t, std::string error, history::HistoryRecord hist) {
  std::int64_t end = now_ms();
  if (t == Termination::Cancelled && timed_out_) {
    t = Termination::Failed;
    error = "The job ran longer than the time limit of " + std::to_string(time_limit_ms_ / 1000) +
            " s and was stopped.";
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::Terminated) return;
    for (auto& st : stages_) {
      // Only success forces every stage to 100%; failed and cancelled jobs keep the progress they
      // reached.
      if (t == Termination::Success) st.finished_percentage = 100;
    }
  }
  std::int64_t duration = end - submit_ms_;
  if (t == Termination::Success) {
    std::string msg = "Job succeeded in " + std::to_string(duration) + " ms";
    if (!result_.chunks.empty() || result_.row_count)
      msg += ", " + std::to_string(result_.row_count) + " rows";
    log("INFO", kExecutor, msg);
  } else if (t == Termination::Cancelled) {
    log("WARN", kExecutor, "Job cancelled after " + std::to_string(duration) + " ms");
  } else {
    log("ERROR", kExecutor, "Job failed after " + std::to_string(duration) + " ms: " + error);
  }
  if (history_) {
    hist.id = id_;
    hist.sql_text = request_.sql;
    hist.duration_ms = duration;
    hist.timestamp_ms = end;
    hist.status = t == Termination::Success     ? "success"
                  : t == Termination::Cancelled ? "cancelled"
                                                : "failed";
    hist.error = t == Termination::Success ? std::string() : error;
    hist.connection_id = request_.connection_id;
    hist.logview_url = logview_url_;
    if (auto s = history_->add(hist); !s)
      log("WARN", kExecutor, "The history record could not be written: " + s.error().message);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = State::Terminated;
    termination_ = t;
    error_ = std::move(error);
    end_ms_ = end;
    session_ = nullptr;
    // CPU time is recorded only when finish runs on the thread that started run. A finish called
    // from cancel on another thread leaves cpu_ns_ at 0.
    if (std::this_thread::get_id() == worker_thread_) cpu_ns_ = thread_cpu_ns() - cpu_start_ns_;
  }
  changed_.notify_all();
  // Built once the job has ended, so sizing its tables never delays the answer; kept with the
  // history record so the view still works after the job has left memory.
  std::string record = diagnostics_record(*this).dump();
  if (history_) {
    if (auto s = history_->set_diagnostics(id_, record); !s)
      log("WARN", kExecutor, "The diagnostics record could not be written: " + s.error().message);
  }
  set_diagnostics_json(std::move(record));
}

// Only a queued job starts. Its start time, worker thread and starting thread CPU clock are
// recorded under the lock, and finish uses them later.
void Job::run() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::Queued) return;  // cancelled while queued
    state_ = State::Running;
    start_ms_ = now_ms();
    worker_thread_ = std::this_thread::get_id();
    cpu_start_ns_ = thread_cpu_ns();
  }
  changed_.notify_all();
  log("INFO", kExecutor,
      "Job started on a worker after " + std::to_string(start_ms_ - submit_ms_) +
          " ms in the queue");

  // A failure after a cancel request ends the job as cancelled rather than failed.
  auto fail = [&](std::string message) {
    finish(cancel_requested_ ? Termination::Cancelled : Termination::Failed, std::move(message),
           {});
  };

  std::vector<std::string> statements = split_statements(request_.sql);
  if (statements.empty()) return fail("The SQL text holds no statement.");

  // One session serves every statement of the script.
  auto session = request_.engine->open_session(request_.project, "default");
  if (!session) return fail(session.error().message);

  std::size_t work_statements = 0;
  for (const auto& st : statements)
    if (!starts_with_set(st)) ++work_statements;
  log("INFO", kPlanner,
      "Plan: " + std::to_string(statements.size()) + " statement(s), " +
          std::to_string(work_statements) + " with work");

  Sink sink(*this);
  StageTracker tracker(*this);
  session.value()->set_progress_listener(&tracker);
  bool last_was_rows = false;
  std::string last_message;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (cancel_requested_) break;
      // The session is published only while execute may run, so cancel can interrupt it.
      session_ = session.value().get();
    }
    const bool flag = starts_with_set(statements[i]);
    if (!flag) tracker.begin_statement(statements[i]);
    auto outcome = session.value()->execute(statements[i], &sink);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      session_ = nullptr;
    }
    if (!outcome) {
      // An error with status 499, or any error after a cancel request, leaves the loop instead of
      // failing the job.
      if (outcome.error().status == 499 || cancel_requested_) break;
      session.value()->set_progress_listener(nullptr);
      return fail(outcome.error().message);
    }
    const auto& o = outcome.value();
    // Flag outcomes leave last_was_rows and the stages unchanged.
    if (o.kind == warehouse::StatementOutcome::Kind::Flag) {
      log("INFO", kPlanner, "Flag " + o.message + " recorded for this job");
      continue;
    }
    last_was_rows = o.kind == warehouse::StatementOutcome::Kind::Rows;
    last_message = o.message;
    tracker.end_statement(o);
  }
  session.value()->set_progress_listener(nullptr);
  if (cancel_requested_) {
    finish(Termination::Cancelled, "The job was cancelled.", {});
    return;
  }

  // The sink's result is used only when the last working statement produced rows. Because
  // columns() resets the sink, those rows belong to that statement alone.
  if (last_was_rows) {
    result_ = sink.take();
    if (result_.capped)
      log("WARN", kResult,
          "Result capped at " + std::to_string(result_.cap) +
              " rows (setting query.maxResultRows); further rows were not read");
    log("INFO", kResult, std::to_string(result_.row_count) + " rows ready to fetch");
  } else {
    // Statements without rows answer one row that says what they did.
    result_ = EncodedResult{};
    result_.columns_json = R"([{"name":"result","type":"STRING"}])";
    std::string row = "{\"result\":";
    append_json_string(row, last_message.empty() ? "OK" : last_message);
    row += '}';
    result_.chunks.push_back(row);
    result_.chunk_rows.push_back(1);
    result_.row_count = 1;
    result_.cap = request_.result_cap;
  }
  history::HistoryRecord hist;
  hist.columns_json = result_.columns_json;
  hist.row_count = result_.row_count;
  if (last_was_rows) {
    // The history keeps the sink's bounded copy, not the full result.
    hist.rows_json = sink.history_rows();
  } else {
    hist.rows_json = "[" + result_.chunks.front() + "]";
  }
  finish(Termination::Success, {}, std::move(hist));
}

// The pool may grow to twice the starting number of workers.
JobManager::JobManager(std::size_t workers, history::HistoryStore* history,
                       std::size_t results_budget)
    : history_(history), results_budget_(results_budget), max_workers_(2 * workers) {
  for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { worker(); });
}

void JobManager::set_time_limit(std::chrono::milliseconds limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  time_limit_ = limit;
  // The watchdog thread starts with the first positive limit and is started only once.
  if (limit.count() > 0 && !watchdog_.joinable()) watchdog_ = std::thread([this] { watchdog(); });
}

std::size_t JobManager::worker_threads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return threads_.size();
}

// Wakes every 100 ms and collects running jobs past the limit while holding the manager lock. It
// unlocks before cancelling them, because cancel can wait up to 2 s and calls back into the job.
// timed_out_ ensures each job is stopped once.
void JobManager::watchdog() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    watchdog_cv_.wait_for(lock, std::chrono::milliseconds(100));
    if (stopping_) break;
    const std::int64_t now = now_ms();
    const std::int64_t limit = time_limit_.count();
    std::vector<std::shared_ptr<Job>> over;
    for (auto& [id, job] : jobs_) {
      auto snap = job->snapshot();
      if (snap.state == State::Running && snap.start_ms > 0 && now - snap.start_ms > limit &&
          !job->timed_out_)
        over.push_back(job);
    }
    lock.unlock();
    for (auto& job : over) {
      job->time_limit_ms_ = limit;
      job->timed_out_ = true;
      job->log("WARN", kSubmitter,
               "Time limit of " + std::to_string(limit / 1000) + " s reached; stopping the job");
      job->cancel();
    }
    lock.lock();
  }
}

JobManager::~JobManager() { shutdown(); }

// A second call returns once the threads are cleared. Every known job is cancelled, so queued ones
// end at once. Workers keep draining the queue and exit only when it is empty.
void JobManager::shutdown() {
  std::vector<std::shared_ptr<Job>> all;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
    for (auto& [id, job] : jobs_) all.push_back(job);
  }
  work_cv_.notify_all();
  watchdog_cv_.notify_all();
  for (auto& j : all) j->cancel();
  if (watchdog_.joinable()) watchdog_.join();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

// The id is the decimal submit time in ms, then a four-digit counter modulo 10,000, then eight hex
// digits from randombytes_random.
std::shared_ptr<Job> JobManager::submit(JobRequest request) {
  static std::atomic<std::uint32_t> counter{0};
  std::int64_t now = now_ms();
  // Time-ordered ids, like the warehouse's own: the submit time, a counter and randomness.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%lld%04u%08x", static_cast<long long>(now),
                counter.fetch_add(1) % 10000, randombytes_random());
  auto job = std::make_shared<Job>(buf, std::move(request), now);
  job->history_ = history_;
  job->log("INFO", kSubmitter,
           "Instance " + job->id() + " submitted to project " + job->request().project + ": " +
               short_sql(job->request().sql));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // While stopping, the job is finished as failed and returned without being queued.
    if (stopping_) {
      job->finish(Termination::Failed, "The server is stopping.", {});
      return job;
    }
    jobs_[job->id()] = job;
    order_.push_back(job->id());
    queue_.push_back(job);
    evict_locked(now);
    // The pool grows when idle workers are fewer than queued jobs. For example, 4 threads with 4
    // busy and 1 queued adds a fifth thread, up to max_workers_.
    if (threads_.size() - busy_ < queue_.size() && threads_.size() < max_workers_)
      threads_.emplace_back([this] { worker(); });
  }
  work_cv_.notify_one();
  return job;
}

std::shared_ptr<Job> JobManager::find(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = jobs_.find(id);
  return it == jobs_.end() ? nullptr : it->second;
}

std::size_t JobManager::busy_workers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return busy_;
}

void JobManager::evict_locked(std::int64_t) {
  // Oldest first: a finished job goes when too many are kept or their results hold more than
  // the budget; the newest finished job always stays, so a result can be read right after its
  // job ends however large it is.
  std::size_t finished = 0, bytes = 0;
  std::string newest;
  for (const auto& id : order_) {
    const auto& job = jobs_.at(id);
    if (!job->terminated()) continue;
    ++finished;
    bytes += job->result_bytes();
    newest = id;
  }
  for (auto it = order_.begin(); it != order_.end();) {
    if (finished <= kKeptFinishedJobs && bytes <= results_budget_) break;
    const auto& job = jobs_.at(*it);
    if (!job->terminated() || *it == newest) {
      ++it;
      continue;
    }
    bytes -= job->result_bytes();
    --finished;
    jobs_.erase(*it);
    it = order_.erase(it);
  }
}

// busy_ lets submit tell whether an idle worker exists. Eviction runs after each job because the
// finished result now counts toward the budget.
void JobManager::worker() {
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_ && queue_.empty()) return;
      job = queue_.front();
      queue_.pop_front();
      ++busy_;
    }
    job->run();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --busy_;
      evict_locked(now_ms());
    }
  }
}

}  // namespace dravik::jobs
