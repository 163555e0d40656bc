/*
 * Runs the path from an EventLogger to a message sink. While an Analytics context is alive, a
 * logger finds its sinks by name in the context's registry and passes its writes on to them; the
 * dispatch follows when the logger goes out of scope. SinkBI stands in between and picks the
 * message sink by type from a second registry. Loggers here end before their context does, and a
 * second context beside a living one ends the process.
 */
#include "analytics/sinks/AnalyticsContext.h"
#include "analytics/sinks/EventLogger.h"
#include "analytics/sinks/SinkBI.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

using namespace qva::analytics;

namespace
{
// A processor that runs nothing and counts what it is given.
class CountingProcessor final : public RequestProcessor
{
public:
    void Enqueue(Task) override { ++tasks; }
    std::shared_ptr<http::Request> CreateRequest(const std::string& url, int method) override
    {
        return std::make_shared<http::AnalyticsRequest>(url, method);
    }
    int tasks = 0;
};

// A message sink that records what reaches it.
class RecordingSink final : public IgnoringSink
{
public:
    // The log is borrowed, so it must outlive the sinks that write to it.
    explicit RecordingSink(std::vector<std::string>* log) : m_log(log) {}
    void ApplySettings(const SinkSettings& settings) override { m_log->push_back(settings.enabled ? "on" : "off"); }
    void WriteString(const Field<std::string>& field) override { m_log->push_back(field.name + "=" + field.value); }
    void Dispatch(RequestProcessor*) override { m_log->push_back("dispatch"); }

private:
    std::vector<std::string>* m_log;
};
} // namespace

TEST(AnalyticsContext, EventsFanOutThroughTheRegistryAndTheBISinkChoosesItsMessage)
{
    std::vector<std::string> log;
    auto messages = std::make_shared<SinkRegistry>();
    messages->Register("Known", [&]() -> std::shared_ptr<Sink> { return std::make_shared<RecordingSink>(&log); });
    SinkRegistry sinkTypes;
    // The shared pointer is captured by value, so the message registry lives as long as this
    // factory.
    sinkTypes.Register("BI", [messages]() -> std::shared_ptr<Sink> { return std::make_shared<SinkBI>(messages); });
    CountingProcessor processor;
    TestSupport::LogRecord record;
    TestSupport::StartCapturedLogging(0, &record);
    {
        Analytics context(&processor, &sinkTypes, SinkSettings{true, false, false});
        {
            EventLogger logger;
            logger.AddSink("BI").AddSink("Missing").SetType("Known").WriteString("step", "s");
            EXPECT_EQ(logger.SinkCount(), 1u);
        }
        {
            EventLogger logger;
            // No message is registered as "pageview", so neither this field nor a dispatch may
            // leave a line in the log.
            logger.AddSink("BI").SetType("pageview").WriteString("step", "lost");
        }
    }
    TestSupport::StopCapturedLogging();
    EXPECT_EQ(log, (std::vector<std::string>{"on", "step=s", "dispatch"}));
    ASSERT_FALSE(record.entries.empty());
    EXPECT_EQ(record.entries[0].message, "Unable to set sink type on logger, sink type unknown. type=Missing");
    EXPECT_EQ(Analytics::Current(), nullptr);
}

TEST(AnalyticsContext, TheOptOutKeepsMessagesFromBeingDispatched)
{
    std::vector<std::string> log;
    auto messages = std::make_shared<SinkRegistry>();
    messages->Register("Known", [&]() -> std::shared_ptr<Sink> { return std::make_shared<RecordingSink>(&log); });
    SinkBI sink(messages);
    sink.ApplySettings(SinkSettings{false, false, false});
    sink.SetType("Known");
    sink.WriteString({"a", "b"});
    // With enabled off, the settings and the field still reach the message; the dispatch alone is
    // held back, so the log ends at "a=b".
    sink.Dispatch(nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"off", "a=b"}));
}

TEST(AnalyticsContextDeathTest, ASecondContextStopsTheProcess)
{
    SinkRegistry registry;
    CountingProcessor processor;
    Analytics first(&processor, &registry, SinkSettings{});
    // EXPECT_DEATH runs the second constructor in a child process while the first context is
    // alive; the empty pattern accepts whatever the child prints.
    EXPECT_DEATH(Analytics second(&processor, &registry, SinkSettings{}), "");
}
