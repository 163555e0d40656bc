#pragma once
// Internal to the URL downloads: one request on a libcurl easy handle, from the moment
// DownloadURL hands it over until its one completion has been delivered. A transfer is
// used by one thread at a time: built on the calling thread, then driven by the
// TransferLoop of the thread that performs it.

#include "core/net/UrlCurl.h"
#include "core/net/UrlProxy.h"
#include "core/net/UrlRequest.h"

#include <string>
#include <vector>

namespace Halvorne::URL::Detail
{
// libcurl's result of a transfer that ended without a decision of ours, as the
// download's status. Synchronous requests report every transfer failure but a
// time-out as DOWNLOAD_NO_CONNECTION, as the platform's synchronous call did.
[[nodiscard]] DownloadStatus MapTransferResult(CURLcode result, bool synchronous);
// The status of a final response that is not 2xx.
[[nodiscard]] DownloadStatus MapRefusedResponse(long code);
// "scheme://host:port" of a URL, lower case, the port filled in; empty when it does not
// parse. The key of a host's records (its transfers under way, its proxy, its early
// connections).
[[nodiscard]] std::string OriginOf(const char* url);
// A Content-Length value: -1 unless it is a decimal number that fits 63 bits.
[[nodiscard]] i64 ParseContentLength(const char* begin, const char* end);
// A Content-Range value "bytes first-last/total" (total "*": -1); all three -1 unless
// first <= last < total and every number fits 63 bits.
struct ContentRange
{
    i64 first;
    i64 last;
    i64 total;
};
[[nodiscard]] ContentRange ParseContentRange(const char* begin, const char* end);

class Transfer
{
public:
    // Builds the request from the callback (BuildRequest) on a transfer of its own. Null
    // when BuildRequest refused (nothing is reported) or libcurl cannot make or set up a
    // handle.
    [[nodiscard]] static Transfer* Create(const char* url, DownloadCallback* callback);
    // Ends the transfer's use of its handle and keeps the object, with the room its
    // texts took, for a later Create (or frees it when enough are kept).
    static void Recycle(Transfer* transfer);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    [[nodiscard]] CURL* Easy() const { return m_easy; }
    // Refused requests complete at once, without being sent.
    [[nodiscard]] bool MustNotSend() const { return m_request.refused || m_request.unsupportedScheme; }
    // The time at which the no-progress limit runs out, on the clock of the loop that
    // drives the transfer (the awake time it dates progress with). The clock runs from
    // the moment a request goes out on a connection: until then libcurl's connect
    // time-out bounds the transfer, and a transfer waiting for a free connection to its
    // host (queued behind others) is not stalled.
    // The low-speed window, where there is one, ends earlier than that at times.
    [[nodiscard]] u64 Deadline() const
    {
        if (!m_clockRunning)
        {
            return UINT64_MAX;
        }
        const u64 stalled = m_lastProgressNs + m_limitNs;
        return m_windowNs != 0 && m_windowStartNs + m_windowNs < stalled ? m_windowStartNs + m_windowNs : stalled;
    }
    // At or past Deadline: true when a limit ran out (nothing moved for the time-out, or
    // the window ended with fewer bytes than the low-speed limit asks); otherwise the
    // next window starts.
    [[nodiscard]] bool LimitRanOut(u64 nowNs);
    // Progress (and a request's start) is noted by the callbacks without reading the
    // clock; the loop dates it once per round with the time the round read (never
    // earlier than the progress).
    void DateProgress(u64 nowNs)
    {
        if (m_progressed)
        {
            m_progressed = false;
            m_lastProgressNs = nowNs;
        }
        if (m_windowStarting)
        {
            m_windowStarting = false;
            m_windowStartNs = nowNs;
        }
    }
    [[nodiscard]] bool IsSynchronous() const { return m_request.synchronous; }
    // "scheme://host:port" of the URL, which requests to one server share.
    [[nodiscard]] const std::string& HostKey() const { return m_hostKey; }
    // Where a synchronous caller reads the final status.
    void SetStatusOut(DownloadStatus* out) { m_statusOut = out; }

    // Delivers the outcome through the callback; the callback is not touched afterwards.
    // result: libcurl's result (CURLE_OK for a request that was never sent); timedOut:
    // the no-progress limit ran out.
    void Complete(CURLcode result, bool timedOut);

private:
    enum HeaderKind
    {
        HEADER_LAST_MODIFIED,
        HEADER_CONTENT_LENGTH,
        HEADER_CONTENT_RANGE,
    };
    struct ResponseHeader
    {
        HeaderKind kind;
        std::string value;
    };
    // The interesting headers of one response; their texts keep their room when the
    // list is cleared, for the next response.
    struct ResponseHeaders
    {
        std::vector<ResponseHeader> items;
        size_t count = 0;
        void Add(HeaderKind kind, const char* begin, const char* end);
        void Clear() { count = 0; }
        [[nodiscard]] const ResponseHeader* begin() const { return items.data(); }
        [[nodiscard]] const ResponseHeader* end() const { return items.data() + count; }
    };
    // A header list for libcurl over texts of our own: no allocation per request once
    // the room is there.
    struct HeaderList
    {
        std::vector<curl_slist> nodes;
        std::vector<size_t> offsets; // of each line in text
        void Clear()
        {
            nodes.clear();
            offsets.clear();
        }
        [[nodiscard]] curl_slist* Link(std::string& text);
    };

