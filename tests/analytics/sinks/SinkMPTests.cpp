/*
 * Fills SinkMP sinks by hand with a type, fields and a header, then compares the query text that
 * Serialize writes and the lines that Validate logs with exact strings. No sink is dispatched, so
 * no request goes out. The fixture restarts the hit counter and captures the log for each of its
 * tests, because both are shared beyond a single sink. The plain tests at the end cover the
 * escaping, the registry and a logger without a context.
 */
#include "analytics/sinks/EventLogger.h"
#include "analytics/sinks/SinkMP.h"
#include "analytics/sinks/SinkRegistry.h"
#include "analytics/sinks/UrlEscape.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace qva::analytics;

namespace
{
// The second value comes out as tid, the third as the end of dh and the fourth, escaped, as an.
const MeasurementProtocolSettings kSettings{"http://127.0.0.1:1/collect", "WM-12345678-1", "wyndmoor.test",
                                            "/APP/bootstrapper"};

// A header that passes validation; tests change or clear single values in a copy to see what
// depends on them.
Header SessionHeader()
{
    Header header;
    header.locale = "enUS";
    header.version = "1.0.0.2810";
    header.region = "US";
    header.client_id = "cid";
    return header;
}

std::string Hit(const SinkMP& sink)
{
    std::ostringstream out;
    sink.Serialize(out);
    return out.str();
}

class SinkMPTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The z parameter counts on from sink to sink, so without the restart the z=1 and z=2
        // expected below would depend on the tests run before.
        SinkMP::ResetHitCounter(1);
        TestSupport::StartCapturedLogging(0, &m_record);
    }
    // The capture was given a pointer to m_record, so it is stopped before the fixture goes away.
    void TearDown() override { TestSupport::StopCapturedLogging(); }
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> out;
        for (const auto& entry : m_record.entries)
        {
            out.push_back(entry.message);
        }
        return out;
    }

    TestSupport::LogRecord m_record;
};
} // namespace

TEST_F(SinkMPTest, PageViewsAndEventsSerialiseExactly)
{
    SinkMP page(kSettings);
    page.SetType("pageview");
    page.WriteString({"pageview", "/install/landing/"});
    page.WriteHeader(SessionHeader());
    ASSERT_TRUE(page.Validate());
    EXPECT_EQ(Hit(page), "v=1&tid=WM-12345678-1&cid=cid&z=1&an=%2FAPP%2Fbootstrapper&av=1.0.0.2810&ul=enUS"
                         "&t=pageview&dh=US.wyndmoor.test&dp=%2Finstall%2Flanding%2F");

    SinkMP event(kSettings);
    event.SetType("event");
    event.WriteString({"category", "App_Error"});
    event.WriteString({"action", "error-impression"});
    event.WriteString({"label", "E 1"});
    event.WriteHeader(SessionHeader());
    EXPECT_EQ(Hit(event), "v=1&tid=WM-12345678-1&cid=cid&z=2&an=%2FAPP%2Fbootstrapper&av=1.0.0.2810&ul=enUS"
                          "&t=event&ec=App_Error&ea=error-impression&el=E%201");
    // Serialising does not close the sink: a value written afterwards appears in the next text,
    // behind the label.
    event.WriteInt32({"value", 4});
    EXPECT_NE(Hit(event).find("&el=E%201&ev=4"), std::string::npos);
}

TEST_F(SinkMPTest, PeerValuesCannotAddParameters)
{
    SinkMP page(kSettings);
    page.SetType("pageview");
    page.WriteString({"pageview", "/p/"});
    Header header = SessionHeader();
    // The "&" must come out as %26 and the "=" as %3D, or the region would add a second cid to the
    // hit.
    header.region = "US&cid=evil";
    header.client_id = "a&b=c";
    page.WriteHeader(header);
    const std::string hit = Hit(page);
    EXPECT_NE(hit.find("&cid=a%26b%3Dc&"), std::string::npos) << hit;
    EXPECT_NE(hit.find("&dh=US%26cid%3Devil.wyndmoor.test&"), std::string::npos) << hit;
}

TEST_F(SinkMPTest, CustomFieldsKeepTheirFirstValue)
{
    SinkMP sink(kSettings);
    sink.SetType("screenview");
    sink.WriteString({"screen", "main"});
    sink.WriteString({"dimension3", "a b"});
    // Names match whatever their case, so this is index 3 again, and the first value stays.
    sink.WriteString({"DIMENSION3", "second"});
    // Index 0 and an index too large are dropped without a log line; the single message below
    // belongs to the repeated dimension.
    sink.WriteString({"dimension0", "none"});
    sink.WriteString({"dimension99999999999999", "too big"});
    sink.WriteBool({"dimension12", true});
    sink.WriteInt32({"metric10", 5}); // cut at the 0: index 1
    sink.WriteHeader(SessionHeader());
    const std::string hit = Hit(sink);
    // Dimensions come by rising index, then metrics, all ahead of t; the boolean true is written
    // as 1.
    EXPECT_NE(hit.find("&cd3=a%20b&cd12=1&cm1=5&t=screenview&cd=main"), std::string::npos) << hit;
    EXPECT_EQ(hit.find("second"), std::string::npos);
    const auto messages = Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "A value is already set for dimension at index 3, keeping existing value. "
                           "existing_value=&cd3=a%20b");
}

