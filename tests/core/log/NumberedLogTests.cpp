/*
 * Checks the log facility's settings, names, file contents, slots, flush thread and shutdown under
 * a tick and a clock that the tests move by hand. The fixture points logs 0 to 4 at a temporary
 * folder, and the tests mostly compare a whole file with headers built from the fixed start time.
 * Whether a file is open is read from the process's own descriptors, and flush passes are provoked
 * by moving the tick and waiting in real time. A shutdown cannot be undone in a process, so those
 * cases run in children that report by exit code.
 */
#include "core/log/NumberedLog.h"

#include "core/log/NumberedLogDetail.h"

#include "core/file/AppPaths.h"
#include "core/base/StartupSteps.h"
#include "core/text/String.h"
#include "core/thread/Thread.h"
#include "core/time/Time.h"
#include "platform/MachineName.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestBundle.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace Halvorne;
using TestSupport::ReadFile;
using TestSupport::TempDir;

namespace
{
// 2016-06-07 09:03:05.1234567 UTC, the run's start in every test.
constexpr u64 kStart =
    (1'465'290'185ull - static_cast<u64>(Time::kEpochUnixSeconds)) * 1'000'000'000ull + 123'456'700ull;
constexpr u32 kFirstTick = 1'000'000;

// Atomic because the flush thread reads the tick while a test moves it. It runs on from test to
// test; SetUp sets back the clock but not this.
std::atomic<u32> g_tick{kFirstTick};
std::atomic<u64> g_clock{kStart};

u32 FakeTick()
{
    return g_tick.load();
}

u64 FakeClock()
{
    return g_clock.load();
}

// Moves the tick alone. Files grow older for the idle and open limits while the clock stands
// still, so the expected prefix remains 09:03:05.1234.
void Advance(u32 milliseconds)
{
    g_tick.fetch_add(milliseconds);
}

// Logs 0 to 4 have directories of their own; they are restored after each test.
constexpr int kLogsWithDirectories = 5;
// The directories as they were before the first test redirected them. TearDown puts them back, and
// the default directory test compares against them.
struct SavedDirectories
{
    bool saved = false;
    std::string directory[kLogsWithDirectories];
};
SavedDirectories g_saved;

// Asks the facility itself, so the expected headers match on whatever machine the tests run.
std::string SystemDescription()
{
    char text[Log::kSystemDescriptionBytes];
    Log::GetSystemDescription(text, sizeof text);
    return text;
}

// Whether this process holds a descriptor open on the path.
bool IsOpenHere(const std::string& path)
{
    // Descriptor links show resolved paths, so links in the wanted path must be resolved too. The
    // weak form also accepts a path that does not exist, as after an unlink.
    const std::string wanted = std::filesystem::weakly_canonical(path).string();
    DIR* fds = opendir("/proc/self/fd");
    bool found = false;
    // If the directory cannot be opened, the entry is null at once and the answer is false.
    while (dirent* entry = fds != nullptr ? readdir(fds) : nullptr)
    {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // readlink adds no terminator, so the text is built from the returned length. The entries
        // for the folder itself and its parent are no links and give -1, which the length test
        // skips.
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length > 0 && std::string(target, static_cast<size_t>(length)) == wanted)
        {
            found = true;
        }
    }
    if (fds != nullptr)
    {
        closedir(fds);
    }
    return found;
}

// Polls for a condition the flush thread brings about (it wakes every 100 ms).
template <typename Condition>
bool Eventually(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (condition())
        {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look, for a condition that came true during the final sleep.
    return condition();
}

// The text expected when a name is first written in a run. The start's fraction .1234567 is cut to
// four digits, and the blank line in front belongs to the header.
std::string StartHeader()
{
    return "\n#-----------------------------------------------------------\n"
           "# System started at 2016-06-07 09:03:05.1234\n"
           "# system: " +
           SystemDescription() +
           "\n"
           "#-----------------------------------------------------------\n";
}

// The text expected when a name that has had its start header in this run gets a new or emptied
// file. It carries a date without a time.
std::string DayHeader(const char* date)
{
    return std::string("\n#-----------------------------------------------------------\n# ") + date +
           "\n# system: " + SystemDescription() +
           "\n#-----------------------------------------------------------\n";
}

std::vector<std::string> g_callbackNames;
std::vector<std::string> g_callbackTexts;

// Copies both texts, so the checks do not lean on the caller's pointers after the call. A null
// name is replaced first, as a std::string cannot be made from one.
void RecordText(const char* fileName, const char* text)
{
    g_callbackNames.emplace_back(fileName != nullptr ? fileName : "(null)");
    g_callbackTexts.emplace_back(text);
}

// The result goes into the file as it stands: the raw write test expects this line with no rules,
// date or system line around it.
char* CustomHeader()
{
    return String::Duplicate("[custom]\n");
}

// Gives each test an empty folder and names of its own. Only the directories of logs 0 to 4 and
// the text callback are put back afterwards, so a test that changes another option has to reset it
// itself, or later tests such as the settings table will see it.
class NumberedLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_clock = kStart;
        Log::SetTickSource(FakeTick);
        Log::SetClock(FakeClock);
        // This has to come before the loop that redirects the logs, and just once, or the
        // temporary folder would be saved as the default.
        if (!g_saved.saved)
        {
            for (int log = 0; log < kLogsWithDirectories; ++log)
            {
                char directory[Log::kPathBytes];
                ASSERT_TRUE(Log::GetDirectory(log, directory, sizeof directory));
                g_saved.directory[log] = directory;
            }
            g_saved.saved = true;
        }
        Log::CloseAll(0);
        for (int log = 0; log < kLogsWithDirectories; ++log)
        {
            // Logs 0 to 4 do not follow log 0's directory, so each one is set. Higher logs without
            // a directory of their own answer with log 0's and need nothing.
            ASSERT_TRUE(Log::SetOption(log, Log::LOG_OPTION_DIRECTORY, Base().c_str()));
        }
        // Names stay unique when the tests are repeated in one process.
        static int s_run = 0;
        // The start header is written once per name in a run. A name used a second time would get
        // the day header or none, and the expected texts would not match.
        m_unique = ::testing::UnitTest::GetInstance()->current_test_info()->name() + std::to_string(++s_run);
    }

