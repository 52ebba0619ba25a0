// Thumbnails per second: the image operator run as an SQLite function over a table of images,
// against the same work called directly in a loop.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "blendrun/functions.h"
#include "sample/media.h"
#include "store/sqlite.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wall seconds measured on the steady clock, so changes to the system clock during a run do not
// distort the figure.
double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// CPU time of this thread: the machine is shared, so wall-clock time mostly measures the load.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Both times of one measured run. main starts its best-of accumulators at 1e9 so that the first
// real round always replaces them.
struct Timing {
  double wall = 0, cpu = 0;
};

// Runs `fn` once and answers its wall time and the CPU time of the calling thread. Any work `fn`
// hands to another thread would show in the wall figure only.
template <typename Fn>
Timing timed(Fn&& fn) {
  auto w = Clock::now();
  double c = thread_cpu_seconds();
  fn();
  return {seconds_since(w), thread_cpu_seconds() - c};
}

// Runs SQL without a row callback. On failure it prints the statement and SQLite's message and
// answers false; `err` is freed either way, and sqlite3_free ignores null.
bool exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK) return true;
  std::fprintf(stderr, "%s: %s\n", sql.c_str(), err ? err : "");
  sqlite3_free(err);
  return false;
}

// The operator's own work when SQLite calls it, timed inside the call: what is left of the
// engine's time beyond this is the function-call path itself.
struct InsideTimer {
  // Both pointers lead to locals of main, which stay alive until after the connection is closed.
  const nlohmann::json* params;
  const dravik::blendrun::ImageLimits* limits;
  // Summed over every row of one statement; run_inside zeroes it before each round.
  double cpu = 0;
};

// The one-argument SQL function behind `timed_thumbnail`. Only process_image is timed here, so the
// argument decoding and result copying stay out of `cpu`.
void timed_thumbnail(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto* t = static_cast<InsideTimer*>(sqlite3_user_data(ctx));
  // The blob pointer is read before its length, the order SQLite recommends. A NULL `content`
  // gives a null pointer with 0 bytes, which still forms an empty view.
  std::string_view in(static_cast<const char*>(sqlite3_value_blob(argv[0])),
                      static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
  const double c = thread_cpu_seconds();
  auto out = dravik::blendrun::process_image(in, *t->params, *t->limits);
  t->cpu += thread_cpu_seconds() - c;
  // A failed image gives the row a NULL thumbnail and the statement goes on, whereas the direct
  // loop stops the whole run on the first failure.
  if (!out) return sqlite3_result_null(ctx);
  // SQLITE_TRANSIENT makes SQLite copy the bytes before `out` is destroyed when the function
  // returns.
  sqlite3_result_blob64(ctx, out.value().data(), out.value().size(), SQLITE_TRANSIENT);
}

}  // namespace

