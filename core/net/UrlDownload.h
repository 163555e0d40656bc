#pragma once
// URL downloads: one HTTP(S) request, described and reported through a caller's
// DownloadCallback. A request is synchronous (performed on the calling thread, which
// returns after completion) or asynchronous (performed on the one download thread of
// the process, the caller learning of completion through OnComplete).
//
// Requests carry the user agent "Halvorne Web Client" unless the callback names another,
// are never served from or stored in a cache, and follow redirects unless the callback
// says no (only the final response is reported). The callback's time-out is a
// no-progress limit: the request fails with DOWNLOAD_TIMED_OUT when nothing moved for
// that long after it went out on a connection; connecting is bounded by the same limit,
// and a request waiting for a free connection to its host (see SetMaxConnectionsPerHost)
// is not counted as stalled. A callback may add a low-speed limit beside it: a server that
// keeps sending, but too little to matter (a byte a second), ends the request as timed
// out too, once a window of its time passes with fewer bytes than the limit asks.

#include "core/base/Types.h"

#include <map>
#include <string>

namespace Halvorne::URL
{
enum DownloadStatus : int
{
    DOWNLOAD_SUCCESS = 0,
    DOWNLOAD_FAILED = 1,
    DOWNLOAD_TIMED_OUT = 2,
    DOWNLOAD_NOT_FOUND = 3,
    DOWNLOAD_NOT_MODIFIED = 4,
    DOWNLOAD_DATA_REFUSED = 5,
    DOWNLOAD_FORBIDDEN = 6,
    DOWNLOAD_HOST_NOT_FOUND = 7,
    DOWNLOAD_NO_CONNECTION = 8,
    DOWNLOAD_CANCELED = 9,
    DOWNLOAD_BAD_REQUEST = 10,
};

constexpr const char* kDefaultUserAgent = "Halvorne Web Client";

// Inclusive byte positions; both -1 = the whole resource.
struct ByteRange
{
    i64 first;
    i64 last;
};

// At least bytesPerSecond on average over each window of windowMs, counted from the
// moment the request goes out; 0 in either = no such limit.
struct LowSpeedLimit
{
    unsigned bytesPerSecond = 0;
    unsigned windowMs = 0;
};

// Sent as "Cookie: name=value" only when both are non-null.
struct Cookie
{
    const char* name;
    const char* value;
};

// What a download asks and tells, in slot order. "Asked" slots run on the calling
// thread while DownloadURL builds the request; the reporting slots (OnStatusCode to
// OnComplete) run on the download thread for asynchronous requests and on the calling
// thread for synchronous ones. OnComplete is called exactly once per request that
// DownloadURL accepted, and it is the last slot called: an implementation may release
// itself there.
//
// Ownership: the caller owns the callback and keeps it alive until OnComplete has run
// (and, for a synchronous request, until DownloadURL returned); DownloadURL never
// deletes it.
class DownloadCallback
{
public:
    virtual ~DownloadCallback() = default;

