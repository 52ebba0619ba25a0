#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "app/options.h"
#include "store/app_db.h"

namespace dravik {

// What every controller may use; owned by the server's run function for the process's life.
struct AppContext {
  Options options;
  std::unique_ptr<AppDb> db;
  std::atomic<bool> connections_ready{false};
};

}  // namespace dravik
