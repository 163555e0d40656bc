/*
 * Turns the JSON text of a script into a path and a list of replies, or into an error message.
 * ParseScript bounds the nesting, parses the text, checks the path, and then gives each reply
 * object to a ReplyReader. The reader takes the members in whatever order they come and checks the
 * combinations once it has seen them all. The first problem ends the work: its message goes into
 * the caller's error string, and false is passed up through each level.
 */
#include "tools/httppeer/ScriptParser.h"

#include "tools/httppeer/AsciiCase.h"
#include "tools/httppeer/Base64.h"
#include "tools/httppeer/RapidJson.h"

#include <algorithm>
#include <cstdint>
#include <set>

namespace HttpPeer
{
namespace
{
using Json = rapidjson::Value;

// Ten minutes. The limit also fits 32 bits, which the cast in ReadMs relies on.
constexpr std::uint32_t kMaxDelayMs = 600'000;
// A script nests a few levels (script, replies, reply, headers, values); far deeper
// nesting is refused before it is parsed.
constexpr std::size_t kMaxDepth = 64;
// Iterative: the parse keeps no frame per nesting level.
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag;

// The deepest nesting of arrays and objects in the text, outside strings; stops
// counting once it passes limit.
std::size_t NestingDepth(std::string_view json, std::size_t limit)
{
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < json.size() && deepest <= limit; ++i)
    {
        const char c = json[i];
        if (inString)
        {
            if (c == '\\')
            {
                // Without this skip, the quote in \" would seem to end the string and the brackets
                // after it would be counted.
                ++i; // the escaped character
            }
            else if (c == '"')
            {
                inString = false;
            }
        }
        else if (c == '"')
        {
            inString = true;
        }
        else if (c == '[' || c == '{')
        {
            deepest = std::max(deepest, ++depth);
        }
        else if ((c == ']' || c == '}') && depth > 0)
        {
            --depth;
        }
    }
    return deepest;
}

std::string_view Text(const Json& value)
{
    return {value.GetString(), value.GetStringLength()};
}

bool IsTokenChar(char c)
{
    // RFC 9110 tchar.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Reads one reply object at a time. Each check reports through Fail, which stores the message and
// returns false, so conditions can be written as "test || Fail(...)". It holds a reference to the
// caller's error string, which must outlive the reader.
class ReplyReader
{
public:
    explicit ReplyReader(std::string& error) : m_error(error) {}

    // Reads the reply members of object, skipping those named in skip.
    bool Read(const Json& object, const std::set<std::string_view>& skip, Reply& reply)
    {
        // These record what the object held, because the members may come in any order: rules that
        // involve two of them can be judged only after the loop. When Read fails, reply may be
        // partly filled and has to be dropped, as ParseScript does.
        bool statusGiven = false;
        std::string redirect;
        bool redirectGiven = false;
        int bodies = 0;
        for (auto member = object.MemberBegin(); member != object.MemberEnd(); ++member)
        {
            const std::string_view name = Text(member->name);
            const Json& value = member->value;
            // Skipped names would otherwise end up in the last branch as unknown members.
            if (skip.count(name))
            {
                continue;
            }
            bool ok = true;
            if (name == "status")
            {
                ok = ReadStatus(value, reply.status);
                statusGiven = true;
            }
            else if (name == "headers")
            {
                ok = ReadHeaders(value, reply.headers);
            }
            else if (name == "body")
            {
                ok = ExpectString(name, value);
                if (ok)
                {
                    reply.body = BODY_BYTES;
                    reply.bytes.assign(value.GetString(), value.GetStringLength());
                }
                // Counts each occurrence, so a repeated body member is refused after the loop just
                // like two different ones.
                ++bodies;
            }
            else if (name == "bodyBase64")
            {
                ok = ExpectString(name, value);
                if (ok)
                {
                    std::optional<std::string> bytes = DecodeBase64(Text(value));
                    ok = bytes.has_value() || Fail("bodyBase64 is not valid base64");
                    if (ok)
                    {
                        reply.body = BODY_BYTES;
                        reply.bytes = std::move(*bytes);
                    }
                }
                ++bodies;
            }
            else if (name == "generate")
            {
                ok = ReadCount(name, value, UINT64_MAX, reply.generatedSize);
                reply.body = BODY_GENERATED;
                ++bodies;
            }
            else if (name == "resource")
            {
                bool resource = false;
                ok = ReadBool(name, value, resource);
                // "resource": false counts as not given, so it may stand beside another kind of
                // body.
                if (resource)
                {
                    reply.body = BODY_RESOURCE;
                    ++bodies;
                }
            }
            else if (name == "ranges")
            {
                ok = ReadBool(name, value, reply.ranges);
            }
            else if (name == "ignoreRange")
            {
                ok = ReadBool(name, value, reply.ignoreRange);
            }
            else if (name == "chunked")
            {
                ok = ReadBool(name, value, reply.chunked);
            }
            else if (name == "delayMs")
            {
                ok = ReadMs(name, value, reply.delayMs);
            }
            else if (name == "stallMs")
            {
                ok = ReadMs(name, value, reply.stallMs);
                // stallMs alone stalls at offset 0. A stallAfter read earlier is kept and one read
                // later overwrites the 0, so {"stallMs":500,"stallAfter":10} gives 10 in either
                // order.
                if (ok && !reply.stallAfter)
                {
                    reply.stallAfter = 0;
                }
            }
            else if (name == "stallAfter")
            {
                std::uint64_t at = 0;
                ok = ReadCount(name, value, UINT64_MAX, at);
                reply.stallAfter = at;
            }
            else if (name == "rate")
            {
                // Zero is refused here because the drop check below takes a rate of 0 to mean that
                // none was given.
                ok = ReadCount(name, value, UINT64_MAX, reply.rate) && (reply.rate > 0 || Fail("rate must be at least 1"));
            }
            else if (name == "truncateAt")
            {
                std::uint64_t at = 0;
                ok = ReadCount(name, value, UINT64_MAX, at);
                reply.truncateAt = at;
            }
            else if (name == "drop" || name == "reset")
            {
                bool on = false;
                ok = ReadBool(name, value, on);
                if (on)
                {
                    // Only a true value counts, so "drop": false may stand beside "reset": true.
                    // With both true, the second one read finds reply.drop already set and fails.
                    ok = ok && (reply.drop == DROP_NONE || Fail("drop and reset exclude each other"));
                    reply.drop = name == "drop" ? DROP_CLOSE : DROP_RESET;
                }
            }
            else if (name == "redirect")
            {
                // The text becomes a header value, so it has to meet the same rule as the values
                // under headers. The Location header is added after the loop, once it is known
                // whether a status was given.
                ok = ExpectString(name, value) && ValidHeaderValue("redirect", Text(value));
                if (ok)
                {
                    redirect.assign(Text(value));
                    redirectGiven = true;
                }
            }
            else if (name == "times")
            {
                // An explicit 0 is refused because ScriptTable takes 0 as serving without end.
                ok = ReadCount(name, value, UINT64_MAX, reply.times) &&
                     (reply.times > 0 || Fail("times must be at least 1"));
            }
            else
            {
                ok = Fail("unknown member \"" + std::string(name) + "\"");
            }
            if (!ok)
            {
                return false;
            }
        }
        if (bodies > 1)
        {
            return Fail("give at most one of body, bodyBase64, generate and resource");
        }
        // Looks at the final body kind, so ignoreRange passes only when "resource": true was read
        // as well.
        if (reply.ignoreRange && reply.body != BODY_RESOURCE)
        {
            return Fail("ignoreRange applies to a resource reply only");
        }
        if (reply.stallAfter && reply.stallMs == 0)
        {
            return Fail("stallAfter needs stallMs");
        }
        // Everything that would shape a response is refused here. What remains is delayMs, which
        // Serve applies before it drops the connection, and times, which ScriptTable counts.
        if (reply.drop != DROP_NONE &&
            (bodies || statusGiven || redirectGiven || !reply.headers.empty() || reply.stallAfter ||
             reply.truncateAt || reply.rate || reply.ranges || reply.chunked))
        {
            return Fail("a dropped connection sends nothing: drop and reset take only delayMs and times");
        }
        if (redirectGiven)
        {
            // A redirect without a status becomes 302. A given status has to lie in 300 to 399, so
            // 307 is kept and 200 is an error.
            if (!statusGiven)
            {
                reply.status = 302;
            }
            else if (reply.status < 300 || reply.status > 399)
            {
                return Fail("a redirect needs a 3xx status");
            }
            reply.headers.emplace_back("Location", std::move(redirect));
        }
        return true;
    }

private:
    // Always returns false, so a caller can store the message and fail in one expression.
    bool Fail(std::string message)
    {
        m_error = std::move(message);
        return false;
    }

    bool ExpectString(std::string_view name, const Json& value)
    {
        return value.IsString() || Fail(std::string(name) + " must be a string");
    }

    // Takes only the JSON literals; 1 or "true" is an error. On failure out keeps its value.
    bool ReadBool(std::string_view name, const Json& value, bool& out)
    {
        if (!value.IsBool())
        {
            return Fail(std::string(name) + " must be true or false");
        }
        out = value.GetBool();
        return true;
    }

    // Negative numbers, fractions and quoted numbers all fail IsUint64, and a number written as
    // 5.0 fails too because RapidJSON stores it as a double. On failure out is not touched.
    bool ReadCount(std::string_view name, const Json& value, std::uint64_t max, std::uint64_t& out)
    {
        if (!value.IsUint64() || value.GetUint64() > max)
        {
            return Fail(std::string(name) + " must be a whole number from 0 to " + std::to_string(max));
        }
        out = value.GetUint64();
        return true;
    }

    bool ReadMs(std::string_view name, const Json& value, std::uint32_t& out)
    {
        // Read at 64 bits and checked against kMaxDelayMs first; narrowing before the check would
        // let 4294967297 pass as 1.
        std::uint64_t ms = 0;
        if (!ReadCount(name, value, kMaxDelayMs, ms))
        {
            return false;
        }
        out = static_cast<std::uint32_t>(ms);
        return true;
    }

    bool ReadStatus(const Json& value, int& out)
    {
        if (!value.IsInt() || value.GetInt() < 100 || value.GetInt() > 599)
        {
            return Fail("status must be a number from 100 to 599");
        }
        out = value.GetInt();
        return true;
    }

    // CR or LF would end the header line early and turn the rest of the value into further header
    // lines. The what argument only names the culprit in the message.
    bool ValidHeaderValue(std::string_view what, std::string_view value)
    {
        for (char c : value)
        {
            if (c == '\r' || c == '\n' || c == '\0')
            {
                return Fail(std::string(what) + " holds CR, LF or NUL");
            }
        }
        return true;
    }

    // Appends one name and value pair. Callers repeat it for lists, so the same name may occur
    // several times in out.
    bool AddHeader(std::string_view name, const Json& value,
                   std::vector<std::pair<std::string, std::string>>& out)
    {
        if (!value.IsString())
        {
            return Fail("the value of header " + std::string(name) +
                        " must be a string or a list of strings");
        }
        if (!ValidHeaderValue("header " + std::string(name), Text(value)))
        {
            return false;
        }
        out.emplace_back(std::string(name), std::string(Text(value)));
        return true;
    }

    // Adds the pairs in the order of the JSON. Names are checked before any of their values is
    // added, and the first bad name or value ends the reading.
    bool ReadHeaders(const Json& value, std::vector<std::pair<std::string, std::string>>& out)
    {
        if (!value.IsObject())
        {
            return Fail("headers must be an object of name: value");
        }
        for (auto member = value.MemberBegin(); member != value.MemberEnd(); ++member)
        {
            const std::string_view name = Text(member->name);
            if (name.empty() || !std::all_of(name.begin(), name.end(), IsTokenChar))
            {
                return Fail("\"" + std::string(name) + "\" is not a header name");
            }
            // The peer frames every body itself; a lie about the length is truncateAt.
            if (EqualsIgnoringAsciiCase(name, "Content-Length") ||
                EqualsIgnoringAsciiCase(name, "Transfer-Encoding"))
            {
                return Fail(std::string(name) + " is set by the peer: use truncateAt or chunked");
            }
            // A list gives one header line per item: {"Set-Cookie":["a=1","b=2"]} adds two pairs
            // with the same name. An empty list adds none.
            if (member->value.IsArray())
            {
                for (const Json& item : member->value.GetArray())
                {
                    if (!AddHeader(name, item, out))
                    {
                        return false;
                    }
                }
            }
            else if (!AddHeader(name, member->value, out))
            {
                return false;
            }
        }
        return true;
    }

    std::string& m_error;
};

// Checks the path in the form in which ScriptTable compares it with request targets, so it may
// hold a query but no raw blank.
bool ValidPath(std::string_view path, std::string& error)
{
    if (path.empty() || path[0] != '/')
    {
        error = "path must start with /";
        return false;
    }
    // The second test covers the prefix without its final slash: /_peer is refused like /_peer/x,
    // while /_peers is allowed. IsControl in the server draws the same line, and the two must
    // agree, or a script could be accepted that no request ever reaches.
    if (path.starts_with(kControlPrefix) || path == kControlPrefix.substr(0, kControlPrefix.size() - 1))
    {
        error = "paths under " + std::string(kControlPrefix) + " belong to the control interface";
        return false;
    }
    for (char c : path)
    {
        // The cast matters where char is signed: bytes from 0x80 up would be negative, compare
        // below the blank and be refused.
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F)
        {
            error = "path holds a blank or control character";
            return false;
        }
    }
    return true;
}
} // namespace

