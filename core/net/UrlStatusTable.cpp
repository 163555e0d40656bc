// How transfer results and refused responses become download statuses.
#include "core/net/UrlTransfer.h"

namespace Halvorne::URL::Detail
{
namespace
{
struct ResultStatus
{
    CURLcode result;
    DownloadStatus status;
};

// Asynchronous requests, after the platform's URL errors: time-out (-1001), host not
// found (-1006), connection lost (-1005: reset, closed early or nothing received).
// Everything else, a refused connection included, is a plain failure.
constexpr ResultStatus kAsynchronousResults[] = {
    {CURLE_OPERATION_TIMEDOUT, DOWNLOAD_TIMED_OUT},
    {CURLE_COULDNT_RESOLVE_HOST, DOWNLOAD_HOST_NOT_FOUND},
    {CURLE_COULDNT_RESOLVE_PROXY, DOWNLOAD_HOST_NOT_FOUND},
    {CURLE_GOT_NOTHING, DOWNLOAD_NO_CONNECTION},
    {CURLE_RECV_ERROR, DOWNLOAD_NO_CONNECTION},
    {CURLE_SEND_ERROR, DOWNLOAD_NO_CONNECTION},
    {CURLE_PARTIAL_FILE, DOWNLOAD_NO_CONNECTION},
    {CURLE_HTTP2_STREAM, DOWNLOAD_NO_CONNECTION},
};

struct CodeStatus
{
    long code;
    DownloadStatus status;
};

constexpr CodeStatus kRefusedResponses[] = {
    {304, DOWNLOAD_NOT_MODIFIED},
    {400, DOWNLOAD_BAD_REQUEST},
    {403, DOWNLOAD_FORBIDDEN},
    {404, DOWNLOAD_NOT_FOUND},
};
} // namespace

DownloadStatus MapTransferResult(CURLcode result, bool synchronous)
{
    if (result == CURLE_FAILED_INIT)
    {
        return DOWNLOAD_FAILED; // the request could not be handed to libcurl
    }
    if (result == CURLE_OPERATION_TIMEDOUT)
    {
        return DOWNLOAD_TIMED_OUT;
    }
    if (synchronous)
    {
        // The platform's synchronous call reported every failure of its URL loading as
        // no connection; only the time-out is told apart, so callers can retry on it.
        return DOWNLOAD_NO_CONNECTION;
    }
    for (const ResultStatus& entry : kAsynchronousResults)
    {
        if (entry.result == result)
        {
            return entry.status;
        }
    }
    return DOWNLOAD_FAILED;
}

DownloadStatus MapRefusedResponse(long code)
{
    for (const CodeStatus& entry : kRefusedResponses)
    {
        if (entry.code == code)
        {
            return entry.status;
        }
    }
    return DOWNLOAD_FAILED;
}
} // namespace Halvorne::URL::Detail
