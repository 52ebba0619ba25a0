// Making way for a verified update package, in the platform's own way.
#pragma once

#include <QString>
#include <functional>

#include "update_manifest.h"

namespace korvane::shell {

// Installs `package` (already verified). Windows: stops the backend and starts the installer
// detached in passive mode, then ends the application. Elsewhere: unpacks the archive of the staged
// application beside the running one, stops the backend and restarts from the new copy through
// `restart_from`. An empty answer means the application is on its way out; otherwise the error.
QString install_update(const QString& package, const update::Offer& offer,
                       const std::function<void(const QString& program)>& restart_from);

}  // namespace korvane::shell
