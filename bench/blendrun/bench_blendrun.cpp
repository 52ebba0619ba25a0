// Thumbnails per second: the image operator run as an SQLite function over a table of images,
// against the same work called directly in a loop.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "blendrun/functions.h"
#include "sample/media.h"
#include "store/sqlite.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 400;
  const int side = argc > 2 ? std::atoi(argv[2]) : 256;
  std::vector<std::string> images;
  for (int i = 0; i < count; ++i)
    images.push_back(dravik::sample::make_png(side, side, static_cast<std::uint32_t>(i)));
  const nlohmann::json params = {{"operation", "thumbnail"}, {"max_size", 64}, {"format", "png"}};
  const std::string params_text = params.dump();

  // Directly: decode, scale, encode, one image after another.
  dravik::blendrun::ImageLimits limits;
  std::size_t bytes = 0;
  auto t0 = Clock::now();
  for (const auto& img : images) {
    auto out = dravik::blendrun::process_image(img, params, limits);
    if (!out) {
      std::fprintf(stderr, "direct call failed: %s\n", out.error().message.c_str());
      return 1;
    }
    bytes += out.value().size();
  }
  const double direct = seconds_since(t0);

  // Through the engine: the same images in a table, the operator in a statement.
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  dravik::blendrun::FunctionHost host;
  if (auto s = dravik::blendrun::register_functions(db, &host); !s) {
    std::fprintf(stderr, "%s\n", s.error().message.c_str());
    return 1;
  }
  sqlite3_exec(db, "CREATE TABLE images (id INTEGER PRIMARY KEY, content BLOB)", nullptr, nullptr,
               nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO images(content) VALUES (?)", -1, &ins, nullptr);
  for (const auto& img : images) {
    sqlite3_bind_blob64(ins, 1, img.data(), img.size(), SQLITE_STATIC);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  const std::string sql = "CREATE TEMP TABLE thumbs AS SELECT id, image_process_udf(content, '" +
                          params_text + "') AS thumb FROM images";
  t0 = Clock::now();
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "engine run failed: %s\n", err ? err : "");
    return 1;
  }
  const double engine = seconds_since(t0);
  sqlite3_close(db);

  std::printf("blendrun thumbnails (%d PNG images of %dx%d to 64x64, %zu KiB of thumbnails)\n",
              count, side, side, bytes >> 10);
  std::printf("  direct library loop : %8.1f thumbnails/s\n", count / direct);
  std::printf("  through the engine  : %8.1f thumbnails/s (overhead %+.1f%%)\n", count / engine,
              100.0 * (engine - direct) / direct);
  return 0;
}
