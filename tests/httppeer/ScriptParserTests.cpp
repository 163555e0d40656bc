/*
 * Turns JSON texts into scripts and checks the fields that result, or the error. Valid texts go
 * through Parse, which reports the parser's message if one is refused; refused texts call
 * ParseScript directly, so that the error can be examined. A script is a path with a list of
 * replies, and a text without "replies" describes a single one. The tests fix the defaults, the
 * combinations that exclude each other and the wording of some errors.
 */
#include "tools/httppeer/ScriptParser.h"

#include <gtest/gtest.h>

#include <string>

using namespace HttpPeer;

namespace
{
// Uses EXPECT because GoogleTest's fatal checks need a function that returns void. After a failure
// the caller still gets the script, in whatever state the parser left it.
Script Parse(const std::string& json)
{
    Script script;
    std::string error;
    EXPECT_TRUE(ParseScript(json, script, error)) << json << ": " << error;
    return script;
}
} // namespace

TEST(ScriptParser, OneObjectIsOneReplyThatServesForEver)
{
    const Script script =
        Parse(R"({"path": "/t/a", "status": 503, "headers": {"Retry-After": "5"}, "body": "busy"})");
    EXPECT_EQ(script.path, "/t/a");
    ASSERT_EQ(script.replies.size(), 1u);
    const Reply& reply = *script.replies[0];
    EXPECT_EQ(reply.status, 503);
    // Zero means no limit, not "never".
    EXPECT_EQ(reply.times, 0u);
    ASSERT_EQ(reply.headers.size(), 1u);
    EXPECT_EQ(reply.headers[0], (std::pair<std::string, std::string>("Retry-After", "5")));
    EXPECT_EQ(reply.body, BODY_BYTES);
    EXPECT_EQ(reply.bytes, "busy");
}

TEST(ScriptParser, RepliesServeOnceEachAndTheLastForEverUnlessTimesSays)
{
    // Without "times", a reply before the last gets 1 and the last gets 0. A given count wins in
    // any position, as the single reply with 3 shows below.
    const Script script = Parse(R"({"path": "/t/a", "replies": [{"status": 500}, {"drop": true, "times": 2},
                                    {"status": 200}]})");
    ASSERT_EQ(script.replies.size(), 3u);
    EXPECT_EQ(script.replies[0]->times, 1u);
    EXPECT_EQ(script.replies[1]->times, 2u);
    EXPECT_EQ(script.replies[1]->drop, DROP_CLOSE);
    EXPECT_EQ(script.replies[2]->times, 0u);
    EXPECT_EQ(Parse(R"({"path": "/t/a", "replies": [{"times": 3}]})").replies[0]->times, 3u);
}

TEST(ScriptParser, ReadsBodiesAndDeliveryFaults)
{
    const Script binary =
        Parse(R"({"path": "/t/b", "bodyBase64": "AAEC/w==", "chunked": true, "ranges": true})");
    // The length is passed because the data begins with a zero byte, at which a plain C string
    // would end.
    EXPECT_EQ(binary.replies[0]->bytes, std::string("\x00\x01\x02\xff", 4));
    EXPECT_TRUE(binary.replies[0]->chunked);
    EXPECT_TRUE(binary.replies[0]->ranges);

    // These settings are independent of each other and of the kind of body, so one reply can carry
    // them all.
    const Script script = Parse(R"({"path": "/t/b", "generate": 1000, "delayMs": 20, "stallAfter": 100,
                                    "stallMs": 300, "truncateAt": 500})");
    const Reply& faults = *script.replies[0];
    EXPECT_EQ(faults.body, BODY_GENERATED);
    EXPECT_EQ(faults.generatedSize, 1000u);
    EXPECT_EQ(faults.delayMs, 20u);
    EXPECT_EQ(faults.stallAfter, 100u);
    EXPECT_EQ(faults.stallMs, 300u);
    EXPECT_EQ(faults.truncateAt, 500u);

    EXPECT_EQ(Parse(R"({"path": "/t/b", "stallMs": 300})").replies[0]->stallAfter, 0u)
        << "a stall alone comes right after the head";
    EXPECT_EQ(Parse(R"({"path": "/t/b", "resource": true})").replies[0]->body, BODY_RESOURCE);
    // A delay may go with a dropped connection, unlike a status, a body or a rate, which are
    // refused further down.
    EXPECT_EQ(Parse(R"({"path": "/t/b", "reset": true, "delayMs": 5})").replies[0]->drop, DROP_RESET);
    EXPECT_EQ(Parse(R"({"path": "/t/b?x=1", "body": "q"})").path, "/t/b?x=1");
    EXPECT_EQ(Parse(R"({"path": "/t/b", "resource": true, "rate": 1})").replies[0]->rate, 1u);
}

