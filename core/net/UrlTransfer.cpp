// One request on a libcurl easy handle: safe options, the header and body callbacks,
// the final-response rule and the one completion.
#include "core/net/UrlTransfer.h"

#include "core/net/EarlyConnections.h"
#include "core/net/UrlProxy.h"
#include "core/text/String.h"
#include "core/time/Time.h"

#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

namespace Halvorne::URL::Detail
{
namespace
{
// Large reads keep per-chunk work (callbacks, clock reads) small on fast links.
constexpr long kReceiveBufferBytes = 256 * 1024;
constexpr long kMaxRedirects = 10;
// A synchronous body is reserved up to this size from its Content-Length.
constexpr i64 kMaxReservedBodyBytes = 16 * 1024 * 1024;

bool StartsWithNoCase(const char* text, size_t length, const char* prefix)
{
    const size_t prefixLength = std::strlen(prefix);
    return length >= prefixLength && String::EqualPrefixNoCase(text, prefix, static_cast<u32>(prefixLength));
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// "HTTP/<major>[.<minor>] <three digits>[ <reason>]": the code, 100 to 999; -1 for a
// line of any other form, which is not an HTTP response.
long ParseStatusCode(const char* line, const char* end)
{
    const char* p = line + 5; // past "HTTP/"
    const char* versionStart = p;
    while (p < end && IsDigit(*p))
    {
        ++p;
    }
    if (p == versionStart)
    {
        return -1;
    }
    if (p < end && *p == '.')
    {
        const char* minorStart = ++p;
        while (p < end && IsDigit(*p))
        {
            ++p;
        }
        if (p == minorStart)
        {
            return -1;
        }
    }
    if (p == end || !IsBlank(*p))
    {
        return -1;
    }
    while (p < end && IsBlank(*p))
    {
        ++p;
    }
    if (end - p < 3 || !IsDigit(p[0]) || !IsDigit(p[1]) || !IsDigit(p[2]) || p[0] == '0' ||
        (end - p > 3 && !IsBlank(p[3])))
    {
        return -1;
    }
    return (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
}
// The early connection libcurl was just handed on this thread: its socket-options call,
// which follows at once, tells libcurl that it is connected already.
thread_local curl_socket_t t_earlySocket = CURL_SOCKET_BAD;

curl_socket_t OpenSocket(void* /*data*/, curlsocktype purpose, curl_sockaddr* address)
{
    t_earlySocket = CURL_SOCKET_BAD; // one libcurl opened and never set up is forgotten
    if (purpose == CURLSOCKTYPE_IPCXN && address->socktype == SOCK_STREAM)
    {
        const int early = TakeEarlyConnection(&address->addr, address->addrlen);
        if (early >= 0)
        {
            t_earlySocket = early;
            return early;
        }
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

int SocketOptions(void* /*data*/, curl_socket_t socket, curlsocktype /*purpose*/)
{
    if (socket != CURL_SOCKET_BAD && socket == t_earlySocket)
    {
        t_earlySocket = CURL_SOCKET_BAD;
        return CURL_SOCKOPT_ALREADY_CONNECTED;
    }
    return CURL_SOCKOPT_OK;
}
} // namespace

std::string OriginOf(const char* url)
{
    CURLU* parsed = curl_url();
    if (parsed == nullptr)
    {
        return {};
    }
    std::string origin;
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, url, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
    {
        origin = std::string(scheme) + "://" + host + ":" + port;
        for (char& c : origin)
        {
            c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(parsed);
    return origin;
}

i64 ParseContentLength(const char* begin, const char* end)
{
    while (begin < end && IsBlank(*begin))
    {
        ++begin;
    }
    while (end > begin && IsBlank(end[-1]))
    {
        --end;
    }
    if (begin == end)
    {
        return -1;
    }
    i64 value = 0;
    for (const char* p = begin; p < end; ++p)
    {
        if (*p < '0' || *p > '9')
        {
            return -1;
        }
        const int digit = *p - '0';
        if (value > (INT64_MAX - digit) / 10)
        {
            return -1;
        }
        value = value * 10 + digit;
    }
    return value;
}

namespace
{
// Transfers kept for reuse, with the room their texts took (about a kilobyte each),
// enough for a burst of queued requests; beyond this many they are freed. Texts that
// grew past kMaxKeptTextBytes give their room back first.
constexpr size_t kMaxIdleTransfers = 256;
constexpr size_t kMaxKeptTextBytes = 64 * 1024;

struct IdleTransfers
{
    std::mutex lock;
    std::vector<Transfer*> kept;
};

IdleTransfers& TheIdleTransfers()
{
    // Never freed: transfers may end until the process ends.
    static IdleTransfers* const idle = new IdleTransfers;
    return *idle;
}

void ShrinkIfLarge(std::string& text)
{
    if (text.capacity() > kMaxKeptTextBytes)
    {
        std::string().swap(text);
    }
}
} // namespace

void Transfer::ResponseHeaders::Add(HeaderKind kind, const char* begin, const char* end)
{
    if (count < items.size())
    {
        items[count].kind = kind;
        items[count].value.assign(begin, end);
    }
    else
    {
        items.push_back({kind, std::string(begin, end)});
    }
    ++count;
}

curl_slist* Transfer::HeaderList::Link(std::string& text)
{
    nodes.resize(offsets.size());
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        nodes[i].data = text.data() + offsets[i];
        nodes[i].next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
    }
    return nodes.empty() ? nullptr : nodes.data();
}

Transfer::~Transfer()
{
    // The lists and texts the handle points at go after the handle is reset or cleaned
    // up, with the members.
    ReturnEasyHandle(m_easy, m_cookieEngine);
}

void Transfer::Reset()
{
    m_callback = nullptr;
    m_easy = nullptr;
    m_cookieEngine = false;
    m_proxy.address.clear();
    m_proxy.curlUrl.clear();
    m_headerText.clear();
    m_headers.Clear();
    m_headerList = nullptr;
    m_hostOnlyHeaders = false;
    m_awayHeaders.Clear();
    m_awayHeaderList = nullptr;
    m_cookie.clear();
    m_statusOut = nullptr;
    m_limitNs = 0;
    m_lastProgressNs = 0;
    m_windowMinBytes = 0;
    m_windowNs = 0;
    m_windowStartNs = 0;
    m_windowBytes = 0;
    m_tooSlow = false;
    m_clockRunning = false;
    m_progressed = false;
    m_windowStarting = false;
    m_requestSent = false;
    m_lastDownloaded = 0;
    m_lastUploaded = 0;
    m_blockHeaders.Clear();
    m_blockHasLocation = false;
    m_inResponseHead = false;
    m_notHttp = false;
    m_haveResponse = false;
    m_statusCode = 0;
    m_responseHeaders.Clear();
    m_accepted = false;
    m_decided = -1;
    m_body.clear();
    m_bodyBytes = 0;
    m_stoppedEarly = false;
    m_localFailure = false;
    m_completed = false;
    ShrinkIfLarge(m_body);
    ShrinkIfLarge(m_request.body);
    ShrinkIfLarge(m_request.url);
    ShrinkIfLarge(m_headerText);
}

Transfer* Transfer::Create(const char* url, DownloadCallback* callback)
{
    Transfer* transfer = nullptr;
    {
        IdleTransfers& idle = TheIdleTransfers();
        std::lock_guard<std::mutex> guard(idle.lock);
        if (!idle.kept.empty())
        {
            transfer = idle.kept.back();
            idle.kept.pop_back();
        }
    }
    if (transfer == nullptr)
    {
        transfer = new (std::nothrow) Transfer;
        if (transfer == nullptr)
        {
            return nullptr;
        }
    }
    bool ok = false;
    try
    {
        ok = BuildRequest(url, callback, transfer->m_request) && transfer->Setup(callback);
    }
    catch (const std::bad_alloc&)
    {
        ok = false;
    }
    if (!ok)
    {
        Recycle(transfer);
        return nullptr;
    }
    return transfer;
}

void Transfer::Recycle(Transfer* transfer)
{
    if (transfer == nullptr)
    {
        return;
    }
    ReturnEasyHandle(transfer->m_easy, transfer->m_cookieEngine);
    transfer->Reset();
    {
        IdleTransfers& idle = TheIdleTransfers();
        std::lock_guard<std::mutex> guard(idle.lock);
        if (idle.kept.size() < kMaxIdleTransfers)
        {
            try
            {
                idle.kept.push_back(transfer);
                return;
            }
            catch (const std::bad_alloc&)
            {
            }
        }
    }
    delete transfer;
}

bool Transfer::Setup(DownloadCallback* callback)
{
    m_callback = callback;
    m_limitNs = u64{m_request.timeoutMs} * 1'000'000u;
    if (m_request.lowSpeed.bytesPerSecond != 0 && m_request.lowSpeed.windowMs != 0)
    {
        m_windowNs = u64{m_request.lowSpeed.windowMs} * 1'000'000u;
        m_windowMinBytes = (u64{m_request.lowSpeed.bytesPerSecond} * m_request.lowSpeed.windowMs + 999) / 1000;
    }
    m_cookieEngine = !MustNotSend() && m_request.handleCookies;
    m_easy = TakeEasyHandle(m_cookieEngine, kReceiveBufferBytes);
    if (m_easy == nullptr)
    {
        return false;
    }
    if (MustNotSend())
    {
        return true;
    }
    // Requests after one another mostly go to one URL: its origin is worked out once.
    if (m_hostKeyUrl != m_request.url || m_hostKey.empty())
    {
        m_hostKey = OriginOf(m_request.url.c_str());
        m_hostKeyUrl = m_request.url;
    }
    CURL* easy = m_easy;
    bool ok = true;
    auto set = [&ok, easy](CURLoption option, auto value) {
        ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
    };
    set(CURLOPT_URL, m_request.url.c_str());
    set(CURLOPT_PRIVATE, static_cast<void*>(this));
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, m_request.followRedirects ? 1L : 0L);
    set(CURLOPT_MAXREDIRS, kMaxRedirects);
    // The system's proxy for the URL, looked up once per origin for the run. An empty one
    // (a direct connection) also keeps libcurl from reading the proxy variables itself;
    // their "no_proxy" was applied by the lookup, which alone decides.
    FindDownloadProxy(m_request.url, m_hostKey, &m_proxy);
    set(CURLOPT_PROXY, m_proxy.curlUrl.c_str());
    set(CURLOPT_NOPROXY, "");
    // A tunnel's head is the proxy's, not the server's response.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_request.timeoutMs));
    set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    set(CURLOPT_HEADERFUNCTION, &Transfer::HeaderThunk);
    set(CURLOPT_HEADERDATA, static_cast<void*>(this));
    set(CURLOPT_WRITEFUNCTION, &Transfer::WriteThunk);
    set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    // A reply without a status line then reaches OnBody, which reports it as not HTTP,
    // rather than failing as a transfer error.
    set(CURLOPT_HTTP09_ALLOWED, 1L);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &Transfer::ProgressThunk);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(this));
    set(CURLOPT_PREREQFUNCTION, &Transfer::PrerequestThunk);
    set(CURLOPT_PREREQDATA, static_cast<void*>(this));
    // A connection opened early to the address takes the place of a new one.
    set(CURLOPT_OPENSOCKETFUNCTION, &OpenSocket);
    set(CURLOPT_SOCKOPTFUNCTION, &SocketOptions);
    if (m_request.handleCookies)
    {
        // An empty file name turns the cookie engine on without reading any file.
        set(CURLOPT_COOKIEFILE, "");
        if (CURLSH* share = CookieShare())
        {
            set(CURLOPT_SHARE, share);
        }
    }
    return ok && SetupMethod() && SetupHeaders();
}

bool Transfer::SetupMethod()
{
    CURLcode result = CURLE_OK;
    switch (m_request.methodKind)
    {
    case REQUEST_METHOD_GET:
        result = curl_easy_setopt(m_easy, CURLOPT_HTTPGET, 1L);
        break;
    case REQUEST_METHOD_HEAD:
        result = curl_easy_setopt(m_easy, CURLOPT_NOBODY, 1L);
        break;
    case REQUEST_METHOD_POST:
        // The body lives in the request, which outlives the handle's use of it.
        result = curl_easy_setopt(m_easy, CURLOPT_POSTFIELDS, m_request.body.c_str());
        if (result == CURLE_OK)
        {
            result = curl_easy_setopt(m_easy, CURLOPT_POSTFIELDSIZE_LARGE,
                                      static_cast<curl_off_t>(m_request.body.size()));
        }
        if (result == CURLE_OK && m_request.method != "POST")
        {
            result = curl_easy_setopt(m_easy, CURLOPT_CUSTOMREQUEST, m_request.method.c_str());
        }
        break;
    case REQUEST_METHOD_CUSTOM:
        result = curl_easy_setopt(m_easy, CURLOPT_HTTPGET, 1L);
        if (result == CURLE_OK)
        {
            result = curl_easy_setopt(m_easy, CURLOPT_CUSTOMREQUEST, m_request.method.c_str());
        }
        break;
    }
    return result == CURLE_OK;
}

bool Transfer::SetupHeaders()
{
    for (const RequestHeader& header : m_request.headers)
    {
        m_hostOnlyHeaders = m_hostOnlyHeaders || header.hostOnly;
    }
    // Every line goes to m_headerList; when the caller set headers of its own, all
    // others go to m_awayHeaderList as well.
    auto append = [this](bool away, auto&&... parts) {
        const size_t offset = m_headerText.size();
        (m_headerText.append(parts), ...);
        m_headerText.push_back('\0');
        m_headers.offsets.push_back(offset);
        if (m_hostOnlyHeaders && away)
        {
            m_awayHeaders.offsets.push_back(offset);
        }
    };
    for (const RequestHeader& header : m_request.headers)
    {
        if (m_request.handleCookies && String::EqualNoCase(header.name.c_str(), "Cookie"))
        {
            // Given to the cookie engine, which sends it in one line with stored cookies,
            // request by request (OnRequestStarting): libcurl would send it on every
            // request of the transfer, redirects to other hosts included.
            m_cookie = header.value;
            continue;
        }
        // "Name;" is libcurl's form for a header with an empty value; it would drop
        // "Name: " followed by blanks only, so such a value goes out empty too.
        const bool empty = header.value.find_first_not_of(" \t") == std::string::npos;
        if (empty)
        {
            append(!header.hostOnly, header.name, ";");
        }
        else
        {
            append(!header.hostOnly, header.name, ": ", header.value);
        }
    }
    // libcurl adds headers of its own that the request did not ask for.
    if (FindHeader(m_request, "Expect") == nullptr)
    {
        append(true, "Expect:");
    }
    if (m_request.methodKind == REQUEST_METHOD_POST && FindHeader(m_request, "Content-Type") == nullptr)
    {
        append(true, "Content-Type:");
    }
    // Linked once the text no longer grows: the nodes point into it.
    m_headerList = m_headers.Link(m_headerText);
    m_awayHeaderList = m_awayHeaders.Link(m_headerText);
    return curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, m_headerList) == CURLE_OK;
}

size_t Transfer::HeaderThunk(char* data, size_t size, size_t count, void* self)
{
    Transfer* transfer = static_cast<Transfer*>(self);
    const size_t length = size * count;
    try
    {
        return transfer->OnHeaderLine(data, length) ? length : 0;
    }
    catch (...)
    {
        transfer->m_localFailure = true;
        return 0;
    }
}

size_t Transfer::WriteThunk(char* data, size_t size, size_t count, void* self)
{
    Transfer* transfer = static_cast<Transfer*>(self);
    const size_t length = size * count;
    try
    {
        return transfer->OnBody(data, length) ? length : 0;
    }
    catch (...)
    {
        transfer->m_localFailure = true;
        return 0;
    }
}

int Transfer::ProgressThunk(void* self, curl_off_t, curl_off_t dlNow, curl_off_t, curl_off_t ulNow)
{
    Transfer* transfer = static_cast<Transfer*>(self);
    if (transfer->m_completed || transfer->m_decided >= 0 || transfer->m_localFailure)
    {
        return 1;
    }
    const bool moved = dlNow != transfer->m_lastDownloaded || ulNow != transfer->m_lastUploaded;
    // A synchronous caller has no chunk to cancel on while it waits for the reply, and
    // neither has any download from a server that went silent: asked here too, so a
    // quit ends the wait.
    if ((transfer->m_request.synchronous && transfer->m_callback->IsCanceled()) ||
        (!moved && transfer->m_callback->IsStopRequested()))
    {
        transfer->m_decided = DOWNLOAD_CANCELED;
        return 1;
    }
    if (moved)
    {
        transfer->m_lastDownloaded = dlNow;
        transfer->m_lastUploaded = ulNow;
        transfer->Touch();
    }
    return 0;
}

int Transfer::PrerequestThunk(void* self, char*, char*, int serverPort, int localPort)
{
    Transfer* transfer = static_cast<Transfer*>(self);
    if (!transfer->m_callback->AcceptsConnection(serverPort, localPort))
    {
        transfer->m_decided = DOWNLOAD_NO_CONNECTION;
        return CURL_PREREQFUNC_ABORT;
    }
    transfer->OnRequestStarting();
    return transfer->m_localFailure ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

void Transfer::OnRequestStarting()
{
    // The clock starts now: the loop dates the start, as later progress, on its own
    // clock of awake time.
    m_clockRunning = true;
    m_requestSent = true;
    m_progressed = true;
    m_windowStarting = true;
    m_windowBytes = 0;
    if (m_cookie.empty() && !m_hostOnlyHeaders)
    {
        return;
    }
    // The URL this request goes to, after any redirects.
    char* url = nullptr;
    bool sameOrigin = false;
    try
    {
        sameOrigin = curl_easy_getinfo(m_easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr &&
                     !m_hostKey.empty() && OriginOf(url) == m_hostKey;
    }
    catch (const std::bad_alloc&)
    {
        sameOrigin = false; // when in doubt, the cookie stays home
    }
    if (!m_cookie.empty() &&
        curl_easy_setopt(m_easy, CURLOPT_COOKIE, sameOrigin ? m_cookie.c_str() : nullptr) != CURLE_OK && sameOrigin)
    {
        m_localFailure = true;
    }
    // The caller's own headers (a token, say) stay with the origin the request named.
    if (m_hostOnlyHeaders &&
        curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, sameOrigin ? m_headerList : m_awayHeaderList) != CURLE_OK)
    {
        m_localFailure = true;
    }
}

void Transfer::Touch()
{
    m_progressed = true;
}

bool Transfer::LimitRanOut(u64 nowNs)
{
    if (!m_clockRunning)
    {
        return false;
    }
    if (m_lastProgressNs + m_limitNs <= nowNs)
    {
        return true;
    }
    if (m_windowNs == 0 || m_windowStartNs + m_windowNs > nowNs)
    {
        return false;
    }
    if (m_windowBytes < m_windowMinBytes)
    {
        m_tooSlow = true;
        return true;
    }
    m_windowStartNs = nowNs;
    m_windowBytes = 0;
    return false;
}

bool Transfer::OnHeaderLine(const char* line, size_t length)
{
    if (m_completed || m_decided >= 0 || m_localFailure)
    {
        return false;
    }
    Touch();
    m_windowBytes += length;
    if (m_haveResponse)
    {
        return true; // trailers of the final response
    }
    const char* end = line + length;
    while (end > line && (end[-1] == '\n' || end[-1] == '\r'))
    {
        --end;
    }
    if (end == line)
    {
        // The end of one response's header: it is final unless it is interim (1xx) or a
        // redirect that libcurl follows (3xx with a Location, when redirects are
        // followed); their bodies, which libcurl skips, are never delivered.
        long code = m_statusCode;
        const bool interim = code >= 100 && code < 200;
        const bool redirect = code >= 300 && code < 400 && m_blockHasLocation && m_request.followRedirects;
        if (interim || redirect)
        {
            m_blockHeaders.Clear();
            m_blockHasLocation = false;
            m_inResponseHead = false;
            m_requestSent = !redirect;
            return true;
        }
        m_haveResponse = true;
        std::swap(m_responseHeaders, m_blockHeaders);
        m_blockHeaders.Clear();
        if (m_request.synchronous)
        {
            // A response that is not 2xx is refused whatever its body holds.
            m_stoppedEarly = code < 200 || code > 299;
            if (!m_stoppedEarly)
            {
                ReserveBody();
            }
            return !m_stoppedEarly;
        }
        const int refused = HandleResponse();
        if (refused >= 0)
        {
            m_decided = refused;
            return false;
        }
        m_accepted = true;
        return true;
    }
    if (StartsWithNoCase(line, static_cast<size_t>(end - line), "HTTP/"))
    {
        m_statusCode = ParseStatusCode(line, end);
        m_inResponseHead = true;
        m_blockHeaders.Clear();
        m_blockHasLocation = false;
        return true;
    }
    if (IsBlank(*line))
    {
        return true; // a folded continuation line
    }
    const char* colon = static_cast<const char*>(std::memchr(line, ':', static_cast<size_t>(end - line)));
    if (colon == nullptr)
    {
        return true;
    }
    const size_t nameLength = static_cast<size_t>(colon - line);
    const char* value = colon + 1;
    while (value < end && IsBlank(*value))
    {
        ++value;
    }
    const char* valueEnd = end;
    while (valueEnd > value && IsBlank(valueEnd[-1]))
    {
        --valueEnd;
    }
    auto named = [line, nameLength](const char* name) {
        return nameLength == std::strlen(name) && String::EqualPrefixNoCase(line, name, static_cast<u32>(nameLength));
    };
    if (named("Last-Modified"))
    {
        m_blockHeaders.Add(HEADER_LAST_MODIFIED, value, valueEnd);
    }
    else if (named("Content-Length"))
    {
        m_blockHeaders.Add(HEADER_CONTENT_LENGTH, value, valueEnd);
    }
    else if (named("Content-Range"))
    {
        m_blockHeaders.Add(HEADER_CONTENT_RANGE, value, valueEnd);
    }
    else if (named("Location"))
    {
        m_blockHasLocation = valueEnd > value;
    }
    return true;
}

void Transfer::ReserveBody()
{
    for (const ResponseHeader& header : m_responseHeaders)
    {
        if (header.kind != HEADER_CONTENT_LENGTH)
        {
            continue;
        }
        // The body then grows in one step; a declared length is only a hint, so a large
        // one reserves nothing rather than trusting the server with memory.
        const i64 length = ParseContentLength(header.value.data(), header.value.data() + header.value.size());
        if (length > 0 && length <= kMaxReservedBodyBytes)
        {
            m_body.reserve(static_cast<size_t>(length));
        }
        return;
    }
}

bool Transfer::OnBody(const char* data, size_t length)
{
    if (m_completed || m_decided >= 0 || m_localFailure)
    {
        return false;
    }
    Touch();
    m_windowBytes += length;
    if (!m_haveResponse)
    {
        if (!m_inResponseHead)
        {
            // Bytes without a status line before them: the reply is not HTTP.
            m_notHttp = true;
            return false;
        }
        return true; // not the final response's body: dropped
    }
    if (m_request.maxBodyBytes != 0 && length > m_request.maxBodyBytes - m_bodyBytes)
    {
        m_decided = DOWNLOAD_DATA_REFUSED;
        return false;
    }
    m_bodyBytes += length;
    if (m_request.synchronous)
    {
        // The whole body goes to OnData in one call, whose length is 32 bits.
        if (length > UINT32_MAX - m_body.size())
        {
            m_localFailure = true;
            return false;
        }
        m_body.append(data, length);
        return true;
    }
    if (!m_accepted || length == 0)
    {
        return m_accepted;
    }
    const bool accepted = m_callback->OnData(data, static_cast<unsigned>(length));
    const bool canceled = m_callback->IsCanceled();
    if (canceled || !accepted)
    {
        m_decided = canceled ? DOWNLOAD_CANCELED : DOWNLOAD_DATA_REFUSED;
        return false;
    }
    return true;
}

ContentRange ParseContentRange(const char* begin, const char* end)
{
    constexpr ContentRange kInvalid{-1, -1, -1};
    while (begin < end && IsBlank(*begin))
    {
        ++begin;
    }
    while (end > begin && IsBlank(end[-1]))
    {
        --end;
    }
    if (!StartsWithNoCase(begin, static_cast<size_t>(end - begin), "bytes "))
    {
        return kInvalid;
    }
    const char* p = begin + 6;
    while (p < end && IsBlank(*p))
    {
        ++p;
    }
    const char* dash = static_cast<const char*>(std::memchr(p, '-', static_cast<size_t>(end - p)));
    const char* slash = dash ? static_cast<const char*>(std::memchr(dash, '/', static_cast<size_t>(end - dash)))
                             : nullptr;
    if (!dash || !slash)
    {
        return kInvalid;
    }
    ContentRange range{ParseContentLength(p, dash), ParseContentLength(dash + 1, slash), -1};
    const bool unknownTotal = end - slash == 2 && slash[1] == '*';
    if (!unknownTotal)
    {
        range.total = ParseContentLength(slash + 1, end);
    }
    if (range.first < 0 || range.last < range.first || (!unknownTotal && range.total <= range.last))
    {
        return kInvalid;
    }
    return range;
}

int Transfer::HandleResponse()
{
    const int code = static_cast<int>(m_statusCode);
    m_callback->OnStatusCode(code);
    if (code < 200 || code > 299)
    {
        return MapRefusedResponse(code);
    }
    m_callback->OnResponseStarted();
    for (const ResponseHeader& header : m_responseHeaders)
    {
        const char* begin = header.value.data();
        const char* end = begin + header.value.size();
        switch (header.kind)
        {
        case HEADER_LAST_MODIFIED:
            m_callback->OnLastModified(header.value.c_str());
            break;
        case HEADER_CONTENT_LENGTH:
            m_callback->OnContentLength(ParseContentLength(begin, end));
            break;
        case HEADER_CONTENT_RANGE:
        {
            const ContentRange range = ParseContentRange(begin, end);
            m_callback->OnContentRange(range.first, range.last, range.total);
            break;
        }
        }
    }
    return -1;
}

DownloadStatus Transfer::Decide(CURLcode result, bool timedOut)
{
    const bool synchronous = m_request.synchronous;
    if (m_request.refused)
    {
        return DOWNLOAD_BAD_REQUEST;
    }
    if (m_request.unsupportedScheme)
    {
        return MapTransferResult(CURLE_UNSUPPORTED_PROTOCOL, synchronous);
    }
    if (m_localFailure)
    {
        return DOWNLOAD_FAILED;
    }
    if (m_decided >= 0)
    {
        return static_cast<DownloadStatus>(m_decided);
    }
    if (m_notHttp)
    {
        m_callback->OnStatusCode(-1);
        return DOWNLOAD_FAILED;
    }
    if (timedOut)
    {
        return DOWNLOAD_TIMED_OUT;
    }
    if (m_requestSent && !m_haveResponse && (result == CURLE_UNSUPPORTED_PROTOCOL || result == CURLE_WEIRD_SERVER_REPLY))
    {
        // libcurl could not read the reply as HTTP (a status code outside 100-999, a
        // malformed head).
        m_callback->OnStatusCode(-1);
        return DOWNLOAD_FAILED;
    }
    const bool transferred = result == CURLE_OK || (m_stoppedEarly && result == CURLE_WRITE_ERROR);
    if (!transferred)
    {
        return MapTransferResult(result, synchronous);
    }
    if (!m_haveResponse)
    {
        m_callback->OnStatusCode(-1);
        return DOWNLOAD_FAILED;
    }
    if (!synchronous)
    {
        return DOWNLOAD_SUCCESS;
    }
    const int refused = HandleResponse();
    if (refused >= 0)
    {
        return static_cast<DownloadStatus>(refused);
    }
    const bool accepted = m_callback->OnData(m_body.data(), static_cast<unsigned>(m_body.size()));
    return accepted ? DOWNLOAD_SUCCESS : DOWNLOAD_DATA_REFUSED;
}

void Transfer::NoteProxyAnswer(CURLcode result)
{
    if (m_proxy.address.empty() || MustNotSend())
    {
        return;
    }
    long tunnel = 0;
    if (curl_easy_getinfo(m_easy, CURLINFO_HTTP_CONNECTCODE, &tunnel) != CURLE_OK)
    {
        tunnel = 0;
    }
    // Through a proxy the only peer libcurl connects to is the proxy: a connection that
    // failed is the proxy's, never the server's.
    const bool unreached = result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_PROXY ||
                           (result == CURLE_OPERATION_TIMEDOUT && tunnel == 0 && !m_requestSent && !m_haveResponse);
    char line[512];
    if (tunnel != 0 && (tunnel < 200 || tunnel > 299))
    {
        std::snprintf(line, sizeof line, "The proxy %s refused the tunnel to %s: %ld", m_proxy.address.c_str(),
                      m_hostKey.c_str(), tunnel);
    }
    else if (unreached)
    {
        std::snprintf(line, sizeof line, "The proxy %s could not be reached for %s: %s", m_proxy.address.c_str(),
                      m_hostKey.c_str(), curl_easy_strerror(result));
    }
    else if (m_haveResponse && (m_statusCode == 403 || m_statusCode == 407))
    {
        std::snprintf(line, sizeof line, "The proxy %s answered the request for %s with %ld%s",
                      m_proxy.address.c_str(), m_hostKey.c_str(), m_statusCode,
                      m_statusCode == 407 ? " (it asks for credentials)" : "");
    }
    else
    {
        return;
    }
    try
    {
        NoteProxyFailure(line);
    }
    catch (const std::bad_alloc&)
    {
    }
}

void Transfer::Complete(CURLcode result, bool timedOut)
{
    if (m_completed)
    {
        return;
    }
    NoteProxyAnswer(result);
    const DownloadStatus status = Decide(result, timedOut);
    m_completed = true;
    if (m_statusOut != nullptr)
    {
        *m_statusOut = status;
    }
    if (m_tooSlow && status == DOWNLOAD_TIMED_OUT)
    {
        m_callback->OnTooSlow();
    }
    // The last touch of the callback: it may release itself here.
    m_callback->OnComplete(status);
}
} // namespace Halvorne::URL::Detail
