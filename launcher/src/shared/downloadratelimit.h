#pragma once

#include <QtGlobal>

namespace shared {

// Smallest rate limit of a download in bytes per second; the download pool raises a lower
// positive limit to it, and the launcher's settings hold to the same floor.
constexpr qint64 MINIMUM_DOWNLOAD_RATE_LIMIT = 4096;

} // namespace shared