TEST_F(SinkMPTest, ValidationNamesTheFirstMissingPart)
{
    struct Case
    {
        const char* type;
        std::vector<std::pair<const char*, const char*>> strings;
        bool header;
        const char* line;
    };
    // The first row has its page but no header, so the header is what gets named; the others have
    // the header and lack a field of their own type.
    const Case cases[] = {
        {"pageview", {{"pageview", "/p/"}}, false, "Pre-dispatch validation failed: [Header] missing application version"},
        {"event", {{"action", "a"}}, true, "Pre-dispatch validation failed: [Event] missing category"},
        {"event", {{"category", "c"}}, true, "Pre-dispatch validation failed: [Event] missing action"},
        {"pageview", {}, true, "Pre-dispatch validation failed: [Pageview] missing page"},
        {"screenview", {}, true, "Pre-dispatch validation failed: [Screenview] missing screen"},
    };
    for (const Case& c : cases)
    {
        // The messages are compared as a whole list, so lines from the row before must be gone.
        m_record.entries.clear();
        SinkMP sink(kSettings);
        sink.SetType(c.type);
        for (const auto& [name, value] : c.strings)
        {
            sink.WriteString({name, value});
        }
        if (c.header)
        {
            sink.WriteHeader(SessionHeader());
        }
        EXPECT_FALSE(sink.Validate()) << c.line;
        EXPECT_EQ(Messages(), std::vector<std::string>{c.line});
    }
    Header noRegion = SessionHeader();
    // The region is the front part of dh, so a page view cannot do without it.
    noRegion.region.clear();
    SinkMP sink(kSettings);
    sink.SetType("pageview");
    sink.WriteString({"pageview", "/p/"});
    sink.WriteHeader(noRegion);
    m_record.entries.clear();
    EXPECT_FALSE(sink.Validate());
    EXPECT_EQ(Messages(), std::vector<std::string>{"Pre-dispatch validation failed: [Pageview] missing region"});

    // Without a type, validation fails but logs nothing.
    SinkMP untyped(kSettings);
    m_record.entries.clear();
    EXPECT_FALSE(untyped.Validate());
    EXPECT_TRUE(Messages().empty());
}

TEST(UrlEscape, KeepsOnlyTheUnreservedCharacters)
{
    EXPECT_EQ(UrlEscape("aZ09-._~"), "aZ09-._~");
    // The last two bytes are one UTF-8 character, escaped byte by byte with capital hex digits.
    EXPECT_EQ(UrlEscape("/a b&\xC3\xA9"), "%2Fa%20b%26%C3%A9");
    // The length is passed because a string built from the bare literal would be empty.
    EXPECT_EQ(UrlEscape(std::string("\0", 1)), "%00");
}

TEST(SinkRegistry, NamesAreRegisteredOnce)
{
    SinkRegistry registry;
    int made = 0;
    EXPECT_TRUE(registry.Register("GA", [&]() -> std::shared_ptr<Sink> {
        ++made;
        return std::make_shared<SinkMP>(kSettings);
    }));
    // The refused factory returns null, so the non-null sink below shows that the first
    // registration stayed; made is 1 because registering alone creates nothing.
    EXPECT_FALSE(registry.Register("GA", []() -> std::shared_ptr<Sink> { return nullptr; }));
    EXPECT_NE(registry.Create("GA"), nullptr);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(registry.Create("BI"), nullptr);
}

TEST(EventLogger, WithoutAContextNothingIsAddedAndTheEmptyLoggerSaysSo)
{
    TestSupport::LogRecord record;
    TestSupport::StartCapturedLogging(0, &record);
    {
        EventLogger logger;
        // AddSink finds no context to take a registry from, adds nothing and still returns the
        // logger, so the chain goes on.
        logger.AddSink("GA").SetType("pageview");
        EXPECT_EQ(logger.SinkCount(), 0u);
    }
    TestSupport::StopCapturedLogging();
    ASSERT_EQ(record.entries.size(), 1u);
    EXPECT_EQ(record.entries[0].message, "No sinks available for dispatch");
    EXPECT_EQ(record.entries[0].source, "Analytics");
}
