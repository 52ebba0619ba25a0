#pragma once

#include "app/context.h"
#include "http/api.h"

namespace dravik {

// Blendrun tasks: the service behind /api/v1/blendrun lives from start_blendrun to
// stop_blendrun, which must run before the jobs and the database it uses go away.
Status start_blendrun(AppContext& ctx);
void register_blendrun_routes(http::Router& router, AppContext& ctx);
void stop_blendrun();

}  // namespace dravik
