/*
 * Compares what an EventLogger passes on with the lines its sinks record. TwoSinks gives a
 * registry whose sinks write to one shared log, so the log shows the order across sinks as well as
 * within one. The first test writes lists without a context; the second adds a context, with which
 * the end of the logger also dispatches the sinks, and looks at the captured log messages too.
 * Loggers sit in scopes of their own because their last step happens on destruction.
 */
#include "analytics/sinks/AnalyticsContext.h"
#include "analytics/sinks/EventLogger.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

using namespace qva::analytics;

namespace
{
// Records every operation as "<sink> <operation> <name>=<value>".
class RecordingSink final : public Sink
{
public:
    RecordingSink(std::string label, std::vector<std::string>* log) : m_label(std::move(label)), m_log(log) {}

    // Settings leave a line of their own, so a log without that line proves that the sink was
    // given none.
    void ApplySettings(const SinkSettings&) override { Add("settings"); }
    void SetType(const std::string& type) override { Add("type " + type); }
    void WriteInt32(const Field<std::int32_t>& field) override { Add("int32", field); }
    void WriteInt64(const Field<std::int64_t>& field) override { Add("int64", field); }
    void WriteUInt32(const Field<std::uint32_t>& field) override { Add("uint32", field); }
    void WriteUInt64(const Field<std::uint64_t>& field) override { Add("uint64", field); }
    void WriteFloat(const Field<float>& field) override { Add("float", field); }
    void WriteDouble(const Field<double>& field) override { Add("double", field); }
    void WriteBool(const Field<bool>& field) override { Add("bool", field); }
    void WriteString(const Field<std::string>& field) override { Add("string", field); }
    void WriteCustomVariables(const CustomVariables&) override { Add("variables"); }
    void WriteHeader(const Header&) override { Add("header"); }
    void Dispatch(RequestProcessor*) override { Add("dispatch"); }

private:
    void Add(const std::string& what) { m_log->push_back(m_label + " " + what); }
    // Values are written in the stream's default form, with booleans as words: 1e300 reads 1e+300,
    // and the field n with value 3 becomes "int32 n=3" before the sink's label is put in front.
    template <typename T>
    void Add(const std::string& kind, const Field<T>& field)
    {
        std::ostringstream text;
        text << std::boolalpha << field.value;
        Add(kind + " " + field.name + "=" + text.str());
    }

    std::string m_label;
    std::vector<std::string>* m_log;
};

// Two recording sinks, "a" and "b", registered in the opposite order to show that
// AddAllSinks goes by name.
SinkRegistry TwoSinks(std::vector<std::string>* log)
{
    // The factories copy the log pointer and nothing else, so the registry can be returned by
    // value, but the log must outlive the sinks made from it.
    SinkRegistry registry;
    EXPECT_TRUE(registry.Register(
        "b", [log]() -> std::shared_ptr<Sink> { return std::make_shared<RecordingSink>("b", log); }));
    EXPECT_TRUE(registry.Register(
        "a", [log]() -> std::shared_ptr<Sink> { return std::make_shared<RecordingSink>("a", log); }));
    return registry;
}

class CountingProcessor final : public RequestProcessor
{
public:
    // The task is dropped, so a dispatch in these tests sends nothing.
    void Enqueue(Task) override {}
    std::shared_ptr<http::Request> CreateRequest(const std::string& url, int method) override
    {
        return std::make_shared<http::AnalyticsRequest>(url, method);
    }
};
} // namespace

