/*
 * Follows one log line from the statement that logs it to the sinks: the level test, the text put
 * together by stream insertion, the entry with its source, time, place, thread and state, and the
 * printed form. Most tests use a capture sink under a fixed clock and compare both the entry's
 * fields and the exact line. Others call Enable, AddSink and Shutdown themselves to pin down who
 * owns a sink and when it is deleted. A registered sink is deleted by Shutdown, so what it saw is
 * kept in a LogRecord that the test owns and can still read afterwards.
 */
#include "core/log/LogEntry.h"
#include "core/log/LogLine.h"
#include "core/log/LogMessage.h"
#include "core/log/LogRegistry.h"
#include "core/log/LogSource.h"
#include "core/log/LogStreamSink.h"
#include "core/log/LogThreadState.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <iomanip>
#include <sstream>
#include <string>
#include <thread>

using namespace wynd::log;
using TestSupport::CaptureSink;
using TestSupport::LogRecord;
using TestSupport::UtcTime;

namespace
{
// 2016-06-07 09:03:05.004211 and 999 nanoseconds that the text drops.
const Halvorne::u64 kStart = UtcTime(2016, 6, 7, 9, 3, 5, 4'211'999);
const std::string kStartText = "2016-06-07 09:03:05.004211";

// Works out the expected id from pthread_self on its own, without GetThreadIdText, so the two can
// be checked against each other. It describes the calling thread, so it matches only lines logged
// on that same thread.
std::string ThisThreadIdText()
{
    std::ostringstream text;
    text << reinterpret_cast<const void*>(pthread_self());
    return text.str();
}

// A capture sink registered with the clock fixed at kStart; logging ends with the test.
class LogMessageTest : public ::testing::Test
{
protected:
    void SetUp() override { TestSupport::StartCapturedLogging(kStart, &m_record); }
    void TearDown() override { TestSupport::StopCapturedLogging(); }

    // Prefix('W', "Extractor") gives "W 2016-06-07 09:03:05.004211 [Extractor] {...} " with the
    // thread id in the braces. The space at the end belongs to it, so a line with an empty message
    // equals the prefix alone.
    std::string Prefix(char letter, const char* source = "Main") const
    {
        return std::string(1, letter) + " " + kStartText + " [" + source + "] {" + ThisThreadIdText() + "} ";
    }