    // "If-Modified-Since" request header; null = none.
    virtual const char* GetIfModifiedSince() { return nullptr; }
    // Whether the body is wanted (consulted by the default GetMethod).
    virtual bool WantsContent() = 0;
    // "Last-Modified" of the final 2xx response.
    virtual void OnLastModified(const char* /*value*/) {}
    // "Content-Length" of the final 2xx response; -1 when the value is not a number.
    virtual void OnContentLength(i64 /*length*/) {}
    // "Content-Range" of the final 2xx response ("bytes first-last/total"), before any
    // OnData: inclusive positions, total -1 when it is "*"; all three -1 when the value
    // is not of that form (another unit, "*/total", a number out of range).
    virtual void OnContentRange(i64 /*first*/, i64 /*last*/, i64 /*total*/) {}
    // The final response is 2xx; called before OnLastModified, OnContentLength and
    // OnContentRange.
    virtual void OnResponseStarted() {}
    // The status code of the final response; -1 when it is not HTTP.
    virtual void OnStatusCode(int code) = 0;
    // No-progress limit in milliseconds; 0 = 60 s.
    virtual unsigned GetTimeoutMs() = 0;
    virtual ByteRange GetRange() { return {-1, -1}; }
    // "Authorization" request header; null or empty = none.
    virtual const char* GetAuthorization() { return nullptr; }
    // Further request headers; they replace earlier ones of the same name (ignoring case).
    virtual std::map<std::string, std::string>* GetHeaders() { return nullptr; }
    // Asked after every chunk of an asynchronous download, and about once a second while
    // a synchronous one runs (on the thread that performs it); true ends it with
    // DOWNLOAD_CANCELED.
    virtual bool IsCanceled() { return false; }
    // Asked about once a second, on the thread that performs the download, while no data
    // moves (an asynchronous download has no chunk to cancel on then): true ends it with
    // DOWNLOAD_CANCELED. For a stop that must not wait for a stalled server.
    virtual bool IsStopRequested() { return false; }
    virtual bool IsSynchronous() = 0;
    // Called at the end of a synchronous DownloadURL, after OnComplete.
    virtual void WaitForCompletion() = 0;
    // Request body, sent (followed by CR LF) only with the methods "POST" and "PUT".
    virtual const char* GetPostData() { return nullptr; }
    // "Content-type" of a body; null = "text/html".
    virtual const char* GetContentType() { return nullptr; }
    // "POST" when GetPostData is non-null, else "GET" when WantsContent, else "HEAD".
    virtual const char* GetMethod();
    // Not consulted by DownloadURL.
    virtual bool GetReservedFlag() { return false; }
    // "User-Agent" request header; null = none.
    virtual const char* GetUserAgent() { return kDefaultUserAgent; }
    virtual Cookie GetCookie() { return {nullptr, nullptr}; }
    // True: no stored cookies are sent and none received are stored for this request.
    virtual bool DisableCookieHandling() { return false; }
    // False: a redirect is not followed; its own response (3xx) is the final one.
    virtual bool FollowRedirects() { return true; }
    // The next chunk of the body (the whole body in one call for a synchronous
    // request); false refuses it and ends the download with DOWNLOAD_DATA_REFUSED.
    virtual bool OnData(const void* data, unsigned length) = 0;
    // The largest body taken (0: no limit). A body that passes it ends the download with
    // DOWNLOAD_DATA_REFUSED as it arrives, without OnData: a synchronous request's body
    // is then never held whole.
    virtual u64 GetMaxBodyBytes() { return 0; }
    virtual void OnComplete(DownloadStatus status) = 0;
    // Asked with the time-out; none by default.
    virtual LowSpeedLimit GetLowSpeedLimit() { return {}; }
    // Told just before OnComplete(DOWNLOAD_TIMED_OUT) when the low-speed limit ended the
    // request (rather than a stall).
    virtual void OnTooSlow() {}
    // Asked each time a connection is made, before the request's first byte goes out on
    // it, with the ports of the server's end and of ours; false sends nothing on it and
    // ends the download with DOWNLOAD_NO_CONNECTION.
    virtual bool AcceptsConnection(int /*serverPort*/, int /*localPort*/) { return true; }
};

// Synchronous: true when the body was delivered and accepted (status 0). Asynchronous:
// true when the request was handed to the download thread. False, with no reporting
// slot called, when the URL is null, the range is invalid (last < first, or a negative
// first) or the request cannot be made (memory). The URL's non-ASCII bytes, blanks,
// control characters and the characters a URL may not hold go out percent-escaped. A
// header value that cannot be sent safely (CR, LF or NUL), a malformed header name or
// method fails the request with DOWNLOAD_BAD_REQUEST; a value of blanks only goes out as
// an empty one. A Cookie header (GetCookie or GetHeaders) goes only to the scheme, host
// and port the URL names, never to the hosts a redirect leads to.
[[nodiscard]] bool DownloadURL(const char* url, DownloadCallback* callback);

// libcurl's process-wide initialisation, made once on first use from any thread; for
// code that drives its own easy handles beside these downloads. True when it is ready.
[[nodiscard]] bool EnsureCurl();

constexpr unsigned kDefaultMaxConnectionsPerHost = 8;

// The connections the asynchronous downloads open to one host at a time (0: no limit).
// Requests beyond that wait, without their time-out running, until a connection is free
// and then reuse it; applies to requests handed over afterwards. A synchronous request
// is not counted: it holds one connection of its calling thread's own, so those are
// bounded by the threads that make them, and making it wait for the download thread's
// connections would hang a completion callback that downloads synchronously. Requests
// made one after another on a thread reuse connections as well.
void SetMaxConnectionsPerHost(unsigned count);
[[nodiscard]] unsigned GetMaxConnectionsPerHost();

// Nothing is ever cached by these downloads; kept for callers that install a cache.
bool InstallURLCache();

// Opens an http:// or https:// URL in the user's browser through "xdg-open" found on
// PATH; true when it reported success (or is still busy after a few seconds). Never as
// root: a browser with every right, started by what the environment and the desktop's
// settings name, is refused (false, nothing started).
[[nodiscard]] bool OpenInBrowser(const char* url);
} // namespace Halvorne::URL

namespace Halvorne
{
// Scope of platform objects on the original platform; nothing to release here.
class AutoreleasePool
{
public:
    AutoreleasePool() = default;
    ~AutoreleasePool() = default;
    AutoreleasePool(const AutoreleasePool&) = delete;
    AutoreleasePool& operator=(const AutoreleasePool&) = delete;
};
} // namespace Halvorne