// On success script holds the path and at least one reply. On failure error says why, and script
// may already have a new path or some of the replies, so it must not be used.
bool ParseScript(std::string_view json, Script& script, std::string& error)
{
    // Runs before the parser, so overly nested text is turned down without building a document.
    if (NestingDepth(json, kMaxDepth) > kMaxDepth)
    {
        error = "arrays and objects are nested deeper than " + std::to_string(kMaxDepth) + " levels";
        return false;
    }
    rapidjson::Document document;
    document.Parse<kParseFlags>(json.data(), json.size());
    if (document.HasParseError())
    {
        error = std::string("not JSON: ") + rapidjson::GetParseError_En(document.GetParseError()) +
                " at offset " + std::to_string(document.GetErrorOffset());
        return false;
    }
    if (!document.IsObject())
    {
        error = "a script is a JSON object";
        return false;
    }
    // HasMember has to come first, since looking up an absent member with [] is an assertion
    // failure in RapidJSON.
    if (!document.HasMember("path") || !document["path"].IsString())
    {
        error = "a script needs a path (a string)";
        return false;
    }
    script.path.assign(Text(document["path"]));
    if (!ValidPath(script.path, error))
    {
        return false;
    }
    // The caller's script may be a used one; its old replies must not mix with the new ones.
    script.replies.clear();
    ReplyReader reader(error);
    if (!document.HasMember("replies"))
    {
        // The object itself is the one reply.
        auto reply = std::make_shared<Reply>();
        // The path shares the object with the reply members here, so the reader is told to pass
        // over it.
        if (!reader.Read(document, {"path"}, *reply))
        {
            return false;
        }
        script.replies.push_back(std::move(reply));
        return true;
    }
    // Both members are known to be present, so a count other than 2 means an extra or repeated
    // one.
    if (document.MemberCount() != 2)
    {
        error = "with replies, a script holds only path and replies";
        return false;
    }
    const Json& replies = document["replies"];
    if (!replies.IsArray() || replies.Empty())
    {
        error = "replies must be a list of at least one reply";
        return false;
    }
    const rapidjson::SizeType count = replies.Size();
    for (rapidjson::SizeType i = 0; i < count; ++i)
    {
        const Json& item = replies[i];
        if (!item.IsObject())
        {
            error = "each reply is a JSON object";
            return false;
        }
        auto reply = std::make_shared<Reply>();
        // Unless it says otherwise, each reply serves once and the last serves for ever.
        reply->times = i + 1 == count ? 0 : 1;
        // Nothing is skipped in this form, so a path inside a listed reply is an unknown member. A
        // times member in the item replaces the value set above.
        if (!reader.Read(item, {}, *reply))
        {
            // Puts the position in front of the reader's message, counted from 1: a fault in the
            // second item starts with "reply 2: ".
            error = "reply " + std::to_string(i + 1) + ": " + error;
            return false;
        }
        script.replies.push_back(std::move(reply));
    }
    return true;
}
} // namespace HttpPeer