    Transfer() = default;
    // Back to the state of a new transfer, keeping the room of its texts.
    void Reset();
    [[nodiscard]] bool Setup(DownloadCallback* callback);
    [[nodiscard]] bool SetupMethod();
    [[nodiscard]] bool SetupHeaders();

    static size_t HeaderThunk(char* data, size_t size, size_t count, void* self);
    static size_t WriteThunk(char* data, size_t size, size_t count, void* self);
    static int ProgressThunk(void* self, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                             curl_off_t ulNow);
    static int PrerequestThunk(void* self, char* remoteIp, char* localIp, int remotePort, int localPort);
    void OnRequestStarting();
    [[nodiscard]] bool OnHeaderLine(const char* line, size_t length);
    [[nodiscard]] bool OnBody(const char* data, size_t length);
    void Touch();
    // Synchronous: room for the final response's declared body.
    void ReserveBody();

    // The final response's reports; -1 when accepted, else the status to complete with.
    [[nodiscard]] int HandleResponse();
    [[nodiscard]] DownloadStatus Decide(CURLcode result, bool timedOut);
    // A proxy that refused the request or could not be reached: its line for the caller's log.
    void NoteProxyAnswer(CURLcode result);

    PreparedRequest m_request;
    DownloadCallback* m_callback = nullptr;
    CURL* m_easy = nullptr;
    // The handle's cookie engine is on (see TakeEasyHandle).
    bool m_cookieEngine = false;
    // The lines of both header lists, each ended by a NUL.
    std::string m_headerText;
    HeaderList m_headers;
    curl_slist* m_headerList = nullptr;
    // With headers the caller set itself (hostOnly): the same list without those, for
    // a request a redirect sends to another origin than m_hostKey.
    bool m_hostOnlyHeaders = false;
    HeaderList m_awayHeaders;
    curl_slist* m_awayHeaderList = nullptr;
    std::string m_hostKey;
    // The URL m_hostKey was worked out for, by an earlier use of this object.
    std::string m_hostKeyUrl;
    // The proxy of this request; an empty address for a direct connection.
    DownloadProxy m_proxy;
    // The caller's Cookie header with cookie handling on, sent only to the origin
    // (m_hostKey) the request named, not to the hosts it redirects to.
    std::string m_cookie;
    DownloadStatus* m_statusOut = nullptr;

    u64 m_limitNs = 0;
    u64 m_lastProgressNs = 0;
    // The low-speed limit: the bytes a window must bring (0: no limit), its length, and
    // the current window's start and bytes so far.
    u64 m_windowMinBytes = 0;
    u64 m_windowNs = 0;
    u64 m_windowStartNs = 0;
    u64 m_windowBytes = 0;
    bool m_tooSlow = false;
    bool m_clockRunning = false;
    bool m_progressed = false; // since the loop last dated it
    bool m_windowStarting = false; // a request started: its first window begins when dated
    // The current request reached a server (reset by each redirect), so a failure
    // libcurl reports for its reply is about that reply.
    bool m_requestSent = false;
    curl_off_t m_lastDownloaded = 0;
    curl_off_t m_lastUploaded = 0;

    // The response whose header lines are arriving, until it proves final.
    ResponseHeaders m_blockHeaders;
    bool m_blockHasLocation = false;
    // A status line came and its header has not ended as interim or redirect.
    bool m_inResponseHead = false;
    // Bytes came where a status line should have been.
    bool m_notHttp = false;
    // The final response.
    bool m_haveResponse = false;
    long m_statusCode = 0;
    ResponseHeaders m_responseHeaders;

    // Asynchronous: HandleResponse accepted the final response.
    bool m_accepted = false;
    // A status decided by us while the transfer ran (refused response or data, cancel);
    // -1 while none.
    int m_decided = -1;
    // Synchronous: the body, delivered after the transfer in one call.
    std::string m_body;
    u64 m_bodyBytes = 0; // of the final response, against the request's limit
    bool m_stoppedEarly = false; // a final response that is not 2xx needs no body
    bool m_localFailure = false; // memory, or a body too long for one call
    bool m_completed = false;
};
} // namespace Halvorne::URL::Detail