    LogRecord m_record;
};

TEST_F(LogMessageTest, EveryLevelWritesItsLetterAndTheExactLine)
{
    // Level 0 only through a message built by hand: a site never lets it through.
    {
        // A message is written when it is destroyed; the block makes that happen before the loop
        // below logs its first line.
        Message message(MainSource(), LEVEL_NONE);
        message << "level " << 0;
    }
    for (int level = LEVEL_DEBUG; level <= LEVEL_FATAL; ++level)
    {
        WYND_LOG(MainSource(), level) << "level " << level;
    }
    ASSERT_EQ(m_record.lines.size(), 6u);
    // Six lines: one built by hand at level 0 and five from the loop, levels 1 to 5. Indexing
    // "NDIWEF" with the level gives the letter, so 0 is N and 5 is F.
    for (int level = 0; level <= 5; ++level)
    {
        EXPECT_EQ(m_record.lines[level], Prefix("NDIWEF"[level]) + "level " + std::to_string(level));
        EXPECT_EQ(m_record.entries[level].level, level);
    }
}

TEST_F(LogMessageTest, EntryFieldsOfALine)
{
    static Source extractor("Extractor", LEVEL_DEBUG);
    WYND_LOG(extractor, LEVEL_WARNING) << "Extracting file: path="
                                       << "a/b";
    ASSERT_EQ(m_record.entries.size(), 1u);
    const Entry& entry = m_record.entries[0];
    EXPECT_EQ(entry.source, "Extractor");
    EXPECT_EQ(entry.timestamp, kStartText);
    EXPECT_EQ(entry.level, LEVEL_WARNING);
    // WYND_LOG records no place, so the file is empty, the line number is 0 and the text has no
    // suffix; WYND_LOG_HERE is the form that fills them.
    EXPECT_EQ(entry.file, "");
    EXPECT_EQ(entry.line, 0);
    EXPECT_EQ(entry.message, "Extracting file: path=a/b");
    EXPECT_EQ(entry.thread, ThisThreadIdText());
    EXPECT_EQ(m_record.lines[0], Prefix('W', "Extractor") + "Extracting file: path=a/b");
}

TEST_F(LogMessageTest, FileAndLineSuffix)
{
    struct Case
    {
        const char* file;
        int line;
        const char* suffix;
    };
    const Case cases[] = {
        {"Bootstrap.cpp", 42, " (Bootstrap.cpp:42)"},
        {"src/a.cpp", 0, " (src/a.cpp:0)"},
        {"b.cpp", -3, " (b.cpp:-3)"},
        {"", 7, ""},
        {nullptr, 7, ""},
    };
    for (const Case& c : cases)
    {
        {
            Message message(MainSource(), LEVEL_INFO, c.file, c.line);
            message << "text";
        }
        ASSERT_FALSE(m_record.lines.empty());
        EXPECT_EQ(m_record.lines.back(), Prefix('I') + "text" + c.suffix)
            << (c.file ? c.file : "(null file)");
    }
    // This must stay directly above the logging statement, since it works out that statement's
    // line number as its own plus one.
    const int line = __LINE__ + 1;
    WYND_LOG_HERE(MainSource(), LEVEL_ERROR) << "here";
    EXPECT_EQ(m_record.entries.back().file, __FILE__);
    EXPECT_EQ(m_record.entries.back().line, line);
}

TEST_F(LogMessageTest, ALineKeepsNothingOfTheLineBefore)
{
    static Source updates("UpdateHandler", LEVEL_DEBUG);
    {
        // The first line fills the fields with values the second must not show: another source and
        // level, a file and line, and a text much longer than "short". Anything kept from it would
        // turn up in the comparisons below.
        Message message(updates, LEVEL_FATAL, "Agent.cpp", 99);
        message << std::string(300, 'x');
    }
    // Set between the two lines, so the second entry must carry the thread's value at that moment.
    GetThreadState()->value = 4;
    WYND_LOG(MainSource(), LEVEL_DEBUG) << "short";
    ASSERT_EQ(m_record.entries.size(), 2u);
    const Entry& entry = m_record.entries[1];
    EXPECT_EQ(entry.source, "Main");
    EXPECT_EQ(entry.level, LEVEL_DEBUG);
    EXPECT_EQ(entry.file, "");
    EXPECT_EQ(entry.line, 0);
    EXPECT_EQ(entry.message, "short");
    EXPECT_EQ(entry.state, 4);
    EXPECT_EQ(m_record.lines[1], Prefix('D') + "short");
}

TEST_F(LogMessageTest, InsertedValues)
{
    const char* nullText = nullptr;
    char* nullMutable = nullptr;
    const std::string text = "str";
    // Inserting a null character pointer into a standard stream is undefined, so the message has
    // to catch it itself, for const and non-const pointers alike.
    WYND_LOG(MainSource(), LEVEL_DEBUG) << "a=" << nullText << " b=" << nullMutable;
    // The numbers before std::hex print as decimal and 255 prints as ff. std::endl puts a line end
    // into the message itself, where it stays.
    WYND_LOG(MainSource(), LEVEL_DEBUG)
        << text << ' ' << 12 << ' ' << -5LL << ' ' << std::hex << 255 << std::endl;
    // The message is taken as a zero-terminated text.
    WYND_LOG(MainSource(), LEVEL_DEBUG) << "before" << '\0' << "after";
    // Inserting nothing still makes a full entry, whose line is the bare prefix.
    WYND_LOG(MainSource(), LEVEL_DEBUG) << "";
    ASSERT_EQ(m_record.entries.size(), 4u);
    EXPECT_EQ(m_record.entries[0].message, "a=(null) b=(null)");
    EXPECT_EQ(m_record.entries[1].message, "str 12 -5 ff\n");
    EXPECT_EQ(m_record.entries[2].message, "before");
    EXPECT_EQ(m_record.lines[3], Prefix('D'));
}

// An object whose text is built by logging another line, as a careless operator<< might.
struct LogsWhilePrinted
{
    int value;
};
// Runs in the middle of the outer message. The std::hex here goes to the inner line's stream only;
// the object's own text follows whatever format the outer stream has.
std::ostream& operator<<(std::ostream& stream, const LogsWhilePrinted& object)
{
    WYND_LOG(MainSource(), LEVEL_DEBUG) << "inner " << std::hex << object.value;
    return stream << "object " << object.value;
}

TEST_F(LogMessageTest, AMessageStartedInsideAnotherGetsAStreamOfItsOwn)
{
    WYND_LOG(MainSource(), LEVEL_DEBUG)
        << "outer " << std::hex << 255 << " " << LogsWhilePrinted{17} << " " << 16;
    // The inner line comes first because the outer one is written only when its statement ends.
    // Outer hex survives the interruption: 255 is ff, 17 is 11 and 16 is 10. With one shared
    // stream the inner text would have landed inside the outer message.
    ASSERT_EQ(m_record.entries.size(), 2u);
    EXPECT_EQ(m_record.entries[0].message, "inner 11");
    EXPECT_EQ(m_record.entries[1].message, "outer ff object 11 10");
}

TEST_F(LogMessageTest, FormattingDoesNotCarryOverToTheNextLine)
{
    // In upper-case hex with its base, 255 is "0XFF", four characters, filled with stars to the
    // width of 8. A width holds for one insertion, so the space after it is not padded, and
    // precision 2 turns 3.14159 into 3.1.
    WYND_LOG(MainSource(), LEVEL_DEBUG) << std::hex << std::showbase << std::uppercase << std::setfill('*')
                                        << std::setw(8) << 255 << std::setprecision(2) << " " << 3.14159;
    // Each setting left over would show here: 255 would print as 0XFF and 3.14159 as 3.1. The
    // third line does the same for std::boolalpha, with true printing as 1 again.
    WYND_LOG(MainSource(), LEVEL_DEBUG) << 255 << " " << 3.14159 << " " << std::boolalpha << true;
    WYND_LOG(MainSource(), LEVEL_DEBUG) << true;
    ASSERT_EQ(m_record.entries.size(), 3u);
    EXPECT_EQ(m_record.entries[0].message, "****0XFF 3.1");
    EXPECT_EQ(m_record.entries[1].message, "255 3.14159 true");
    EXPECT_EQ(m_record.entries[2].message, "1");
}

// Logs from its destructor, which runs after the thread's own logging state is gone.
struct LogsAtThreadExit
{
    ~LogsAtThreadExit() { WYND_LOG(MainSource(), LEVEL_DEBUG) << "thread exit " << 42; }
    void Touch() {}
};

TEST_F(LogMessageTest, LinesLoggedWhileAThreadEndsAreWritten)
{
    std::thread thread(
        []
        {
            // Objects with thread lifetime are destroyed in the reverse order of their
            // construction, so this declaration has to stay above the first logging statement of
            // the thread.
            static thread_local LogsAtThreadExit exitLogger;
            exitLogger.Touch(); // constructed before the first line, so destroyed after its stream
            WYND_LOG(MainSource(), LEVEL_DEBUG) << "running";
        });
    // Objects local to the thread are destroyed before join returns, so the line from the
    // destructor is already in the record when it is read.
    thread.join();
    ASSERT_EQ(m_record.entries.size(), 2u);
    EXPECT_EQ(m_record.entries[0].message, "running");
    EXPECT_EQ(m_record.entries[1].message, "thread exit 42");
}

TEST_F(LogMessageTest, TheLevelTestComesBeforeTheMessage)
{
    // The store answers 1 for every source, whatever its default level.
    static Source analytics("Analytics", LEVEL_INFO);
    // A default level and an initial state are given here, yet GetLevel still answers 1.
    static Source eventProcessor("AnalyticsEventProcessor", LEVEL_DEBUG, 3);
    EXPECT_EQ(MainSource().GetLevel(), 1);
    EXPECT_EQ(analytics.GetLevel(), 1);
    EXPECT_EQ(eventProcessor.GetLevel(), 1);
    EXPECT_EQ(analytics.SettingsHandle(), 0);
    EXPECT_EQ(analytics.DefaultLevel(), LEVEL_INFO) << "kept, though it changes nothing";
    EXPECT_EQ(FindSourceSetting("Log.Source.Main"), 0);
    EXPECT_EQ(GetSourceLevel("Log.Source.Anything"), 1);
    EXPECT_EQ(GetSettingLevel(17), 1);

    int evaluated = 0;
    auto sideEffect = [&evaluated] { return ++evaluated; };
    // Level 0 is below the source's level 1, so the whole statement is skipped and sideEffect is
    // not even called. The later "written 1" shows that a line let through evaluates its operands
    // exactly once.
    WYND_LOG(analytics, LEVEL_NONE) << "suppressed " << sideEffect();
    EXPECT_EQ(evaluated, 0);
    EXPECT_TRUE(m_record.entries.empty());
    WYND_LOG(analytics, LEVEL_DEBUG) << "written " << sideEffect();
    EXPECT_EQ(evaluated, 1);
    ASSERT_EQ(m_record.entries.size(), 1u);
    EXPECT_EQ(m_record.entries[0].message, "written 1");
}

TEST_F(LogMessageTest, DanglingElseBindsToTheCallersIf)
{
    int branch = 0;
    const bool condition = false;
    // The missing braces are the point. If the macro held a bare if, the else would bind to that
    // one, and with the condition false nothing would run and branch would stay 0.
    if (condition)
        WYND_LOG(MainSource(), LEVEL_DEBUG) << "taken";
    else
        branch = 2;
    EXPECT_EQ(branch, 2);
    EXPECT_TRUE(m_record.entries.empty());
}

TEST_F(LogMessageTest, ThreadStateTravelsWithTheEntries)
{
    GetThreadState()->value = 7;
    WYND_LOG(MainSource(), LEVEL_DEBUG) << "x";
    ASSERT_EQ(m_record.entries.size(), 1u);
    EXPECT_EQ(m_record.entries[0].state, 7);
    // Logging copies the value into the entry and leaves the thread's own as it was.
    EXPECT_EQ(GetThreadState()->value, 7);
    // Shutdown resets the calling thread's state.
    Shutdown();
    EXPECT_EQ(GetThreadState()->value, 0);
}

// Uses no fixture, since the fixture would start logging. The entry then takes 5, the source's
// third argument, in place of the thread's 9, and the thread keeps its 9.
TEST(LogMessage, WithoutLoggingEnabledTheEntryGetsTheSourcesInitialState)
{
    static Source source("BSAgentManager", LEVEL_DEBUG, 5);
    LogRecord record;
    AddSink(new CaptureSink(&record)); // not enabled: lines still reach it
    GetThreadState()->value = 9;
    WYND_LOG(source, LEVEL_INFO) << "x";
    ASSERT_EQ(record.entries.size(), 1u);
    EXPECT_EQ(record.entries[0].state, 5);
    EXPECT_EQ(GetThreadState()->value, 9);

    // DestroyRegistry before logging was enabled does nothing.
    DestroyRegistry();
    EXPECT_FALSE(record.deleted);
    WYND_LOG(source, LEVEL_INFO) << "y";
    EXPECT_EQ(record.entries.size(), 2u);
    // The sink added before Enable is still registered after it, so this Shutdown deletes it and
    // nothing is left pointing at the local record.
    Enable();
    Shutdown();
    EXPECT_TRUE(record.deleted);
}

TEST(LogRegistry, SinksAreListedOnceAndCalledInOrder)
{
    std::vector<std::string> order;
    struct OrderSink final : Sink
    {
        OrderSink(std::vector<std::string>* order, const char* name) : m_order(order), m_name(name) {}
        void Write(const Entry& entry) override { m_order->push_back(m_name + ":" + entry.message); }
        std::vector<std::string>* m_order;
        std::string m_name;
    };
    Enable();
    auto* first = new OrderSink(&order, "first");
    AddSink(first);
    AddSink(new OrderSink(&order, "second"));
    // A sink listed twice would write each line twice, and the order checked below would show
    // "first:one" again at the end.
    AddSink(first); // listed once
    WYND_LOG(MainSource(), LEVEL_INFO) << "one";
    EXPECT_EQ(order, (std::vector<std::string>{"first:one", "second:one"}));

    // RemoveSink detaches without deleting; the caller owns the sink again.
    LogRecord record;
    auto* capture = new CaptureSink(&record);
    AddSink(capture);
    RemoveSink(capture);
    EXPECT_EQ(record.attached, 1);
    EXPECT_EQ(record.detached, 1);
    EXPECT_FALSE(record.deleted);
    WYND_LOG(MainSource(), LEVEL_INFO) << "two";
    EXPECT_TRUE(record.entries.empty());
    // The registry no longer has this sink, so Shutdown will not delete it and the test must.
    delete capture;

    Shutdown();
    // Emptied after Shutdown, so that anything found in it below can only come from the late line.
    order.clear();
    WYND_LOG(MainSource(), LEVEL_INFO) << "after shutdown";
    EXPECT_TRUE(order.empty());
}

TEST(LogRegistry, LoggingStartsAgainAfterShutdown)
{
    LogRecord first;
    Enable();
    AddSink(new CaptureSink(&first));
    WYND_LOG(MainSource(), LEVEL_INFO) << "a";
    Shutdown();
    EXPECT_FALSE(IsEnabled());
    EXPECT_TRUE(first.deleted);
    EXPECT_EQ(first.detached, 1);
    // Logged between two runs, so neither record may have it: lines are not saved up for the next
    // Enable.
    WYND_LOG(MainSource(), LEVEL_INFO) << "lost";

    LogRecord second;
    Enable();
    AddSink(new CaptureSink(&second));
    WYND_LOG(MainSource(), LEVEL_INFO) << "b";
    Shutdown();
    ASSERT_EQ(first.entries.size(), 1u);
    ASSERT_EQ(second.entries.size(), 1u);
    EXPECT_EQ(second.entries[0].message, "b");
}

TEST(LogEntry, DefaultEntryKnowsItsThread)
{
    const Entry entry;
    EXPECT_EQ(entry.thread, ThisThreadIdText());
    EXPECT_EQ(entry.source, "");
    EXPECT_EQ(entry.timestamp, "");
    EXPECT_EQ(entry.level, 0);
    EXPECT_EQ(entry.line, 0);
    EXPECT_EQ(entry.state, 0);
    // The thread id is filled in by the default constructor, unlike the other fields, which start
    // empty or at zero.
    EXPECT_STREQ(GetThreadIdText(), entry.thread.c_str());
}

TEST(LogTimestamp, Texts)
{
    struct Case
    {
        Halvorne::u64 time;
        const char* text;
    };
    // Times are nanoseconds from the start of 2000, and digits below a microsecond are cut, not
    // rounded: 999'999'999 ns stays in its second as .999999, and 999 ns gives .000000. The 2038
    // case lies one second past the range of a signed 32-bit Unix time. The last case wraps around
    // as unsigned but is read as 1000 ns before the start, hence 1999.
    const Case cases[] = {
        {0, "2000-01-01 00:00:00.000000"},
        {UtcTime(2016, 6, 7, 9, 3, 5, 4'211'000), "2016-06-07 09:03:05.004211"},
        {UtcTime(2016, 12, 31, 23, 59, 59, 999'999'999), "2016-12-31 23:59:59.999999"},
        {UtcTime(2038, 1, 19, 3, 14, 8, 999), "2038-01-19 03:14:08.000000"},
        {static_cast<Halvorne::u64>(-1000), "1999-12-31 23:59:59.999999"},
    };
    for (const Case& c : cases)
    {
        char text[kTimestampBufferBytes];
        FormatTimestamp(c.time, text);
        EXPECT_STREQ(text, c.text);
    }
}

TEST(LogTimestamp, FollowsTheClockAcrossSecondsAndShutdown)
{
    SetClock(TestSupport::FixedLogClock);
    TestSupport::g_logClockNow = UtcTime(2016, 6, 7, 9, 3, 5, 1'000);
    EXPECT_STREQ(GetTimestamp(), "2016-06-07 09:03:05.000001");
    // The same second with another fraction, then the next second: a text kept from the call
    // before, in whole or in part, would show in one of the two.
    TestSupport::g_logClockNow = UtcTime(2016, 6, 7, 9, 3, 5, 2'000);
    EXPECT_STREQ(GetTimestamp(), "2016-06-07 09:03:05.000002");
    TestSupport::g_logClockNow = UtcTime(2016, 6, 7, 9, 3, 6, 0);
    EXPECT_STREQ(GetTimestamp(), "2016-06-07 09:03:06.000000");
    // The first call after the thread's state is released must build the text anew, here for
    // another date altogether.
    ReleaseThreadState();
    TestSupport::g_logClockNow = UtcTime(2017, 1, 2, 3, 4, 5, 6'000);
    EXPECT_STREQ(GetTimestamp(), "2017-01-02 03:04:05.000006");
    // No fixture puts the clock back here, and the tests that follow share it.
    SetClock(nullptr);
}

TEST(LogLine, UnknownLevelsPrintAQuestionMark)
{
    // Levels run from 0 to 5; these are the nearest values outside on either side.
    EXPECT_EQ(LevelLetter(-1), '?');
    EXPECT_EQ(LevelLetter(6), '?');
    Entry entry;
    entry.level = 4;
    entry.timestamp = "T";
    entry.source = "S";
    entry.thread = "0x1";
    entry.message = "m";
    std::ostringstream stream;
    FormatEntry(stream, entry);
    EXPECT_EQ(stream.str(), "E T [S] {0x1} m"); // no line end
}

TEST(LogSinks, StreamAndDebugSinksWriteOneLineEach)
{
    Entry entry;
    entry.level = 2;
    entry.timestamp = kStartText;
    entry.source = "Main";
    entry.thread = "0xabc";
    entry.message = "hello";
    const std::string line = "I " + kStartText + " [Main] {0xabc} hello\n";

    std::ostringstream stream;
    {
        // Never attached: Log drops (no worker), Write writes on the calling thread.
        StreamSink sink(&stream);
        // Log hands an entry to a worker, and without one the entry is lost; Write bypasses the
        // worker, so its text is in the stream at once.
        sink.Log(entry);
        EXPECT_EQ(stream.str(), "");
        sink.Write(entry);
        EXPECT_EQ(stream.str(), line);
        sink.Write(entry);
    }
    // Read after the sink is gone: its destruction neither adds to the stream nor takes from it.
    EXPECT_EQ(stream.str(), line + line);

    DebugSink debug;
    ::testing::internal::CaptureStderr();
    debug.Write(entry);
    debug.Write(entry);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), line + line);

    NullSink null;
    null.Log(entry); // discards
}
} // namespace