TEST(ScriptParser, RedirectsSetLocationAndA3xxStatus)
{
    // A redirect alone is enough: the status becomes 302 and the target becomes the Location
    // header. A given 3xx status such as 307 is kept.
    const Script script = Parse(R"({"path": "/t/r", "redirect": "/t/elsewhere"})");
    const Reply& found = *script.replies[0];
    EXPECT_EQ(found.status, 302);
    ASSERT_EQ(found.headers.size(), 1u);
    EXPECT_EQ(found.headers[0].first, "Location");
    EXPECT_EQ(found.headers[0].second, "/t/elsewhere");
    EXPECT_EQ(
        Parse(R"({"path": "/t/r", "redirect": "http://127.0.0.1:1/x", "status": 307})").replies[0]->status,
        307);
}

TEST(ScriptParser, RepeatedHeadersComeFromLists)
{
    // A list gives one header entry for each value, in the list's order, so two names make three
    // entries here. Cookies need this, since each Set-Cookie must be a header of its own.
    const Script script =
        Parse(R"({"path": "/t/h", "headers": {"Set-Cookie": ["a=1", "b=2"], "X-One": "1"}})");
    const Reply& reply = *script.replies[0];
    ASSERT_EQ(reply.headers.size(), 3u);
    EXPECT_EQ(reply.headers[0].second, "a=1");
    EXPECT_EQ(reply.headers[1].second, "b=2");
    EXPECT_EQ(reply.headers[2].first, "X-One");
}

TEST(ScriptParser, RefusesWhatCouldNotBeMeant)
{
    // An entry that begins with a valid path breaks one rule, so its refusal points to that rule;
    // keep new entries that way. In these raw strings \r\n is JSON's escape and not C++'s: the
    // parser decodes it to a real line break, which would start another header in the reply. The
    // numbers sit close to their limits, such as 99 and 600 around the status classes 1xx to 5xx.
    const char* const kBad[] = {
        "",
        "[]",
        R"({"status": 200})",             // no path
        R"({"path": "t/a"})",             // not absolute
        R"({"path": "/_peer/requests"})", // the control interface's
        R"({"path": "/_peer"})",
        R"({"path": "/t/a b"})",
        R"({"path": "/t/a", "stauts": 200})", // a typo must not pass quietly
        R"({"path": "/t/a", "status": 99})",
        R"({"path": "/t/a", "status": 600})",
        R"({"path": "/t/a", "status": "200"})",
        R"({"path": "/t/a", "body": "x", "generate": 3})", // two bodies
        R"({"path": "/t/a", "bodyBase64": "not base64"})",
        R"({"path": "/t/a", "generate": -1})",
        R"({"path": "/t/a", "delayMs": 600001})",
        R"({"path": "/t/a", "stallAfter": 10})", // a stall needs its length
        R"({"path": "/t/a", "times": 0})",
        R"({"path": "/t/a", "drop": true, "status": 200})", // a drop sends nothing
        R"({"path": "/t/a", "drop": true, "body": "x"})",
        R"({"path": "/t/a", "drop": true, "reset": true})",
        R"({"path": "/t/a", "redirect": "/x", "status": 200})",
        R"({"path": "/t/a", "redirect": "/x\r\nSet-Cookie: a=1"})",
        R"({"path": "/t/a", "headers": {"X-A": "1\r\nX-B: 2"}})",
        R"({"path": "/t/a", "headers": {"Bad Name": "1"}})",
        R"({"path": "/t/a", "headers": {"Content-Length": "10"}})", // framing is the peer's
        R"({"path": "/t/a", "headers": {"transfer-encoding": "chunked"}})",
        R"({"path": "/t/a", "headers": {"X-A": 1}})",
        R"({"path": "/t/a", "headers": ["X-A"]})",
        R"({"path": "/t/a", "replies": []})",
        R"({"path": "/t/a", "ignoreRange": true})", // only a resource has a Range to ignore
        R"({"path": "/t/a", "replies": [{"status": 200}], "status": 500})",
        R"({"path": "/t/a", "replies": [{"status": 200}, 7]})",
        R"({"path": "/t/a", "replies": [{"status": 200}, {"bogus": 1}]})",
        // Wrong types anywhere are refused, never read as another type.
        R"({"path": 5})",
        R"({"path": "/t/a", "redirect": 7})",
        R"({"path": "/t/a", "redirect": null})",
        R"({"path": "/t/a", "redirect": ["/x"], "status": 301})",
        R"({"path": "/t/a", "body": 1})",
        R"({"path": "/t/a", "bodyBase64": {}})",
        R"({"path": "/t/a", "generate": "10"})",
        R"({"path": "/t/a", "resource": 1})",
        R"({"path": "/t/a", "ranges": "yes"})",
        R"({"path": "/t/a", "stallMs": 1.5})",
        R"({"path": "/t/a", "times": "2"})",
        R"({"path": "/t/a", "rate": 0})",                 // a link that carries nothing
        R"({"path": "/t/a", "drop": true, "rate": 100})", // a dropped connection sends nothing
        R"({"path": "/t/a", "status": 200.5})",
        R"({"path": "/t/a", "headers": {"X-A": [1]}})",
        R"({"path": "/t/a", "headers": {"X-A": [["x"]]}})",
        R"({"path": "/t/a", "replies": {"status": 200}})",
    };
    for (const char* json : kBad)
    {
        // Both are new for each text, so a message left by an earlier one cannot satisfy the check
        // that error is not empty.
        Script script;
        std::string error;
        EXPECT_FALSE(ParseScript(json, script, error)) << json;
        EXPECT_FALSE(error.empty()) << json;
    }
}

TEST(ScriptParser, ErrorsNameTheReplyAtFault)
{
    Script script;
    std::string error;
    ASSERT_FALSE(
        ParseScript(R"({"path": "/t/a", "replies": [{"status": 200}, {"times": 0}]})", script, error));
    // Replies are counted from 1 in messages, so the fault at index 1 is "reply 2". The whole text
    // is compared, and rewording it in the parser breaks this test.
    EXPECT_EQ(error, "reply 2: times must be at least 1");
}

TEST(ScriptParser, RefusesNestingDeeperThanAScriptNeedsBeforeParsing)
{
    // Builds well-formed JSON whose only oddity is its depth: nested(2) gives a body of [[]],
    // three levels with the object around it.
    const auto nested = [](std::size_t levels) {
        return R"({"path": "/t/a", "body": )" + std::string(levels, '[') + std::string(levels, ']') + "}";
    };
    Script script;
    // Shared by the calls below. The exact comparisons show that each failure replaces the message
    // before it.
    std::string error;
    // Within the bound the nesting reaches the type checks (the script object is a level).
    EXPECT_FALSE(ParseScript(nested(63), script, error));
    EXPECT_EQ(error, "body must be a string");
    // 64 arrays and the object make 65 levels, the first depth over the bound; the 63 above made
    // exactly 64. With 60,000 the same message shows that the depth is refused before the type of
    // body is looked at.
    for (const std::size_t levels : {64u, 60'000u})
    {
        EXPECT_FALSE(ParseScript(nested(levels), script, error)) << levels;
        EXPECT_EQ(error, "arrays and objects are nested deeper than 64 levels") << levels;
    }
    // Brackets inside strings (escaped quotes too) are text, not nesting.
    const std::string text = "\\\"" + std::string(100, '[');
    // In the JSON the text starts with an escaped quote, followed by 100 brackets, more than the
    // bound allows as nesting. A scan that took that quote for the end of the string would count
    // them and refuse the script.
    ASSERT_TRUE(ParseScript(R"({"path": "/t/a", "body": ")" + text + "\"}", script, error)) << error;
    EXPECT_EQ(script.replies[0]->bytes, "\"" + std::string(100, '['));
}
