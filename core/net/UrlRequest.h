#pragma once
// Internal to the URL downloads: the request as DownloadURL takes it from the callback
// on the calling thread, checked and ready to hand to a transfer.

#include "core/net/UrlDownload.h"

#include <string>
#include <vector>

namespace Halvorne::URL::Detail
{
enum RequestMethodKind
{
    REQUEST_METHOD_GET,
    REQUEST_METHOD_HEAD,
    REQUEST_METHOD_POST,   // "POST", or "PUT" with a body
    REQUEST_METHOD_CUSTOM, // any other method, sent without a body
};

struct RequestHeader
{
    std::string name;
    std::string value;
    // Set by the caller itself (GetHeaders): sent only to the host the request names,
    // never to one a redirect leads to.
    bool hostOnly = false;
};

// BuildRequest sets every field in place, so a reused request keeps the room of its
// texts: a new field gets its reset there too.
struct PreparedRequest
{
    std::string url; // the bytes a URL may not hold percent-escaped
    std::string method;
    RequestMethodKind methodKind = REQUEST_METHOD_GET;
    bool hasBody = false;
    std::string body;                   // the post text followed by CR LF
    std::vector<RequestHeader> headers; // names unique, compared without case
    bool handleCookies = true;
    bool followRedirects = true;
    unsigned timeoutMs = 0;  // no-progress limit, never 0
    LowSpeedLimit lowSpeed;  // none when either part is 0
    bool synchronous = false;
    u64 maxBodyBytes = 0; // 0: no limit
    // A request that must not be sent completes at once: refused (a text that cannot be
    // sent safely) with DOWNLOAD_BAD_REQUEST, an unsupported scheme (neither http nor
    // https) as a failed transfer.
    bool refused = false;
    bool unsupportedScheme = false;
};

constexpr unsigned kDefaultTimeoutMs = 60000;

// Asks the callback for everything the request needs, in the order the request is
// built. False (nothing sent, nothing reported) for a null URL or an invalid range.
[[nodiscard]] bool BuildRequest(const char* url, DownloadCallback* callback, PreparedRequest& out);

// The header of that name (compared without case), or null.
[[nodiscard]] const RequestHeader* FindHeader(const PreparedRequest& request, const char* name);
} // namespace Halvorne::URL::Detail