    void TearDown() override
    {
        // Files are closed while the folder still exists; m_dir is destroyed after TearDown.
        Log::CloseAll(0);
        Log::SetTextCallback(nullptr);
        for (int log = 0; log < kLogsWithDirectories; ++log)
        {
            const std::string& saved = g_saved.directory[log];
            // Null takes the log's own directory away, which is what an empty saved text stands
            // for.
            EXPECT_TRUE(
                Log::SetOption(log, Log::LOG_OPTION_DIRECTORY, saved.empty() ? nullptr : saved.c_str()));
        }
    }

    std::string Base() const { return m_dir.Path() + "/"; }
    // A name no other test of this program writes.
    std::string Name(const std::string& suffix) const { return "Logs/" + m_unique + "-" + suffix + ".log"; }
    std::string PathOf(const std::string& name) const { return Base() + name; }

    // gtest builds a new fixture object for each test, so the folder starts empty.
    TempDir m_dir;
    std::string m_unique;
};

// ---- Settings

TEST_F(NumberedLogTest, DefaultSettingsTable)
{
    struct Row
    {
        int log;
        int maxOpenMs;
        int idleMs;
        bool enabled;
    };
    // The 1 ms of logs 1 and 2 lets the first flush pass after a write close their files. Log 3 is
    // the one that starts disabled, and log 5 stands for a log that takes its values from log 0.
    const Row rows[] = {
        {0, 30'000, 15'000, true},  {1, 1, 15'000, true},      {2, 1, 15'000, true},
        {3, 30'000, 15'000, false}, {4, 30'000, 15'000, true}, {5, 30'000, 15'000, true},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(Log::GetMaxOpenTime(row.log), row.maxOpenMs) << "log " << row.log;
        EXPECT_EQ(Log::GetIdleTime(row.log), row.idleMs) << "log " << row.log;
        EXPECT_EQ(Log::IsEnabled(row.log), row.enabled) << "log " << row.log;
        EXPECT_TRUE(Log::HasTimePrefix(row.log)) << "log " << row.log;
        char mode[Log::kModeBytes];
        ASSERT_TRUE(Log::GetMode(row.log, mode, sizeof mode));
        EXPECT_STREQ(mode, "a") << "log " << row.log;
    }
    // Not an exact count, because another test in the same process may have made the table grow.
    EXPECT_GE(Log::GetLogCount(), Log::kDefaultLogCount);
}

TEST_F(NumberedLogTest, DefaultDirectoryIsTheFolderHoldingTheBundle)
{
    char app[Log::kPathBytes];
    ASSERT_TRUE(Process::GetAppDirectory(app, sizeof app));
    ASSERT_GT(std::strlen(app), 0u);
    // The slash matters: directory and name are joined as they are, with none put between them.
    EXPECT_EQ(app[std::strlen(app) - 1], '/');
    for (int log = 0; log < kLogsWithDirectories; ++log)
    {
        // The saved copy is compared because SetUp has already pointed these logs at the temporary
        // folder.
        EXPECT_EQ(g_saved.directory[log], app) << "log " << log;
    }
    // Log 5 has no directory of its own and answers with log 0's.
    ASSERT_TRUE(Log::SetOption(0, Log::LOG_OPTION_DIRECTORY, app));
    char five[Log::kPathBytes];
    ASSERT_TRUE(Log::GetDirectory(5, five, sizeof five));
    EXPECT_STREQ(five, app);
}