// Arguments are image count, image side in pixels and rounds. atoi turns non-numeric text into 0.
int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 400;
  const int side = argc > 2 ? std::atoi(argv[2]) : 256;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  std::vector<std::string> images;
  std::size_t input_bytes = 0;
  for (int i = 0; i < count; ++i) {
    // Each image is seeded by its index, so every run and every path work on the same set.
    images.push_back(dravik::sample::make_png(side, side, static_cast<std::uint32_t>(i)));
    input_bytes += images.back().size();
  }
  // Thumbnails of at most 64 pixels, written as PNG. The text form goes into the SQL call of
  // image_process_udf, the object into the direct and timed calls.
  const nlohmann::json params = {{"operation", "thumbnail"}, {"max_size", 64}, {"format", "png"}};
  const std::string params_text = params.dump();
  dravik::blendrun::ImageLimits limits;

  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  dravik::blendrun::FunctionHost host;
  // Installs the engine's functions, image_process_udf among them; without it run_engine's
  // statement could not be prepared.
  if (auto s = dravik::blendrun::register_functions(db, &host); !s) {
    std::fprintf(stderr, "%s\n", s.error().message.c_str());
    return 1;
  }
  InsideTimer inside{&params, &limits};
  // No destructor is given: `inside` lives on main's stack past sqlite3_close.
  sqlite3_create_function_v2(db, "timed_thumbnail", 1, SQLITE_UTF8, &inside, &timed_thumbnail,
                             nullptr, nullptr, nullptr);
  exec(db, "CREATE TABLE images (id INTEGER PRIMARY KEY, content BLOB)");
  // One transaction for all inserts, so the table is filled with a single commit.
  exec(db, "BEGIN");
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO images(content) VALUES (?)", -1, &ins, nullptr);
  for (const auto& img : images) {
    // SQLITE_STATIC binds without a copy; this holds because `images` outlives each step.
    sqlite3_bind_blob64(ins, 1, img.data(), img.size(), SQLITE_STATIC);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  exec(db, "COMMIT");

  // The rounds alternate the paths, so a change in the machine's load falls on both; the best
  // round of each counts.
  Timing direct{1e9, 1e9}, engine{1e9, 1e9}, copy_only{1e9, 1e9}, in_function{1e9, 1e9};
  // Reset at the start of each direct run, so the report shows the output size of the last direct
  // round.
  std::size_t bytes = 0;
  bool ok = true;
  for (int r = 0; r < rounds && ok; ++r) {
    auto run_direct = [&] {
      return timed([&] {
        bytes = 0;
        for (const auto& img : images) {
          auto out = dravik::blendrun::process_image(img, params, limits);
          if (!out) {
            std::fprintf(stderr, "direct call failed: %s\n", out.error().message.c_str());
            ok = false;
            return;
          }
          bytes += out.value().size();
        }
      });
    };
    // The engine's share without any image work: read every image and write it to a table.
    auto run_copy = [&] {
      return timed([&] {
        // `ok && exec` skips every later statement once one has failed.
        ok = ok && exec(db, "CREATE TEMP TABLE copies AS SELECT id, content AS thumb FROM images");
      });
    };
    auto run_engine = [&] {
      return timed([&] {
        ok = ok && exec(db, "CREATE TEMP TABLE thumbs AS SELECT id, image_process_udf(content, '" +
                                params_text + "') AS thumb FROM images");
      });
    };
    auto run_inside = [&] {
      inside.cpu = 0;
      Timing t = timed([&] {
        ok = ok && exec(db,
                        "CREATE TEMP TABLE inside AS SELECT id, timed_thumbnail(content) AS "
                        "thumb FROM images");
      });
      // Wall time of the whole statement, but CPU time of process_image alone, as summed inside
      // the calls.
      return Timing{t.wall, inside.cpu};
    };
    // Every other round runs the engine first, so neither path always follows the other.
    Timing d, c, e, in;
    // Even rounds run direct, copy, engine, inside; odd rounds run the reverse.
    if (r % 2 == 0) {
      d = run_direct();
      c = run_copy();
      e = run_engine();
      in = run_inside();
    } else {
      in = run_inside();
      e = run_engine();
      c = run_copy();
      d = run_direct();
    }
    // The temp tables must go before the next round, or its CREATE TABLE AS would fail because the
    // name already exists.
    ok = ok && exec(db, "DROP TABLE temp.copies") && exec(db, "DROP TABLE temp.thumbs") &&
         exec(db, "DROP TABLE temp.inside");
    // Wall and CPU minimums are kept apart, so they may come from different rounds.
    auto best = [](Timing& b, const Timing& t) {
      b.wall = std::min(b.wall, t.wall);
      b.cpu = std::min(b.cpu, t.cpu);
    };
    best(direct, d);
    best(engine, e);
    best(copy_only, c);
    best(in_function, in);
  }
  sqlite3_close(db);
  if (!ok) return 1;

  // Stays zero if getloadavg fails.
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  // `>> 10` turns bytes into whole KiB, rounding down: 70,000 bytes prints as 68.
  std::printf(
      "blendrun thumbnails (%d PNG images of %dx%d, %zu KiB, to 64x64, %zu KiB of thumbnails; "
      "best of %d rounds; load average %.1f)\n",
      count, side, side, input_bytes >> 10, bytes >> 10, rounds, load[0]);
  std::printf("                        per CPU second   per wall second\n");
  std::printf("  direct library loop : %8.1f         %8.1f\n", count / direct.cpu,
              count / direct.wall);
  // Overhead relative to the direct loop: engine 1.1 s CPU against direct 1.0 s prints +10.0%.
  std::printf("  through the engine  : %8.1f         %8.1f   (CPU overhead %+.1f%%)\n",
              count / engine.cpu, count / engine.wall,
              100.0 * (engine.cpu - direct.cpu) / direct.cpu);
  std::printf("  of which reading and writing the rows alone: %.1f ms CPU\n",
              1000.0 * copy_only.cpu);
  std::printf("  the operator's own work when SQLite calls it: %.1f ms CPU (directly: %.1f ms)\n",
              1000.0 * in_function.cpu, 1000.0 * direct.cpu);
  return 0;
}
