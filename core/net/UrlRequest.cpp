// Building a request from its callback, on the calling thread.
#include "core/net/UrlRequest.h"

#include "core/text/String.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace Halvorne::URL::Detail
{
namespace
{
bool IsControl(unsigned char c)
{
    // Works on unsigned bytes: 0x80 and up compare as 128 to 255, where a signed char would be
    // negative and count as a control character.
    return c < 0x20 || c == 0x7F;
}

// RFC 9110 token characters: what a method or a header name may hold.
bool IsTokenText(const char* text)
{
    if (text == nullptr || *text == '\0')
    {
        return false;
    }
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; ++p)
    {
        const unsigned char c = *p;
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // strchr would also find the terminating NUL, but the loop ends before c can be 0.
        if (!alnum && std::strchr("!#$%&'*+-.^_`|~", c) == nullptr)
        {
            return false;
        }
    }
    return true;
}

// A value that cannot end its header line early, nor be cut short where a NUL stands
// (libcurl takes header lines as C strings).
bool IsSafeHeaderValue(const std::string& value)
{
    // The length is given because the set itself holds a NUL, at which a plain C string would end.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

bool StartsWithNoCase(const char* text, const char* prefix)
{
    return String::EqualPrefixNoCase(text, prefix, String::Length(prefix));
}

// Every byte a URL may not hold (non-ASCII, blanks, control characters and the
// printable ones below) is percent-escaped, so the text goes out as one request target
// whatever it holds. '%' stays: callers may pass URLs that are escaped already.
void EscapeUrl(const char* url, std::string& out)
{
    static const char kHex[] = "0123456789ABCDEF";
    out.clear();
    // A lower bound only: each escaped byte takes three characters, and the string grows for
    // those.
    out.reserve(std::strlen(url));
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(url); *p != '\0'; ++p)
    {
        const unsigned char c = *p;
        if (c >= 0x80 || IsControl(c) || c == ' ' || std::strchr("\"<>\\^`{|}", c) != nullptr)
        {
            out.push_back('%');
            // High four bits first: a blank (0x20) becomes "%20", the byte 0xC3 "%C3".
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
        else
        {
            out.push_back(static_cast<char>(c));
        }
    }
}

// Later settings replace earlier ones of the same name, as the platform's request did.
void SetHeader(PreparedRequest& request, const char* name, std::string value, bool hostOnly = false)
{
    for (RequestHeader& header : request.headers)
    {
        if (String::EqualNoCase(header.name.c_str(), name))
        {
            header.name = name;
            header.value = std::move(value);
            // The flag goes with the latest setting: a User-Agent from GetHeaders replaces the one
            // from GetUserAgent and becomes host-only as well.
            header.hostOnly = hostOnly;
            return;
        }
    }
    request.headers.push_back({name, std::move(value), hostOnly});
}
} // namespace

const RequestHeader* FindHeader(const PreparedRequest& request, const char* name)
{
    for (const RequestHeader& header : request.headers)
    {
        if (String::EqualNoCase(header.name.c_str(), name))
        {
            // Points into the request's vector, so it holds only until the headers are next
            // changed.
            return &header;
        }
    }
    return nullptr;
}

// False can leave out half filled, so it must not be used then. A text that cannot be sent does
// not return false: it sets refused and the build goes on, which lets the transfer complete with a
// status.
bool BuildRequest(const char* url, DownloadCallback* callback, PreparedRequest& out)
{
    if (url == nullptr || callback == nullptr)
    {
        return false;
    }
    // Rebuilt in place: a reused request keeps the room of its texts.
    out.method.clear();
    out.methodKind = REQUEST_METHOD_GET;
    out.hasBody = false;
    out.body.clear();
    out.headers.clear();
    out.handleCookies = true;
    out.followRedirects = true;
    out.timeoutMs = 0;
    out.lowSpeed = {};
    out.synchronous = false;
    out.maxBodyBytes = 0;
    out.refused = false;
    out.unsupportedScheme = false;
    EscapeUrl(url, out.url);
    // Tested on the text as passed in. Another scheme only sets the flag, and the rest of the
    // request is still built.
    out.unsupportedScheme = !StartsWithNoCase(url, "http://") && !StartsWithNoCase(url, "https://");

    const unsigned timeoutMs = callback->GetTimeoutMs();
    out.timeoutMs = timeoutMs == 0 ? kDefaultTimeoutMs : timeoutMs;
    out.lowSpeed = callback->GetLowSpeedLimit();

    const char* method = callback->GetMethod();
    out.method.assign(method != nullptr ? method : "GET");
    // An empty method is refused too; only a null one falls back to GET.
    if (!IsTokenText(out.method.c_str()))
    {
        out.refused = true;
    }
    // Methods are compared with case: "post" becomes a custom method and its post data is ignored.
    const bool bodyMethod = out.method == "POST" || out.method == "PUT";
    if (out.method == "GET")
    {
        out.methodKind = REQUEST_METHOD_GET;
    }
    else if (out.method == "HEAD")
    {
        out.methodKind = REQUEST_METHOD_HEAD;
    }
    else
    {
        // PUT shares the POST kind, and the transfer then sets the method text over it. Without
        // post data the body stays empty.
        out.methodKind = bodyMethod ? REQUEST_METHOD_POST : REQUEST_METHOD_CUSTOM;
    }

    const char* postData = callback->GetPostData();
    if (postData != nullptr && bodyMethod)
    {
        out.hasBody = true;
        out.body.assign(postData);
        // The line end counts towards the body's size: "a=1" goes out as 5 bytes.
        out.body.append("\r\n");
        const char* contentType = callback->GetContentType();
        SetHeader(out, "Content-type", contentType != nullptr ? contentType : "text/html");
    }

    if (const char* ifModifiedSince = callback->GetIfModifiedSince())
    {
        SetHeader(out, "If-Modified-Since", ifModifiedSince);
    }

    const ByteRange range = callback->GetRange();
    // Both ends at -1 mean no range was asked for.
    if (range.first != -1 || range.last != -1)
    {
        // Both ends are inclusive, so 0 to 0 is a valid single byte. An open end is not accepted:
        // 500 with -1 fails, as -1 is below 500.
        if (range.first < 0 || range.last < range.first)
        {
            return false;
        }
        // Room enough: "bytes=", two numbers of up to 19 digits, the dash and the NUL take 46
        // characters.
        char text[64];
        std::snprintf(text, sizeof text, "bytes=%" PRId64 "-%" PRId64, range.first, range.last);
        SetHeader(out, "Range", text);
    }

    const Cookie cookie = callback->GetCookie();
    // Both parts must be there, but an empty value is allowed and gives "name=".
    if (cookie.name != nullptr && cookie.value != nullptr)
    {
        SetHeader(out, "Cookie", std::string(cookie.name) + "=" + cookie.value);
    }

    out.handleCookies = !callback->DisableCookieHandling();
    out.followRedirects = callback->FollowRedirects();

    if (const char* userAgent = callback->GetUserAgent())
    {
        SetHeader(out, "User-Agent", userAgent);
    }

    const char* authorization = callback->GetAuthorization();
    // An empty authorization adds no header, whereas an empty User-Agent above is still set.
    if (authorization != nullptr && *authorization != '\0')
    {
        SetHeader(out, "Authorization", authorization);
    }

    // Taken after the settings above, so a header given here wins over one of the same name.
    // Content-Type replaces the "Content-type" set with the body, as names match without case.
    if (const std::map<std::string, std::string>* headers = callback->GetHeaders())
    {
        for (const auto& [name, value] : *headers)
        {
            if (!IsTokenText(name.c_str()))
            {
                out.refused = true;
                // The bad name is left out of the list, but the whole request is already marked as
                // refused.
                continue;
            }
            SetHeader(out, name.c_str(), value, true);
        }
    }
    // Checked once all headers are in place, so values from every getter are covered, and one that
    // was replaced no longer counts.
    for (const RequestHeader& header : out.headers)
    {
        if (!IsSafeHeaderValue(header.value))
        {
            out.refused = true;
        }
    }

    out.synchronous = callback->IsSynchronous();
    out.maxBodyBytes = callback->GetMaxBodyBytes();
    return true;
}
} // namespace Halvorne::URL::Detail