TEST(EventLogger, ListFieldsWriteOneFieldPerElementInListOrder)
{
    struct Case
    {
        const char* kind;
        std::function<void(EventLogger&)> write;
        std::vector<const char*> fields; // what each sink sees, in order
    };
    // The rows cover a repeated value, which is kept, numbers that need more than 32 bits, an
    // empty string, which still writes its field as "string s=", and empty lists, which write
    // nothing.
    const Case cases[] = {
        {"int32",
         [](EventLogger& l) {
             l.WriteInt32List("n", {3, -1, 3});
         },
         {"int32 n=3", "int32 n=-1", "int32 n=3"}},
        {"int64",
         [](EventLogger& l) {
             l.WriteInt64List("n", {-5000000000LL, 7});
         },
         {"int64 n=-5000000000", "int64 n=7"}},
        {"uint32", [](EventLogger& l) { l.WriteUInt32List("n", {4294967295u}); }, {"uint32 n=4294967295"}},
        {"uint64",
         [](EventLogger& l) {
             l.WriteUInt64List("t", {2, 1});
         },
         {"uint64 t=2", "uint64 t=1"}},
        {"float",
         [](EventLogger& l) {
             l.WriteFloatList("f", {0.5f, -2.25f});
         },
         {"float f=0.5", "float f=-2.25"}},
        {"double",
         [](EventLogger& l) {
             l.WriteDoubleList("d", {1e300, 0.125});
         },
         {"double d=1e+300", "double d=0.125"}},
        {"bool",
         [](EventLogger& l) {
             l.WriteBoolList("b", {true, false, true});
         },
         {"bool b=true", "bool b=false", "bool b=true"}},
        {"string",
         [](EventLogger& l) {
             l.WriteStringList("s", {"z", "", "a"});
         },
         {"string s=z", "string s=", "string s=a"}},
        {"empty list", [](EventLogger& l) { l.WriteStringList("s", {}).WriteBoolList("b", {}); }, {}},
        // The single-value writers go through the same operations.
        {"single",
         [](EventLogger& l)
         { l.WriteInt64("i", -2).WriteUInt32("u", 2).WriteFloat("f", 1.5f).WriteDouble("d", 2.5); },
         {"int64 i=-2", "uint32 u=2", "float f=1.5", "double d=2.5"}},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> log;
        const SinkRegistry registry = TwoSinks(&log);
        {
            // No Analytics context is alive here, and the expected lines hold no dispatch after
            // the logger ends, unlike in the next test.
            EventLogger logger;
            logger.AddAllSinks(registry);
            c.write(logger);
        }
        // Each field reaches sink "a" then sink "b" before the next field is written.
        std::vector<std::string> expected;
        // For the list 3, -1, 3 this gives six lines: n=3 for "a" and for "b", then n=-1 for both,
        // then n=3 for both again.
        for (const char* field : c.fields)
        {
            expected.push_back(std::string("a ") + field);
            expected.push_back(std::string("b ") + field);
        }
        EXPECT_EQ(log, expected) << c.kind;
    }
}

TEST(EventLogger, AllSinksOfARegistryComeInNameOrderWithoutSettings)
{
    std::vector<std::string> log;
    SinkRegistry registry = TwoSinks(&log);
    // A factory that returns null can still be registered; its entry counts as a sink, and the
    // logger has to skip it when it writes and dispatches.
    ASSERT_TRUE(registry.Register("c-none", []() -> std::shared_ptr<Sink> { return nullptr; }));
    CountingProcessor processor;
    TestSupport::LogRecord record;
    TestSupport::StartCapturedLogging(0, &record);
    {
        // The context's settings are for AddSink only: AddAllSinks gives none.
        Analytics context(&processor, &registry, SinkSettings{false, true, true});
        // The context is declared before the logger and so destroyed after it, which lets the
        // dispatch at the end of the scope still find the context.
        EventLogger logger;
        logger.AddAllSinks(registry).SetType("pageview").WriteString("page", "p");
        EXPECT_EQ(logger.SinkCount(), 3u); // the factory that made nothing leaves an empty entry
    }
    {
        SinkRegistry empty;
        EventLogger logger;
        // The message about missing sinks comes when this logger is destroyed, so the scope has to
        // close before the capture stops.
        logger.AddAllSinks(empty);
        EXPECT_EQ(logger.SinkCount(), 0u);
    }
    TestSupport::StopCapturedLogging();
    // There is no "settings" line, and both sinks are dispatched although the context's settings
    // have enabled off.
    EXPECT_EQ(log, (std::vector<std::string>{"a type pageview", "b type pageview", "a string page=p",
                                             "b string page=p", "a dispatch", "b dispatch"}));
    ASSERT_EQ(record.entries.size(), 1u); // only the logger left without sinks says so
    EXPECT_EQ(record.entries[0].message, "No sinks available for dispatch");
}
