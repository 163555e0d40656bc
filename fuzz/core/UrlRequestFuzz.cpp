// Building a URL request from what its callback answers: the escaped URL is compared
// with an independent escaper, the method, body, headers (one per name, later ones
// replacing earlier ones without regard to case) and the refusal of text that cannot
// be sent safely with the documented rules in plain code. Nothing is sent.
#include "core/net/UrlRequest.h"
#include "fuzz/FuzzInput.h"

#include <cctype>
#include <cinttypes>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace Halvorne;

namespace
{
// Null for an empty field when asked: a callback answering null.
struct Answers
{
    std::string url;
    // An unset optional reaches the request builder as a null pointer, except for the method and
    // user agent, where the callback falls back to a default. A set but empty one is an empty
    // string, which is a different answer.
    std::optional<std::string> method;
    std::optional<std::string> postData;
    std::optional<std::string> contentType;
    std::optional<std::string> ifModifiedSince;
    std::optional<std::string> userAgent;
    std::optional<std::string> authorization;
    std::optional<std::string> cookieName;
    std::optional<std::string> cookieValue;
    // Names here differ by case, so "Accept" and "ACCEPT" can both be present and meet only when
    // the request's headers are merged.
    std::map<std::string, std::string> headers;
    bool hasHeaders = false;
    // Both ends at -1 mean that no range is asked for.
    URL::ByteRange range{-1, -1};
    bool wantsContent = true;
    bool disableCookies = false;
    bool synchronous = false;
    unsigned timeoutMs = 0;
};

// The pointer belongs to the optional's string and holds only while that string is left unchanged.
const char* Text(const std::optional<std::string>& value)
{
    return value ? value->c_str() : nullptr;
}

// Answers by reference, so the Answers object must outlive the callback. The pointers it returns
// point into that object, apart from the defaults.
class Callback : public URL::DownloadCallback
{
public:
    explicit Callback(Answers& answers) : m_answers(answers) {}

    const char* GetIfModifiedSince() override { return Text(m_answers.ifModifiedSince); }
    bool WantsContent() override { return m_answers.wantsContent; }
    void OnStatusCode(int) override {}
    unsigned GetTimeoutMs() override { return m_answers.timeoutMs; }
    URL::ByteRange GetRange() override { return m_answers.range; }
    const char* GetAuthorization() override { return Text(m_answers.authorization); }
    std::map<std::string, std::string>* GetHeaders() override
    {
        // A null map and an empty map are separate cases: the second arises when headers are
        // switched on but none are read.
        return m_answers.hasHeaders ? &m_answers.headers : nullptr;
    }
    bool IsSynchronous() override { return m_answers.synchronous; }
    void WaitForCompletion() override {}
    const char* GetPostData() override { return Text(m_answers.postData); }
    const char* GetContentType() override { return Text(m_answers.contentType); }
    const char* GetMethod() override
    {
        return m_answers.method ? m_answers.method->c_str() : DownloadCallback::GetMethod();
    }
    const char* GetUserAgent() override
    {
        return m_answers.userAgent ? m_answers.userAgent->c_str() : URL::kDefaultUserAgent;
    }
    URL::Cookie GetCookie() override { return {Text(m_answers.cookieName), Text(m_answers.cookieValue)}; }
    bool DisableCookieHandling() override { return m_answers.disableCookies; }
    bool OnData(const void*, unsigned) override { return true; }
    void OnComplete(URL::DownloadStatus) override {}

private:
    Answers& m_answers;
};

std::optional<std::string> MaybeField(Fuzz::Input& input, bool present)
{
    // The field is read even when it is not wanted, so switching one answer off does not shift the
    // bytes that the later fields come from.
    std::string field = input.Field();
    return present ? std::optional<std::string>(std::move(field)) : std::nullopt;
}

bool IsToken(const std::string& text)
{
    if (text.empty())
    {
        return false;
    }
    for (const char c : text)
    {
        // The cast keeps bytes from 0x80 up in the range isalnum accepts; a negative char would be
        // undefined behaviour.
        if (!std::isalnum(static_cast<unsigned char>(c)) && std::strchr("!#$%&'*+-.^_`|~", c) == nullptr)
        {
            return false;
        }
    }
    return true;
}

bool SameNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
    {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
        {
            return false;
        }
    }
    return true;
}

