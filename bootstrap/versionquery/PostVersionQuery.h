#pragma once
// Posts a version query to the patch service and reads its reply: up to 10 attempts
// without a pause, a report to analytics when all of them fail, and one debug log line
// each for the outcome, the body sent and the reply (its line breaks removed). The
// user's quit ends the attempt under way and makes no further one; the status is then
// DOWNLOAD_CANCELED and nothing is reported: a quit is no failure of the service.
//
// The attempts share one bound, totalMs from the first: none starts after it, and the
// limit without progress of each is cut to what is left of it, so a service that takes
// the query and never answers ends the query within the bound (timed out). A reply that
// keeps coming is not cut by it: only silence is.

#include "bootstrap/versionquery/HttpPostCallback.h"
#include "bootstrap/versions/VersionRecord.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Bootstrapper
{
constexpr int kVersionQueryAttempts = 10;
constexpr int kVersionQueryTotalMs = 120000;

// status gets each attempt's download status. An attempt succeeds when the download
// completes with status 0; its reply, when not empty, is parsed for the records and what
// it names goes into results (a reply that is not well-formed XML leaves results as
// they are, and the attempt still counts as a success). False when every attempt failed.
[[nodiscard]] bool PostVersionQuery(std::int32_t* status, const std::string& url,
                                    const std::vector<VersionRecord>& records,
                                    std::map<VersionRecord, std::string>& results,
                                    int timeoutMs = kVersionQueryTimeoutMs,
                                    int totalMs = kVersionQueryTotalMs);

// The analytics text of a query whose attempts all failed: "http_patch_status_<code>"
// when an HTTP status was seen (-1 after a time-out), else "http_patch_error_<status>".
[[nodiscard]] std::string VersionQueryFailureText(std::int32_t httpStatus, std::int32_t status);
} // namespace Bootstrapper
