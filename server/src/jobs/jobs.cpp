#include "jobs/jobs.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

namespace dravik::jobs {

namespace {

constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
// What a history record keeps of a result's rows; beyond it the record keeps the first rows.
constexpr std::size_t kHistoryRowsBytes = std::size_t{4} << 20;
constexpr std::int64_t kHistoryRows = 10'000;
// Finished jobs kept for their results and logs.
constexpr std::size_t kKeptFinishedJobs = 64;

const char* const kSubmitter = "dravik.job.Submitter";
const char* const kPlanner = "dravik.job.Planner";
const char* const kExecutor = "dravik.job.Executor";
const char* const kResult = "dravik.job.ResultWriter";

bool starts_with_set(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  if (s.size() - i < 4) return false;
  auto up = [&](std::size_t k) { return std::toupper(static_cast<unsigned char>(s[i + k])); };
  return up(0) == 'S' && up(1) == 'E' && up(2) == 'T' &&
         std::isspace(static_cast<unsigned char>(s[i + 3]));
}

std::string short_sql(std::string_view sql) {
  std::string out;
  bool space = false;
  for (char c : sql) {
    if (std::isspace(static_cast<unsigned char>(c))) {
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

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::vector<std::string> split_statements(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  auto flush = [&] {
    std::size_t b = cur.find_first_not_of(" \t\r\n");
    if (b != std::string::npos) {
      std::size_t e = cur.find_last_not_of(" \t\r\n");
      out.push_back(cur.substr(b, e - b + 1));
    }
    cur.clear();
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      while (i < s.size() && s[i] != '\n') ++i;
      cur += '\n';
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      std::size_t end = s.find("*/", i + 2);
      i = end == std::string_view::npos ? s.size() : end + 1;
      cur += ' ';
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') {
      cur += c;
      for (++i; i < s.size(); ++i) {
        cur += s[i];
        if (s[i] == c) {
          if (c == '\'' && i + 1 < s.size() && s[i + 1] == '\'') {
            cur += s[++i];
            continue;
          }
          break;
        }
      }
      continue;
    }
    if (c == ';') {
      flush();
      continue;
    }
    cur += c;
  }
  flush();
  return out;
}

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
    bool ok = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k)
      ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok && len == 2) ok = c >= 0xC2;
    if (ok) {
      out.append(s.data() + i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  out += '"';
}

void append_json_value(std::string& out, const warehouse::Value& v) {
  switch (v.index()) {
    case 0:
      out += "null";
      break;
    case 1: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, std::get<std::int64_t>(v));
      out.append(buf, r.ptr);
      break;
    }
    case 2: {
      double d = std::get<double>(v);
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
      // Binary cells travel as base64 text; the previews decode them.
      const auto& b = std::get<warehouse::Blob>(v).bytes;
      std::string enc(sodium_base64_ENCODED_LEN(b.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
      sodium_bin2base64(enc.data(), enc.size(), reinterpret_cast<const unsigned char*>(b.data()),
                        b.size(), sodium_base64_VARIANT_ORIGINAL);
      enc.resize(std::strlen(enc.c_str()));
      out += '"';
      out += enc;
      out += '"';
      break;
    }
  }
}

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
  explicit Sink(Job& job) : job_(job) {}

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

  bool row(std::vector<warehouse::Value>&& values) override {
    if (job_.cancel_requested_) return false;
    if (result_.row_count >= result_.cap) {
      result_.capped = true;
      return false;
    }
    if (!first_row_) first_row_ = values;
    if (cur_rows_ > 0) cur_ += ',';
    std::size_t body = cur_.size();
    cur_ += '{';
    for (std::size_t i = 0; i < values.size() && i < keys_.size(); ++i) {
      if (i) cur_ += ',';
      cur_ += keys_[i];
      append_json_value(cur_, values[i]);
    }
    cur_ += '}';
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
    job_.rows_.store(result_.row_count, std::memory_order_relaxed);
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

Job::Job(std::string id, JobRequest request, std::int64_t submit_ms)
    : id_(std::move(id)),
      request_(std::move(request)),
      logview_url_(request_.logview_url_base + id_ + "/logview"),
      submit_ms_(submit_ms) {}

void Job::log(std::string level, std::string logger, std::string message) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({now_ms(), std::move(level), std::move(logger), std::move(message)});
  }
  changed_.notify_all();
}

Job::Snapshot Job::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  Snapshot s{state_, termination_, error_, submit_ms_, start_ms_, end_ms_, rows_.load(), stages_};
  // The running stage's records are the rows produced so far.
  if (state_ == State::Running)
    for (auto& st : s.stages)
      if (st.finished_percentage < 100) {
        st.input_records = st.output_records = s.rows;
        break;
      }
  return s;
}

bool Job::wait_terminated(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return state_ == State::Terminated; });
}