TEST_F(NumberedLogTest, UnsetValuesFollowLogZeroAndTheTableGrows)
{
    EXPECT_TRUE(Log::Acquire(9));
    Log::Release();
    // Asking for log 9 is enough to make the table hold logs 0 to 9, which is ten entries.
    EXPECT_GE(Log::GetLogCount(), 10);
    ASSERT_TRUE(Log::SetOption(0, Log::LOG_OPTION_IDLE_MS, 7'000));
    EXPECT_EQ(Log::GetIdleTime(9), 7'000);
    EXPECT_EQ(Log::GetIdleTime(5), 7'000);
    EXPECT_EQ(Log::GetIdleTime(1), 15'000); // a copy taken when the table was made
    ASSERT_TRUE(Log::SetOption(9, Log::LOG_OPTION_IDLE_MS, 2'000));
    EXPECT_EQ(Log::GetIdleTime(9), 2'000);
    // Zero is not stored as a limit of 0 ms. It clears the log's own value, so log 9 goes from
    // 2,000 back to log 0's 7,000.
    ASSERT_TRUE(Log::SetOption(9, Log::LOG_OPTION_IDLE_MS, 0));
    EXPECT_EQ(Log::GetIdleTime(9), 7'000);
    // Log 0's value reaches the logs that follow it, so leaving 7,000 here would break the
    // settings table and the idle timing of other tests.
    ASSERT_TRUE(Log::SetOption(0, Log::LOG_OPTION_IDLE_MS, 15'000));
}

TEST_F(NumberedLogTest, OptionsRefuseWhatTheyCannotHold)
{
    EXPECT_FALSE(Log::SetOption(-1, Log::LOG_OPTION_IDLE_MS, 1));
    EXPECT_FALSE(Log::SetOption(Log::kMaxLog + 1, Log::LOG_OPTION_IDLE_MS, 1));
    EXPECT_FALSE(Log::Acquire(-1));
    // Kinds that do not match the option.
    EXPECT_FALSE(Log::SetOption(5, Log::LOG_OPTION_MODE, 1));
    EXPECT_FALSE(Log::SetOption(5, Log::LOG_OPTION_IDLE_MS, "a"));
    EXPECT_FALSE(Log::SetOption(5, Log::LOG_OPTION_DIRECTORY, CustomHeader));
    EXPECT_FALSE(Log::SetOption(5, static_cast<Log::LogOption>(8), 1));
    // Modes that cannot write, or are not modes.
    for (const char* mode : {"r", "x", "", "abcdefgh", "aq"})
    {
        // The last mode, "aq", shows that a good first letter is not enough; the letters after it
        // are checked too.
        EXPECT_FALSE(Log::SetOption(5, Log::LOG_OPTION_MODE, mode)) << mode;
    }
    EXPECT_TRUE(Log::SetOption(5, Log::LOG_OPTION_MODE, "ab+"));
    // The cast picks the text overload, since a bare nullptr would fit the header function as
    // well. Null clears the mode, and log 5 follows log 0 again.
    EXPECT_TRUE(Log::SetOption(5, Log::LOG_OPTION_MODE, static_cast<const char*>(nullptr)));
    // A directory that could never be part of a path.
    const std::string longDirectory(Log::kPathBytes, 'd');
    // As many characters as the buffer has bytes, so there is no room left for the terminator.
    EXPECT_FALSE(Log::SetOption(5, Log::LOG_OPTION_DIRECTORY, longDirectory.c_str()));
    char small[4];
    EXPECT_FALSE(Log::GetDirectory(0, small, sizeof small));
}

// ---- Names

TEST_F(NumberedLogTest, PercentSequencesExpandFromTheRunsStart)
{
    struct Row
    {
        const char* part;
        const char* expanded;
    };
    // In "%%T" the first two signs are used up as a pair, so the T after them is plain text. A
    // single sign at the end has nothing to pair with and is dropped.
    const Row rows[] = {
        {"run-%T.log", "run-160607-090305.log"},
        {"day-%Y.log", "day-160607.log"},
        {"100%%.log", "100%.log"},
        {"odd-%x%Y.log", "odd-160607.log"}, // any other sequence is dropped
        {"end%", "end"},
        {"%%T", "%T"},
        {"plain", "plain"},
    };
    for (const Row& row : rows)
    {
        char out[64];
        ASSERT_TRUE(Log::Detail::ExpandPercents(row.part, kStart, out, sizeof out)) << row.part;
        EXPECT_STREQ(out, row.expanded) << row.part;
    }
    char small[8];
    // The expanded name has 21 characters and needs 22 bytes. The answer is false, not a cut name.
    EXPECT_FALSE(Log::Detail::ExpandPercents("run-%T.log", kStart, small, sizeof small));
}

TEST_F(NumberedLogTest, FileNamesTakeTheLogsDirectory)
{
    ASSERT_TRUE(Log::SetOption(5, Log::LOG_OPTION_DIRECTORY, "sub\\five/"));
    ASSERT_TRUE(Log::SetOption(6, Log::LOG_OPTION_DIRECTORY, "/abs/six/"));
    struct Row
    {
        int log;
        const char* name;
        std::string path;
    };
    // A name that begins with a slash or a backslash is a full path and takes no directory.
    // Otherwise the log's directory goes in front, and a relative one goes after log 0's in turn.
    // Backslashes become slashes in names and directories alike.
    const Row rows[] = {
        {0, "Logs/repair-on-demand.log", Base() + "Logs/repair-on-demand.log"},
        {0, "Logs\\run-%T.log", Base() + "Logs/run-160607-090305.log"},
        {0, "plain.log", Base() + "plain.log"},
        {0, "/var/x/%Y.log", "/var/x/160607.log"},
        {0, "\\var\\y.log", "/var/y.log"},
        {5, "Exceptions.log", Base() + "sub/five/Exceptions.log"}, // relative: after log 0's
        {6, "a/b.log", "/abs/six/a/b.log"},
        {7, "c.log", Base() + "c.log"}, // no directory: log 0's
    };
    for (const Row& row : rows)
    {
        char path[Log::kPathBytes];
        ASSERT_TRUE(Log::ExpandFileName(row.log, row.name, path, sizeof path)) << row.name;
        EXPECT_EQ(path, row.path) << row.name;
    }
    // The fixture does not restore logs 5 and 6, and later tests rely on both following log 0.
    ASSERT_TRUE(Log::SetOption(5, Log::LOG_OPTION_DIRECTORY, static_cast<const char*>(nullptr)));
    ASSERT_TRUE(Log::SetOption(6, Log::LOG_OPTION_DIRECTORY, static_cast<const char*>(nullptr)));
}

TEST_F(NumberedLogTest, PathsThatDoNotFitAreRefusedNotCut)
{
    char path[Log::kPathBytes];
    const std::string tooLong = std::string(Log::kPathBytes, 'n');
    EXPECT_FALSE(Log::ExpandFileName(0, tooLong.c_str(), path, sizeof path));
    // Fits as a name, not after the directory.
    const std::string almost = std::string(Log::kPathBytes - 1 - Base().size() + 1, 'n');
    // The name has kPathBytes minus the length of Base() characters. Joined, that makes exactly
    // kPathBytes characters, one more than fit beside the terminator.
    EXPECT_FALSE(Log::ExpandFileName(0, almost.c_str(), path, sizeof path));
    // The expansion is what does not fit.
    const std::string expanding = std::string(Log::kPathBytes - 1 - Base().size() - 2, 'n') + "%T";
    // Before the expansion the joined path has kPathBytes - 1 characters and would just fit. "%T"
    // then grows from 2 to 13 characters and takes it 11 over, so the length has to be judged
    // after expanding.
    EXPECT_FALSE(Log::ExpandFileName(0, expanding.c_str(), path, sizeof path));
    EXPECT_FALSE(Log::ExpandFileName(0, nullptr, path, sizeof path));
    char tiny[8];
    EXPECT_FALSE(Log::ExpandFileName(0, "a.log", tiny, sizeof tiny));
    // And nothing is written for them.
    Log::PrintfToFile(0, expanding.c_str(), "x\n");
    EXPECT_TRUE(std::filesystem::is_empty(m_dir.Path()));
}

// ---- Writes

TEST_F(NumberedLogTest, FirstWriteMakesTheFolderWritesTheStartHeaderThenThePrefixedLine)
{
    const std::string name = Name("first");
    Log::PrintfToFile(0, name.c_str(), "Repairing %s: %d bytes\n", "data.vna", 512);
    const std::string path = PathOf(name);
    // The file is still open at this point, so the text must have reached it by the time the write
    // returned.
    EXPECT_EQ(ReadFile(path), StartHeader() + "09:03:05.1234 Repairing data.vna: 512 bytes\n");
    struct stat folder;
    ASSERT_EQ(stat((Base() + "Logs").c_str(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    // The mask can only be read by setting another one, so it is put back at once.
    const mode_t mask = umask(0);
    umask(mask);
    // Permissions are compared under the user's own mask: with 077 the folder is expected to have
    // 0700, and the file below 0600.
    EXPECT_EQ(folder.st_mode & 07777, 0755u & ~mask) << std::oct << folder.st_mode;
    struct stat file;
    ASSERT_EQ(stat(path.c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 07777, 0644u & ~mask) << std::oct << file.st_mode;
    EXPECT_TRUE(IsOpenHere(path));
}

TEST_F(NumberedLogTest, TheHeaderComesOncePerRunAndTheDayHeaderForANewFile)
{
    const std::string name = Name("headers");
    const std::string path = PathOf(name);
    Log::PrintfToFile(0, name.c_str(), "one\n");
    Log::PrintfToFile(0, name.c_str(), "two\n");
    const std::string firstOpen = StartHeader() + "09:03:05.1234 one\n09:03:05.1234 two\n";
    EXPECT_EQ(ReadFile(path), firstOpen);
    // Closed and opened again: the file exists, so no header.
    Log::CloseAll(0);
    EXPECT_FALSE(IsOpenHere(path));
    Log::PrintfToFile(0, name.c_str(), "three\n");
    EXPECT_EQ(ReadFile(path), firstOpen + "09:03:05.1234 three\n");
    // Gone and written the next day: a new file gets the day header.
    Log::CloseAll(0);
    // The file is closed first, because an open descriptor would keep the unlinked file alive and
    // text could go there instead of into a new one.
    ASSERT_EQ(unlink(path.c_str()), 0);
    // Exactly one day in nanoseconds, so the header's date moves on while the time prefix stays
    // the same.
    g_clock = kStart + 86'400ull * 1'000'000'000ull;
    Log::PrintfToFile(0, name.c_str(), "four\n");
    EXPECT_EQ(ReadFile(path), DayHeader("2016-06-08") + "09:03:05.1234 four\n");
}

TEST_F(NumberedLogTest, TheTimeOfDayPrefix)
{
    struct Row
    {
        u64 sinceStart;
        const char* prefix;
    };
    // Worked from the start's .123456700: adding 99,999 ns gives .123556699, cut to 1235 where
    // rounding would give 1236. Adding 876,543,300 ns lands on the next full second, and 14 h 56
    // min turns 09:03 into 23:59.
    const Row rows[] = {
        {0, "09:03:05.1234 "},
        {99'999, "09:03:05.1235 "}, // the fraction is cut, not rounded
        {876'543'300ull, "09:03:06.0000 "},
        {14ull * 3600 * 1'000'000'000ull + 56ull * 60 * 1'000'000'000ull, "23:59:05.1234 "},
    };
    const std::string name = Name("prefix");
    std::string expected = StartHeader();
    for (const Row& row : rows)
    {
        g_clock = kStart + row.sinceStart;
        Log::PrintfToFile(0, name.c_str(), "x\n");
        expected += std::string(row.prefix) + "x\n";
    }
    EXPECT_EQ(ReadFile(PathOf(name)), expected);
}

TEST_F(NumberedLogTest, NoTimePrefixAndLongMessagesAndRawWrites)
{
    const std::string name = Name("raw");
    // Both options are set before the first write, since the header goes out when the file is
    // first opened.
    ASSERT_TRUE(Log::SetOption(5, Log::LOG_OPTION_NO_TIME_PREFIX, 1));
    ASSERT_TRUE(Log::SetOption(5, Log::LOG_OPTION_START_HEADER, CustomHeader));
    const std::string longText(10'000, 'L');
    Log::PrintfToFile(5, name.c_str(), "%s\n", longText.c_str());
    // The I64 length has to be read as a 64-bit integer: 1 shifted by 40 is 1099511627776, which
    // 32 bits could not hold.
    Log::PrintfToFile(5, name.c_str(), "%I64d\n", static_cast<long long>(1) << 40);
    EXPECT_EQ(ReadFile(PathOf(name)), "[custom]\n" + longText + "\n1099511627776\n");
    ASSERT_TRUE(Log::SetOption(5, Log::LOG_OPTION_NO_TIME_PREFIX, 0));
    ASSERT_TRUE(Log::SetOption(5, Log::LOG_OPTION_START_HEADER, static_cast<Log::HeaderFunction>(nullptr)));
    // Raw bytes reopen the file in binary append; the slot wrote its header already.
    const char bytes[] = {'a', '\0', 'b', '\n'};
    // The zero byte in the middle shows that the given length counts and not a terminator. Raw
    // writes get a time prefix as well, one for each call.
    Log::Write(5, name.c_str(), bytes, sizeof bytes);
    const std::string big(3000, 'R');
    Log::Write(5, name.c_str(), big.data(), static_cast<u32>(big.size()));
    EXPECT_EQ(ReadFile(PathOf(name)), "[custom]\n" + longText + "\n1099511627776\n" + "09:03:05.1234 " +
                                          std::string(bytes, sizeof bytes) + "09:03:05.1234 " + big);
}

TEST_F(NumberedLogTest, LogThreeIsSilentAndLogZeroSilencesEveryLog)
{
    const std::string name = Name("silent");
    Log::PrintfToFile(3, name.c_str(), "dropped\n");
    Log::Write(3, name.c_str(), "dropped\n", 8);
    EXPECT_FALSE(std::filesystem::exists(PathOf(name)));
    // Printf does not test the flags.
    Log::Printf(3, name.c_str(), "forced\n");
    // Searches for the text alone, as the header and prefix are not the point here.
    EXPECT_NE(ReadFile(PathOf(name)).find("forced\n"), std::string::npos);

    const std::string other = Name("silenced");
    ASSERT_TRUE(Log::SetOption(0, Log::LOG_OPTION_DISABLED, 1));
    // Log 1 has settings of its own and log 5 follows log 0, yet both go quiet through log 0's
    // switch.
    for (int log : {0, 1, 5})
    {
        EXPECT_FALSE(Log::IsEnabled(log));
        Log::PrintfToFile(log, other.c_str(), "dropped\n");
    }
    // Left on, this would silence the tests that come after.
    ASSERT_TRUE(Log::SetOption(0, Log::LOG_OPTION_DISABLED, 0));
    EXPECT_FALSE(std::filesystem::exists(PathOf(other)));
}

TEST_F(NumberedLogTest, LogFourGoesToTheTextCallback)
{
    g_callbackNames.clear();
    g_callbackTexts.clear();
    const std::string name = Name("callback");
    Log::PrintfToFile(4, name.c_str(), "no receiver yet\n");
    Log::SetTextCallback(RecordText);
    Log::PrintfToFile(4, name.c_str(), "value %d\n", 42);
    const std::string longText(3000, 'c');
    Log::PrintfToFile(4, name.c_str(), "%s", longText.c_str());
    Log::Write(4, name.c_str(), "raw\n", 4); // raw writes to log 4 are ignored
    // Five calls, but two texts: the first is dropped and not kept for a later receiver, the raw
    // one is ignored, and the remaining formatted calls are those below plus none from before the
    // callback was set.
    ASSERT_EQ(g_callbackTexts.size(), 2u);
    EXPECT_EQ(g_callbackNames[0], name);
    // The receiver gets the name as the caller gave it and a text without time prefix or header.
    EXPECT_EQ(g_callbackTexts[0], "value 42\n");
    // The 3,000 characters are cut to the callback buffer, less one byte for the terminator.
    EXPECT_EQ(g_callbackTexts[1], longText.substr(0, Log::kCallbackTextBytes - 1));
    EXPECT_FALSE(std::filesystem::exists(PathOf(name)));
}

TEST_F(NumberedLogTest, TruncatingModeEmptiesTheFileAtEachOpen)
{
    const std::string name = Name("truncate");
    ASSERT_TRUE(Log::SetOption(5, Log::LOG_OPTION_MODE, "w"));
    ASSERT_TRUE(Log::SetOption(5, Log::LOG_OPTION_NO_TIME_PREFIX, 1));
    Log::PrintfToFile(5, name.c_str(), "first\n");
    // Without this the second write would go on in the open file, and "w" would have nothing to
    // empty.
    Log::CloseAll(5);
    Log::PrintfToFile(5, name.c_str(), "second\n");
    // The second open throws away the start header along with "first". That header is not written
    // twice for a name, so the emptied file gets the day header.
    EXPECT_EQ(ReadFile(PathOf(name)), DayHeader("2016-06-07") + "second\n");
    ASSERT_TRUE(Log::SetOption(5, Log::LOG_OPTION_MODE, static_cast<const char*>(nullptr)));
    ASSERT_TRUE(Log::SetOption(5, Log::LOG_OPTION_NO_TIME_PREFIX, 0));
}

TEST_F(NumberedLogTest, ALinkInThePlaceOfALogFileIsRefused)
{
    const std::string target = m_dir / "target";
    TestSupport::WriteFile(target, "keep\n");
    const std::string name = Name("link");
    // The folder is made by hand because the link must be in place before the first write.
    std::filesystem::create_directories(Base() + "Logs");
    ASSERT_EQ(symlink(target.c_str(), PathOf(name).c_str()), 0);
    Log::PrintfToFile(0, name.c_str(), "must not land in the target\n");
    EXPECT_EQ(ReadFile(target), "keep\n");
    // A dangling link is no way to create a file either.
    const std::string dangling = Name("dangling");
    ASSERT_EQ(symlink((m_dir / "nowhere").c_str(), PathOf(dangling).c_str()), 0);
    Log::PrintfToFile(0, dangling.c_str(), "x\n");
    // Opening with creation through a dangling link would make its target, so the missing target
    // shows that the link was not followed.
    EXPECT_FALSE(std::filesystem::exists(m_dir / "nowhere"));
    // Nor is a FIFO a place to block in.
    const std::string fifo = Name("fifo");
    ASSERT_EQ(mkfifo(PathOf(fifo).c_str(), 0644), 0);
    // A plain open of a FIFO for writing waits for a reader, and there is none. There is nothing
    // to compare afterwards; what counts is that this call returns.
    Log::PrintfToFile(0, fifo.c_str(), "x\n");
}

TEST_F(NumberedLogTest, ALinkInThePlaceOfALogFolderIsNotPassedThrough)
{
    const std::string elsewhere = m_dir / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    const std::string name = Name("through");
    const std::string fileName = std::filesystem::path(name).filename().string();
    // Here the link is the folder itself, not the file, so a check of the last path part alone
    // would not catch it.
    ASSERT_EQ(symlink(elsewhere.c_str(), (Base() + "Logs").c_str()), 0);
    Log::PrintfToFile(0, name.c_str(), "must not land elsewhere\n");
    // Nor are folders made through a link further down.
    Log::PrintfToFile(0, ("Logs/deeper/" + fileName).c_str(), "x\n");
    // Covers both writes above: neither the file nor a folder "deeper" has turned up behind the
    // link.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));

    // A folder of the name that is missing is made, and handed the file.
    ASSERT_EQ(unlink((Base() + "Logs").c_str()), 0);
    const std::string nested = "Logs/a/b/" + fileName;
    Log::PrintfToFile(0, nested.c_str(), "kept\n");
    EXPECT_EQ(ReadFile(PathOf(nested)), StartHeader() + "09:03:05.1234 kept\n");
    const mode_t mask = umask(0);
    umask(mask);
    struct stat folder;
    // lstat does not follow links, so this shows a real folder at the end of the path.
    ASSERT_EQ(lstat((Base() + "Logs/a/b").c_str(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_mode & 07777, 0755u & ~mask);
}

TEST_F(NumberedLogTest, ADirectoryWithoutItsSlashRunsOnIntoTheName)
{
    ASSERT_TRUE(Log::SetOption(5, Log::LOG_OPTION_DIRECTORY, (Base() + "five").c_str()));
    const std::string name = Name("joined");
    Log::PrintfToFile(5, name.c_str(), "x\n");
    ASSERT_TRUE(Log::SetOption(5, Log::LOG_OPTION_DIRECTORY, static_cast<const char*>(nullptr)));
    // "five" and "Logs/..." run together into a folder named "fiveLogs", which is made like any
    // other missing folder.
    EXPECT_EQ(ReadFile(Base() + "five" + name), StartHeader() + "09:03:05.1234 x\n");
    EXPECT_FALSE(std::filesystem::exists(Base() + "five"));
}

TEST_F(NumberedLogTest, AFileThatCannotBeOpenedIsTriedAgainAtTheNextWrite)
{
    const std::string name = Name("retry");
    std::filesystem::create_directories(Base() + "Logs");
    // A folder cannot be opened for writing, so the first open fails.
    std::filesystem::create_directory(PathOf(name)); // a folder in its place
    Log::PrintfToFile(0, name.c_str(), "lost\n");
    std::filesystem::remove(PathOf(name));
    Log::PrintfToFile(0, name.c_str(), "kept\n");
    // The start header is still there for the second write: a failed open does not use it up, and
    // the lost line is not made up for.
    EXPECT_EQ(ReadFile(PathOf(name)), StartHeader() + "09:03:05.1234 kept\n");
}

// ---- Slots

TEST_F(NumberedLogTest, SeventeenNamesShareSixteenSlots)
{
    // Fifteen names on log 0 and one on log 1, written in turn a millisecond apart.
    std::vector<std::string> names;
    // Log 1 gets the file with index 7, so that one slot in the middle can be closed by a pass
    // while its neighbours stay open.
    for (int i = 0; i < Log::kSlotCount; ++i)
    {
        names.push_back(Name("slot" + std::to_string(i)));
        Log::PrintfToFile(i == 7 ? 1 : 0, names.back().c_str(), "%d\n", i);
        // Gives every name a different last write time, so it is certain which slot is the least
        // recently written.
        Advance(1);
    }
    for (const std::string& name : names)
    {
        EXPECT_TRUE(IsOpenHere(PathOf(name))) << name;
    }
    // Log 1 closes at the first pass after its write; the others stay.
    Log::FlushIdle();
    EXPECT_FALSE(IsOpenHere(PathOf(names[7])));
    EXPECT_TRUE(IsOpenHere(PathOf(names[0])));
    // The 17th name takes the closed slot rather than the oldest open one.
    const std::string seventeenth = Name("slot16");
    Log::PrintfToFile(0, seventeenth.c_str(), "16\n");
    EXPECT_TRUE(IsOpenHere(PathOf(seventeenth)));
    EXPECT_TRUE(IsOpenHere(PathOf(names[0])));
    // With every slot open, the 18th closes the least recently written: name 0.
    Advance(1);
    const std::string eighteenth = Name("slot17");
    Log::PrintfToFile(0, eighteenth.c_str(), "17\n");
    EXPECT_TRUE(IsOpenHere(PathOf(eighteenth)));
    EXPECT_FALSE(IsOpenHere(PathOf(names[0])));
    EXPECT_TRUE(IsOpenHere(PathOf(names[1])));
    // A name that takes over a slot writes its own start header.
    EXPECT_EQ(ReadFile(PathOf(eighteenth)), StartHeader() + "09:03:05.1234 17\n");
    // Name 0 comes back, in another slot: appended after what it wrote before, with no
    // second start header in the middle of its file.
    Log::PrintfToFile(0, names[0].c_str(), "again\n");
    // Taking a slot for name 0 pushes out name 1, which is now the one with the oldest write.
    EXPECT_EQ(ReadFile(PathOf(names[0])), StartHeader() + "09:03:05.1234 0\n09:03:05.1234 again\n");
    // And the name it pushed out comes back the same way.
    EXPECT_FALSE(IsOpenHere(PathOf(names[1])));
    Log::PrintfToFile(0, names[1].c_str(), "back\n");
    EXPECT_EQ(ReadFile(PathOf(names[1])), StartHeader() + "09:03:05.1234 1\n09:03:05.1234 back\n");
}

TEST_F(NumberedLogTest, AFileGetsOneStartHeaderARunWhicheverSlotWritesIt)
{
    // Every slot taken by a name of its own, then each name pushed out in turn by a
    // newcomer and written again: each file keeps the one header of its first write.
    const std::string comeback = Name("comeback");
    const std::string path = PathOf(comeback);
    Log::PrintfToFile(0, comeback.c_str(), "first\n");
    std::string expected = StartHeader() + "09:03:05.1234 first\n";
    for (int round = 0; round < 3; ++round)
    {
        for (int i = 0; i < Log::kSlotCount; ++i)
        {
            // Each newcomer is younger than the name under test, so sixteen of them cannot find
            // room without taking its slot.
            Advance(1);
            const std::string other = Name("push" + std::to_string(round) + "-" + std::to_string(i));
            Log::PrintfToFile(0, other.c_str(), "x\n");
        }
        ASSERT_FALSE(IsOpenHere(path)) << round;
        Advance(1);
        Log::PrintfToFile(0, comeback.c_str(), "round %d\n", round);
        expected += "09:03:05.1234 round " + std::to_string(round) + "\n";
    }
    // Four opens, one header: whether it has been written is remembered for the name and does not
    // go with the slot.
    EXPECT_EQ(ReadFile(path), expected);
    // Removed meanwhile and written again: a new file, so the day's header.
    Log::CloseAll(0);
    ASSERT_TRUE(std::filesystem::remove(path));
    Log::PrintfToFile(0, comeback.c_str(), "new\n");
    EXPECT_EQ(ReadFile(path), DayHeader("2016-06-07") + "09:03:05.1234 new\n");
    // Raw bytes into a headed file add no header either.
    Log::CloseAll(0);
    const std::string rawName = Name("rawcomeback");
    Log::Write(0, rawName.c_str(), "r1\n", 3);
    for (int i = 0; i < Log::kSlotCount; ++i)
    {
        Advance(1);
        Log::PrintfToFile(0, Name("rawpush" + std::to_string(i)).c_str(), "x\n");
    }
    ASSERT_FALSE(IsOpenHere(PathOf(rawName)));
    // The same rule holds for raw writes: pushed out and opened again, the file gets a prefix and
    // the bytes but no second header.
    Log::Write(0, rawName.c_str(), "r2\n", 3);
    EXPECT_EQ(ReadFile(PathOf(rawName)), StartHeader() + "09:03:05.1234 r1\n09:03:05.1234 r2\n");
}

TEST_F(NumberedLogTest, LongNamesOutgrowTheTextPool)
{
    // Each name and path take about 1,300 bytes of the 4,096-byte pool.
    const std::string folder =
        std::string(200, 'f') + "/" + std::string(200, 'g') + "/" + std::string(200, 'h') + "/";
    std::vector<std::string> names;
    for (int round = 0; round < 3; ++round)
    {
        // Sixteen names at about 1,300 bytes come to some 20,800 bytes, five times the pool, so
        // the texts cannot all stay in its first size.
        for (int i = 0; i < Log::kSlotCount; ++i)
        {
            if (round == 0)
            {
                names.push_back(folder + m_unique + std::to_string(i) + ".log");
            }
            Log::PrintfToFile(0, names[static_cast<size_t>(i)].c_str(), "%d.%d\n", round, i);
        }
        // Each reopen puts the texts into the pool again.
        Log::CloseAll(0);
    }
    for (int i = 0; i < Log::kSlotCount; ++i)
    {
        const std::string text = ReadFile(PathOf(names[static_cast<size_t>(i)]));
        const std::string lines = "09:03:05.1234 0." + std::to_string(i) + "\n09:03:05.1234 1." +
                                  std::to_string(i) + "\n09:03:05.1234 2." + std::to_string(i) + "\n";
        // Each file was opened three times and still has one header, so the long names were
        // recognised after their texts had been stored anew.
        EXPECT_EQ(text, StartHeader() + lines) << i;
    }
}

// ---- The flush thread

TEST_F(NumberedLogTest, TheFlushThreadClosesIdleFilesAndAReopenAppends)
{
    const std::string name = Name("idle");
    const std::string path = PathOf(name);
    Log::PrintfToFile(0, name.c_str(), "before\n");
    ASSERT_TRUE(IsOpenHere(path));
    Advance(14'000); // idle 14 s: under the limit, and the pass is due
    // Real time for about three wakes of the flush thread, so a file closed too early would be
    // noticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(IsOpenHere(path));
    Advance(6'000); // idle 20 s, and a pass due however recent the last one was
    // Polled because the close happens on the other thread, at its next wake after the tick has
    // moved.
    EXPECT_TRUE(Eventually([&] { return !IsOpenHere(path); }));
    Log::PrintfToFile(0, name.c_str(), "after\n");
    EXPECT_EQ(ReadFile(path), StartHeader() + "09:03:05.1234 before\n09:03:05.1234 after\n");
}

TEST_F(NumberedLogTest, TheFlushThreadClosesFilesOpenTooLongThoughInUse)
{
    const std::string name = Name("maxopen");
    const std::string path = PathOf(name);
    ASSERT_TRUE(Log::SetOption(5, Log::LOG_OPTION_MAX_OPEN_MS, 20'000));
    // Raised well above the steps below, so that the open limit is the one that can close the
    // file.
    ASSERT_TRUE(Log::SetOption(5, Log::LOG_OPTION_IDLE_MS, 60'000));
    Log::PrintfToFile(5, name.c_str(), "0\n");
    for (int step = 1; step <= 3; ++step)
    {
        // The file ages 6, 12 and 18 s against a limit of 20 s, and each write makes it fresh
        // again for the idle limit. The pause lets the flush thread wake at least once in the
        // usual case before the check.
        Advance(6'000);
        Log::PrintfToFile(5, name.c_str(), "%d\n", step);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ASSERT_TRUE(IsOpenHere(path)) << step; // open for 18 s at most
    }
    Advance(6'000); // open for 24 s
    EXPECT_TRUE(Eventually([&] { return !IsOpenHere(path); }));
    // Zero hands both limits back to log 0's values, which the fixture would not do.
    ASSERT_TRUE(Log::SetOption(5, Log::LOG_OPTION_MAX_OPEN_MS, 0));
    ASSERT_TRUE(Log::SetOption(5, Log::LOG_OPTION_IDLE_MS, 0));
}

TEST_F(NumberedLogTest, LogsOneAndTwoCloseAtTheFirstPassAfterAWrite)
{
    for (int log : {1, 2})
    {
        const std::string name = Name("log" + std::to_string(log));
        Log::PrintfToFile(log, name.c_str(), "x\n");
        // The tick stands still since the write, so the open time is 0 and the 1 ms limit is not
        // yet reached, even if a pass comes now.
        ASSERT_TRUE(IsOpenHere(PathOf(name)));
        Advance(5'001);
        EXPECT_TRUE(Eventually([&] { return !IsOpenHere(PathOf(name)); })) << log;
    }
}

// Carries the result out of the thread walk. It counts matches instead of noting one, so the test
// can insist on a single flush thread.
struct FlushThreadProbe
{
    int found = 0;
    pthread_t handle{};
};

// Called for each thread record, with the probe as the user pointer. The record's own name is
// empty, so the thread is told apart by the name the kernel holds, which at 13 characters is
// within the 15 that Linux keeps.
void FindFlushThread(Thread::ThreadRecord* record, void* user)
{
    auto* probe = static_cast<FlushThreadProbe*>(user);
    char kernelName[32] = {};
    const pthread_t handle = Thread::GetNativeHandle(record);
    if (handle != pthread_t{} && std::strcmp(Thread::GetName(record), "") == 0 &&
        pthread_getname_np(handle, kernelName, sizeof kernelName) == 0 &&
        std::strcmp(kernelName, "Halvorne::Log") == 0)
    {
        ++probe->found;
        probe->handle = handle;
    }
}

TEST_F(NumberedLogTest, TheFlushThreadHasAnEmptyNameAndA64KiBStackAndStartsWithTheFirstWrite)
{
    FlushThreadProbe before;
    Thread::ForEachThread(FindFlushThread, &before);
    // Only a run whose first write is this test's can see the time before it.
    const bool fresh = before.found == 0;
    Log::PrintfToFile(0, Name("thread").c_str(), "x\n");
    FlushThreadProbe after;
    Thread::ForEachThread(FindFlushThread, &after);
    // One thread is expected in either case, as a further write must not start a second. Whether
    // it was running before depends on the tests run earlier and only changes the message.
    ASSERT_EQ(after.found, 1) << (fresh ? "started by this write" : "started earlier");
    pthread_attr_t attributes;
    // Reads the attributes of the running thread, stack size included. The object has to be
    // destroyed after use.
    ASSERT_EQ(pthread_getattr_np(after.handle, &attributes), 0);
    size_t size = 0;
    EXPECT_EQ(pthread_attr_getstacksize(&attributes, &size), 0);
    pthread_attr_destroy(&attributes);
    EXPECT_GE(size, static_cast<size_t>(Log::kFlushStackBytes));
    // The system may give more than was asked for, so the size is held to a range: for 64 KiB,
    // from 64 up to just under 256 KiB.
    EXPECT_LT(size, 4u * static_cast<size_t>(Log::kFlushStackBytes));
}

// ---- Next to the bundle

TEST(NumberedLogInBundle, RepairNotesAndExceptions)
{
    // In an ordinary run this would write next to the test program itself, so it does its work
    // only when started from a bundle.
    if (!TestSupport::InBundle())
    {
        GTEST_SKIP() << "run by NumberedLogDefaultDirectory from a test bundle";
    }
    // The clock is the one thing replaced. The directories stay at their defaults, which is why
    // the fixture is not used.
    Log::SetClock(FakeClock);
    Log::PrintfToFile(0, "Logs/repair-on-demand.log", "Repaired %s\n", "data.vna");
    Log::PrintfToFile(5, "Exceptions.log", "rip=%016llx\n", 0x401000ull);
}

TEST(NumberedLogDefaultDirectory, TheFirstRepairNoteMakesTheLogsFolderNextToTheBundle)
{
    TestSupport::TestBundle bundle;
    // Runs the test above as a process of its own, so the facility there starts fresh and has
    // finished when the files are read.
    ASSERT_EQ(bundle.Run("NumberedLogInBundle.RepairNotesAndExceptions"), 0);
    const std::string folder = bundle.Folder() + "Logs";
    EXPECT_EQ(ReadFile(folder + "/repair-on-demand.log"),
              StartHeader() + "09:03:05.1234 Repaired data.vna\n");
    // Log 5 has no directory and uses log 0's, so its file lies beside the Logs folder. The value
    // is padded to 16 hex digits.
    EXPECT_EQ(ReadFile(bundle.Folder() + "Exceptions.log"),
              StartHeader() + "09:03:05.1234 rip=0000000000401000\n");
    const mode_t mask = umask(0);
    umask(mask);
    struct stat info;
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u & ~mask);
    ASSERT_EQ(stat((folder + "/repair-on-demand.log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u & ~mask);
}

// ---- Shutdown

// Runs in a fresh process (the facility does not start again in a run); gives 0 when
// every write after the shutdown was a no-op.
int WriteShutDownWrite(const std::string& base, const std::string& name, bool writeFirst)
{
    const std::string path = base + name;
    // Without a first write the shutdown meets a facility whose settings are in place but which
    // has not yet opened this file.
    if (writeFirst)
    {
        Log::PrintfToFile(0, name.c_str(), "before\n");
    }
    const std::string before = ReadFile(path);
    Log::Shutdown();
    // All three ways of writing are tried. Printf matters most, as it does not look at the flags
    // that disable a log.
    Log::PrintfToFile(0, name.c_str(), "after\n");
    Log::Write(0, name.c_str(), "after\n", 6);
    Log::Printf(0, name.c_str(), "after\n");
    Log::CloseAll(0);
    Log::FlushIdle();
    int result = 0;
    char mode[Log::kModeBytes];
    // Code 1 means a file was changed or held open, and code 2 below means that the settings still
    // answered.
    if (ReadFile(path) != before || IsOpenHere(path))
    {
        result = 1;
    }
    else if (Log::Acquire(0) || Log::GetLogCount() != 0 || Log::GetMode(0, mode, sizeof mode) ||
             Log::SetOption(0, Log::LOG_OPTION_IDLE_MS, 1))
    {
        result = 2;
    }
    Log::Shutdown(); // a second shutdown does nothing
    // The process ends through std::exit, which leaves the fixture's folder behind, so it is
    // removed here.
    std::filesystem::remove_all(base);
    return result;
}

TEST_F(NumberedLogTest, WritesAfterShutdownDoNothing)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string name = Name("shutdown");
    // The child runs the fixture's SetUp for itself, so Base() here is the child's own folder, and
    // the parent's logs stay open for business.
    EXPECT_EXIT(std::exit(WriteShutDownWrite(Base(), name, true)), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::exit(WriteShutDownWrite(Base(), name, false)), ::testing::ExitedWithCode(0), "");
}

int ShutDownBeforeStart(const std::string& base)
{
    FlushThreadProbe probe;
    // This must be the first call into the facility, as the case is a shutdown with nothing
    // started before it.
    Log::Shutdown();
    if (Log::GetStartTime() != 0 || Log::SetOption(0, Log::LOG_OPTION_DIRECTORY, base.c_str()))
    {
        return 1;
    }
    // The directory was refused above, so the name carries the whole path.
    Log::PrintfToFile(0, (base + "never.log").c_str(), "x\n");
    Thread::ForEachThread(FindFlushThread, &probe);
    const bool wrote = std::filesystem::exists(base + "never.log");
    std::filesystem::remove_all(base);
    // The choice covers both conditions: a file or a flush thread gives 2, and neither gives 0.
    return wrote || probe.found != 0 ? 2 : 0;
}

// A plain test without the fixture, whose SetUp sets options and so would start the facility
// before the shutdown.
TEST(NumberedLogShutdown, AFacilityShutDownBeforeItsFirstUseNeverStarts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    EXPECT_EXIT(std::exit(ShutDownBeforeStart(dir.Path() + "/")), ::testing::ExitedWithCode(0), "");
}

TEST(NumberedLogModule, RegisteredByTheStaticInitialisationWithItsUse)
{
    // Positions count from 0, so this shows that the step had its turn before any test ran.
    EXPECT_GE(Startup::RunPosition(Startup::STEP_NUMBERED_LOGS), 0);
    u16 id = 0;
    ASSERT_TRUE(Using::FindModuleId("Halvorne::Log", id));
    const Using::Module* module = Using::Global().GetModule(id);
    EXPECT_EQ(module->useCount, 1);
    EXPECT_EQ(module->shutdown, Log::Shutdown);
    // Stops here on null, since the lines below read through the pointer.
    ASSERT_NE(module->dependencies, nullptr);
    u16 time = 0;
    ASSERT_TRUE(Using::FindModuleId("Halvorne::Time", time));
    EXPECT_EQ(module->dependencies->module, time);
    // The end of the list: Time is the single module that this one depends on.
    EXPECT_EQ(module->dependencies->next, nullptr);
}
} // namespace