void Set(std::vector<URL::Detail::RequestHeader>& headers, const std::string& name, const std::string& value)
{
    for (URL::Detail::RequestHeader& header : headers)
    {
        if (SameNoCase(header.name, name))
        {
            // Name and value are both replaced but the position stays: "Range" followed by "range"
            // leaves one header in the first one's place, spelled "range". The final comparison
            // depends on this order.
            header = {name, value};
            return;
        }
    }
    headers.push_back({name, value});
}

// Everything but printable ASCII that a URL may hold goes out as %XX.
std::string Escaped(const std::string& url)
{
    std::string out;
    // Read as unsigned, so byte 0xE9 becomes %E9 instead of a sign-extended number that would not
    // fit the escape.
    for (const unsigned char c : url)
    {
        // The percent sign counts as plain, so escapes already in the URL are kept: "a%20b c"
        // becomes "a%20b%20c". The range test comes first because strchr would find a NUL at the
        // end of its set.
        const bool plain = c > 0x20 && c < 0x7F && std::strchr("\"<>\\^`{|}", c) == nullptr;
        if (plain)
        {
            out += static_cast<char>(c);
        }
        else
        {
            // Room for the percent sign, two digits and the terminator.
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            out += escape;
        }
    }
    return out;
}

bool StartsNoCase(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() && SameNoCase(text.substr(0, prefix.size()), prefix);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::Input input(data, size);
    // Each bit tested below switches one answer or option, and they are all drawn before the
    // fields so that the layout of the input stays stable.
    const u32 present = input.U32();
    Answers answers;
    answers.wantsContent = (present & 1) != 0;
    answers.disableCookies = (present & 2) != 0;
    answers.synchronous = (present & 4) != 0;
    answers.hasHeaders = (present & 8) != 0;
    answers.timeoutMs = (present & 16) != 0 ? input.U32() : 0;
    if ((present & 32) != 0)
    {
        const u32 range = input.Byte();
        // The shift of 0 to 63 keeps the sign while shrinking the value, so small offsets turn up
        // as well as huge ones; a shift of 63 leaves only 0 or -1.
        answers.range.first = static_cast<i64>(input.U64()) >> (range & 63);
        // With bit 64 the end lies near the start, from 2147483647 below it to 2147483648 above,
        // so valid and reversed ranges both come up often. The sum is done unsigned because a
        // signed one could overflow.
        answers.range.last = (range & 64) != 0 ? static_cast<i64>(static_cast<u64>(answers.range.first) + input.U32() - 0x7FFFFFFFu)
                                               : static_cast<i64>(input.U64());
    }
    answers.url = input.Field();
    answers.method = MaybeField(input, (present & 64) != 0);
    answers.postData = MaybeField(input, (present & 128) != 0);
    answers.contentType = MaybeField(input, (present & 256) != 0);
    answers.ifModifiedSince = MaybeField(input, (present & 512) != 0);
    answers.userAgent = MaybeField(input, (present & 1024) != 0);
    answers.authorization = MaybeField(input, (present & 2048) != 0);
    answers.cookieName = MaybeField(input, (present & 4096) != 0);
    answers.cookieValue = MaybeField(input, (present & 8192) != 0);
    // Headers take whatever input is left, so they have to be read last. A name repeated with the
    // same spelling keeps its last value.
    while (answers.hasHeaders && !input.Empty())
    {
        std::string name = input.Field();
        answers.headers[name] = input.Field();
    }

    Callback callback(answers);
    URL::Detail::PreparedRequest request;
    const bool built = URL::Detail::BuildRequest(answers.url.c_str(), &callback, request);
    URL::Detail::PreparedRequest unused;
    // A null URL must fail whatever the callback answers. It gets its own request object so that
    // the one checked below is not touched.
    FUZZ_CHECK(!URL::Detail::BuildRequest(nullptr, &callback, unused));
    const URL::ByteRange range = answers.range;
    // One end other than -1 is enough to ask for a range, so -1 to 5 is asked for but invalid and
    // the build must fail. 5 to 5 is valid.
    const bool rangeAsked = range.first != -1 || range.last != -1;
    const bool rangeValid = !rangeAsked || (range.first >= 0 && range.last >= range.first);
    FUZZ_CHECK(built == rangeValid);
    if (!built)
    {
        return 0;
    }
    FUZZ_CHECK(request.url == Escaped(answers.url));
    // Another scheme is only flagged: the build still succeeds and the remaining checks apply.
    FUZZ_CHECK(request.unsupportedScheme ==
               (!StartsNoCase(answers.url, "http://") && !StartsNoCase(answers.url, "https://")));
    FUZZ_CHECK(request.timeoutMs == (answers.timeoutMs == 0 ? URL::Detail::kDefaultTimeoutMs : answers.timeoutMs));
    FUZZ_CHECK(request.synchronous == answers.synchronous);
    FUZZ_CHECK(request.handleCookies == !answers.disableCookies);

    // The method: the callback's, else POST with a body, GET when the content is wanted, HEAD.
    const std::string method =
        answers.method ? *answers.method : answers.postData ? "POST" : answers.wantsContent ? "GET" : "HEAD";
    FUZZ_CHECK(request.method == method);
    // The comparison is case-sensitive, so "post" counts as a custom method and carries no body.
    const bool bodyMethod = method == "POST" || method == "PUT";
    // PUT shares the POST kind, while the request's method text still says PUT.
    const URL::Detail::RequestMethodKind kind = method == "GET"    ? URL::Detail::REQUEST_METHOD_GET
                                                : method == "HEAD" ? URL::Detail::REQUEST_METHOD_HEAD
                                                : bodyMethod       ? URL::Detail::REQUEST_METHOD_POST
                                                                   : URL::Detail::REQUEST_METHOD_CUSTOM;
    FUZZ_CHECK(request.methodKind == kind);
    // Post data given along with a method such as GET is dropped, and a POST without data has no
    // body.
    const bool hasBody = bodyMethod && answers.postData.has_value();
    FUZZ_CHECK(request.hasBody == hasBody);
    FUZZ_CHECK(!hasBody || request.body == *answers.postData + "\r\n");

    // Headers in the order they are asked for.
    std::vector<URL::Detail::RequestHeader> headers;
    // Refusal is gathered from three places: the method here, the callback's header names, and
    // line breaks in the final values. An empty method is refused too.
    bool refused = !IsToken(method);
    if (hasBody)
    {
        // The content type matters only with a body; without one the callback's answer is ignored.
        Set(headers, "Content-type", answers.contentType ? *answers.contentType : "text/html");
    }
    if (answers.ifModifiedSince)
    {
        Set(headers, "If-Modified-Since", *answers.ifModifiedSince);
    }
    if (rangeAsked)
    {
        // Both ends are non-negative by now, so the longest text is 6 + 19 + 1 + 19 characters
        // plus the terminator, 46 bytes.
        char text[64];
        std::snprintf(text, sizeof text, "bytes=%" PRId64 "-%" PRId64, range.first, range.last);
        Set(headers, "Range", text);
    }
    // Both halves must be non-null, but either may be empty: an empty name with the value "x"
    // gives "=x".
    if (answers.cookieName && answers.cookieValue)
    {
        Set(headers, "Cookie", *answers.cookieName + "=" + *answers.cookieValue);
    }
    Set(headers, "User-Agent", answers.userAgent ? *answers.userAgent : URL::kDefaultUserAgent);
    // An empty authorization counts as none, unlike an empty user agent, which is still set.
    if (answers.authorization && !answers.authorization->empty())
    {
        Set(headers, "Authorization", *answers.authorization);
    }
    if (answers.hasHeaders)
    {
        // The callback's own headers come last, so "COOKIE" here replaces the cookie set above.
        // They follow the map's sorted order, which decides which of two spellings wins.
        for (const auto& [name, value] : answers.headers)
        {
            if (!IsToken(name))
            {
                // A bad name refuses the request and is left out of the list, but the headers
                // after it are still collected.
                refused = true;
                continue;
            }
            Set(headers, name, value);
        }
    }
    // Checked only after all replacements, so a line break in a value that a later header replaced
    // does not cause a refusal.
    for (const URL::Detail::RequestHeader& header : headers)
    {
        refused = refused || header.value.find_first_of("\r\n") != std::string::npos;
    }
    FUZZ_CHECK(request.refused == refused);
    // A refused request must still carry the full header list, so these checks run either way.
    FUZZ_CHECK(request.headers.size() == headers.size());
    for (std::size_t i = 0; i < headers.size(); ++i)
    {
        FUZZ_CHECK(request.headers[i].name == headers[i].name && request.headers[i].value == headers[i].value);
        const URL::Detail::RequestHeader* found = URL::Detail::FindHeader(request, headers[i].name.c_str());
        // Names are unique without regard to case, so the lookup must return this very element and
        // not merely an equal one.
        FUZZ_CHECK(found == &request.headers[i]);
    }
    return 0;
}
