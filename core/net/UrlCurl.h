#pragma once
// Internal to the URL downloads: libcurl's process-wide set-up, made once on first use
// from any thread and kept for the life of the process.

#include <curl/curl.h>

namespace Halvorne::URL::Detail
{
// True when libcurl is ready; the first call initialises it.
[[nodiscard]] bool EnsureCurl();
// The cookie store shared by every request that handles cookies (null when it could not
// be made: such requests then keep cookies for themselves only).
[[nodiscard]] CURLSH* CookieShare();
} // namespace Halvorne::URL::Detail