bool Job::terminated() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_ == State::Terminated;
}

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

FetchProgress Job::fetch_progress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fetch_;
}

void Job::set_fetch_progress(const FetchProgress& p) {
  std::lock_guard<std::mutex> lock(mutex_);
  fetch_ = p;
}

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

void Job::finish(Termination t, std::string error, history::HistoryRecord hist) {
  std::int64_t end = now_ms();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::Terminated) return;
    for (auto& st : stages_) {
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
  }
  changed_.notify_all();
}

void Job::run() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::Queued) return;  // cancelled while queued
    state_ = State::Running;
    start_ms_ = now_ms();
  }
  changed_.notify_all();
  log("INFO", kExecutor,
      "Job started on a worker after " + std::to_string(start_ms_ - submit_ms_) +
          " ms in the queue");

  auto fail = [&](std::string message) {
    finish(cancel_requested_ ? Termination::Cancelled : Termination::Failed, std::move(message),
           {});
  };

  std::vector<std::string> statements = split_statements(request_.sql);
  if (statements.empty()) return fail("The SQL text holds no statement.");

  auto session = request_.engine->open_session(request_.project, "default");
  if (!session) return fail(session.error().message);

  // The plan: one stage per statement that does work; flags only change the session.
  std::vector<std::size_t> stage_of(statements.size(), SIZE_MAX);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < statements.size(); ++i) {
      if (starts_with_set(statements[i])) continue;
      stage_of[i] = stages_.size();
      stages_.push_back({"M" + std::to_string(stages_.size() + 1) + "_Stg1", 0, 0, 0});
    }
  }
  std::string plan =
      "Plan: " + std::to_string(statements.size()) + " statement(s), " +
      std::to_string(stage_of.size() - static_cast<std::size_t>(std::count(
                                           stage_of.begin(), stage_of.end(), SIZE_MAX))) +
      " stage(s)";
  log("INFO", kPlanner, plan);

  Sink sink(*this);
  bool last_was_rows = false;
  std::string last_message;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (cancel_requested_) break;
      session_ = session.value().get();
    }
    const bool flag = stage_of[i] == SIZE_MAX;
    if (!flag)
      log("INFO", kExecutor,
          "Running stage M" + std::to_string(stage_of[i] + 1) +
              "_Stg1: " + short_sql(statements[i]));
    auto outcome = session.value()->execute(statements[i], &sink);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      session_ = nullptr;
    }
    if (!outcome) {
      if (outcome.error().status == 499 || cancel_requested_) break;
      return fail(outcome.error().message);
    }
    const auto& o = outcome.value();
    if (o.kind == warehouse::StatementOutcome::Kind::Flag) {
      log("INFO", kPlanner, "Flag " + o.message + " recorded for this job");
      continue;
    }
    last_was_rows = o.kind == warehouse::StatementOutcome::Kind::Rows;
    last_message = o.message;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto& st = stages_[stage_of[i]];
      st.finished_percentage = 100;
      st.input_records = st.output_records = last_was_rows ? rows_.load() : o.rows_affected;
    }
    log("INFO", kExecutor,
        "Stage M" + std::to_string(stage_of[i] + 1) + "_Stg1 finished: " + o.message);
  }
  if (cancel_requested_) {
    finish(Termination::Cancelled, "The job was cancelled.", {});
    return;
  }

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
    hist.rows_json = sink.history_rows();
  } else {
    hist.rows_json = "[" + result_.chunks.front() + "]";
  }
  finish(Termination::Success, {}, std::move(hist));
}

JobManager::JobManager(std::size_t workers, history::HistoryStore* history) : history_(history) {
  for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { worker(); });
}

JobManager::~JobManager() { shutdown(); }

void JobManager::shutdown() {
  std::vector<std::shared_ptr<Job>> all;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
    for (auto& [id, job] : jobs_) all.push_back(job);
  }
  work_cv_.notify_all();
  for (auto& j : all) j->cancel();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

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
    if (stopping_) {
      job->finish(Termination::Failed, "The server is stopping.", {});
      return job;
    }
    jobs_[job->id()] = job;
    order_.push_back(job->id());
    queue_.push_back(job);
    evict_locked(now);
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
  std::size_t finished = 0;
  for (const auto& id : order_)
    if (jobs_.at(id)->terminated()) ++finished;
  for (auto it = order_.begin(); it != order_.end() && finished > kKeptFinishedJobs;) {
    if (jobs_.at(*it)->terminated()) {
      jobs_.erase(*it);
      it = order_.erase(it);
      --finished;
    } else {
      ++it;
    }
  }
}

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
