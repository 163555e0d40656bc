#pragma once
// Internal to the URL downloads: the one download thread of the process, which performs
// every asynchronous request. It starts with the first request and runs until the
// process ends.

#include "core/net/UrlTransfer.h"

namespace Halvorne::URL::Detail
{
constexpr const char* kDownloadThreadName = "URL Download Thread";

// Hands the transfer over (the thread completes and deletes it). False, with the
// transfer still the caller's, when the thread cannot be started or memory runs out.
[[nodiscard]] bool QueueOnDownloadThread(Transfer* transfer);
} // namespace Halvorne::URL::Detail
