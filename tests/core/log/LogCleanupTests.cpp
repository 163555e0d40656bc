/*
 * Checks which log files a clean-up deletes and what it logs about them. The fixture fixes the
 * time at kNow and captures log entries in m_record. Tests create files, set their ages relative
 * to that time, run CleanupLogFolder, then compare the folder through Remaining with the captured
 * lines through Logged. Two limits are exercised, fifteen files for a prefix and fourteen days of
 * age, and most tests keep clear of one limit to test the other.
 */
#include "core/log/LogCleanup.h"
#include "core/log/LogFileSink.h"
#include "core/log/LogMessage.h"
#include "core/log/LogRegistry.h"

#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace wynd::log;
using TestSupport::CaptureSink;
using TestSupport::LogRecord;
using TestSupport::TempDir;
using TestSupport::UtcTime;

namespace
{
// Ages are counted in seconds, the unit SetAge subtracts from the file time.
constexpr long long kMinute = 60;
constexpr long long kHour = 60 * kMinute;
constexpr long long kDay = 24 * kHour;

// Half a second past the whole second: the age limit has microseconds.
const Halvorne::u64 kNow = UtcTime(2016, 6, 7, 9, 3, 5, 500'000'000);
const long long kNowUnix = Halvorne::Time::ToUnixTime(kNow);

// The order matters where a name begins with more than one prefix, as
// ANameCountsForTheFirstPrefixItBeginsWith shows.
const std::vector<std::string> kPrefixes = {"wyndmoor-setup", "wyndmoor-launcher"};

class LogCleanupTest : public ::testing::Test
{
protected:
    // The ages only make sense against kNow. Measured against the real clock, every file here
    // would be far beyond the age limit.
    void SetUp() override { TestSupport::StartCapturedLogging(kNow, &m_record); }
    void TearDown() override { TestSupport::StopCapturedLogging(); }

    // A file last written age seconds before now.
    void MakeFile(const std::string& name, long long age)
    {
        const std::string path = m_dir / name;
        // The file is written before its age is set, since writing moves its time to the present.
        TestSupport::WriteFile(path, "x\n");
        SetAge(path, age);
    }
    static void SetAge(const std::string& path, long long age)
    {
        // The two entries are the access time and the modification time, both set to the same
        // moment.
        const timespec times[2] = {{static_cast<time_t>(kNowUnix - age), 0},
                                   {static_cast<time_t>(kNowUnix - age), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
    }

    std::vector<std::string> Remaining() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path()))
        {
            names.push_back(entry.path().filename().string());
        }
        // A directory iterator gives no fixed order, so the names are sorted to be comparable.
        // Folders are listed too.
        std::sort(names.begin(), names.end());
        return names;
    }
    // The names the clean-up logged, in its order.
    std::vector<std::string> Logged() const
    {
        std::vector<std::string> names;
        for (const Entry& entry : m_record.entries)
        {
            // Every captured entry has to be a removal line, so an unexpected message from the
            // clean-up fails the test here.
            EXPECT_EQ(entry.source, "Main");
            EXPECT_EQ(entry.level, 1);
            const std::string prefix = kRemovingLogFileText;
            EXPECT_EQ(entry.message.compare(0, prefix.size(), prefix), 0) << entry.message;
            names.push_back(entry.message.substr(prefix.size()));
        }
        return names;
    }

    static std::string Numbered(const char* prefix, int n)
    {
        char name[64];
        // Two digits keep the order by name the same as the order by number, so "-02" sorts before
        // "-10".
        std::snprintf(name, sizeof name, "%s-%02d.log", prefix, n);
        return name;
    }

    TempDir m_dir;
    // Entries pile up here over several clean-ups in one test unless they are cleared.
    LogRecord m_record;
};

TEST_F(LogCleanupTest, KeepsTheFifteenNewestOfEachPrefix)
{
    struct Case
    {
        int count;
        int removed;
    };
    for (const Case c : {Case{15, 0}, Case{16, 1}, Case{17, 2}})
    {
        // Each case starts with an empty folder and no captured entries, or files from the case
        // before would count towards the fifteen.
        std::filesystem::remove_all(m_dir.Path());
        std::filesystem::create_directory(m_dir.Path());
        m_record.entries.clear();
        // File n is n hours old: the highest numbers are the oldest.
        for (int n = 1; n <= c.count; ++n)
        {
            // The oldest file is 17 hours old, far below the age limit, so only the count can
            // remove anything.
            MakeFile(Numbered("wyndmoor-setup", n), n * kHour);
        }
        CleanupLogFolder(m_dir.Path(), kPrefixes);
        std::vector<std::string> expectedLogged;
        // With 17 files and two to remove, this expects 17 and then 16.
        for (int n = c.count; n > c.count - c.removed; --n)
        {
            expectedLogged.push_back(Numbered("wyndmoor-setup", n)); // oldest first
        }
        EXPECT_EQ(Logged(), expectedLogged) << c.count;
        EXPECT_EQ(Remaining().size(), 15u) << c.count;
        EXPECT_EQ(Remaining().front(), Numbered("wyndmoor-setup", 1));
    }
}

TEST_F(LogCleanupTest, EqualTimesAtTheCutAreBrokenByName)
{
    for (int n = 1; n <= 14; ++n)
    {
        MakeFile(Numbered("wyndmoor-setup", n), n * kMinute);
    }
    // These three make 17 files, two too many, and share the oldest time. Names decide between
    // them: "a" and "aa" go first and "b" stays.
    MakeFile("wyndmoor-setup-b.log", kHour);
    MakeFile("wyndmoor-setup-a.log", kHour);
    MakeFile("wyndmoor-setup-aa.log", kHour); // a shorter name sorts first
    CleanupLogFolder(m_dir.Path(), kPrefixes);
    EXPECT_EQ(Logged(), (std::vector<std::string>{"wyndmoor-setup-a.log", "wyndmoor-setup-aa.log"}));
    EXPECT_TRUE(std::filesystem::exists(m_dir / "wyndmoor-setup-b.log"));
}

TEST_F(LogCleanupTest, AgeLimitOfFourteenDays)
{
    // One hour inside the limit, while the next file is one second beyond it. Two files for each
    // prefix keep the count out of play.
    MakeFile("wyndmoor-setup-recent.log", 13 * kDay + 23 * kHour);
    MakeFile("wyndmoor-setup-old.log", 14 * kDay + 1);
    MakeFile("wyndmoor-launcher-older.log", 40 * kDay);
    MakeFile("wyndmoor-launcher-new.log", 0);
    CleanupLogFolder(m_dir.Path(), kPrefixes);
    EXPECT_EQ(Remaining(),
              (std::vector<std::string>{"wyndmoor-launcher-new.log", "wyndmoor-setup-recent.log"}));
    std::vector<std::string> logged = Logged();
    // Sorted because the order in which the prefixes are handled is not part of this test.
    std::sort(logged.begin(), logged.end());
    EXPECT_EQ(logged, (std::vector<std::string>{"wyndmoor-launcher-older.log", "wyndmoor-setup-old.log"}));
}

TEST_F(LogCleanupTest, OnlyLogFilesOfTheListedPrefixesAreTouched)
{
    const long long old = 30 * kDay;
    MakeFile("WYNDMOOR-SETUP-upper.LOG", old);    // removed: case does not matter
    MakeFile("Wyndmoor-Launcher-mixed.Log", old); // removed
    MakeFile("wyndmoor-setup-x.txt", old);
    MakeFile("wyndmoor-setup-x.log.bak", old);
    MakeFile("other-x.log", old);
    MakeFile("xwyndmoor-setup.log", old);
    ASSERT_EQ(::mkdir((m_dir / "wyndmoor-setup-folder.log").c_str(), 0755), 0);
    // A folder stays even when its name and its age both fit.
    SetAge(m_dir / "wyndmoor-setup-folder.log", old);
    ASSERT_EQ(::mkdir((m_dir / "sub").c_str(), 0755), 0);
    TestSupport::WriteFile(m_dir / "sub/wyndmoor-setup-nested.log", "x\n");
    // The nested file would qualify if the clean-up went into subfolders.
    SetAge(m_dir / "sub/wyndmoor-setup-nested.log", old);

    CleanupLogFolder(m_dir.Path(), kPrefixes);
    EXPECT_EQ(Remaining(), (std::vector<std::string>{"other-x.log", "sub", "wyndmoor-setup-folder.log",
                                                     "wyndmoor-setup-x.log.bak", "wyndmoor-setup-x.txt",
                                                     "xwyndmoor-setup.log"}));
    EXPECT_TRUE(std::filesystem::exists(m_dir / "sub/wyndmoor-setup-nested.log"));
    EXPECT_EQ(Logged().size(), 2u);
}

TEST_F(LogCleanupTest, ANameCountsForTheFirstPrefixItBeginsWith)
{
    // All sixteen count for "wyndmoor", none for "wyndmoor-setup": one surplus.
    for (int n = 1; n <= 10; ++n)
    {
        MakeFile(Numbered("wyndmoor-setup", n), n * kHour);
    }
    for (int n = 11; n <= 16; ++n)
    {
        MakeFile(Numbered("wyndmoor-launcher", n), n * kHour);
    }
    // The oldest of the sixteen is a launcher file, and it is the one to go, because the shorter
    // prefix is listed first and takes both groups.
    CleanupLogFolder(m_dir.Path(), {"wyndmoor", "wyndmoor-setup"});
    EXPECT_EQ(Logged(), std::vector<std::string>{Numbered("wyndmoor-launcher", 16)});
    // Counted per prefix, neither has more than fifteen.
    CleanupLogFolder(m_dir.Path(), {"wyndmoor-setup", "wyndmoor-launcher"});
    // The captured entries were not cleared, so the count of one is the earlier removal and
    // nothing new was logged.
    EXPECT_EQ(Logged().size(), 1u);
}

TEST_F(LogCleanupTest, TheRunsOwnFileIsNeverRemoved)
{
    AddFileSink(m_dir.Path(), "wyndmoor-setup.log");
    // The file's actual name is read from the folder, where it is the only entry, and not assumed
    // from the name passed in.
    std::vector<std::string> own = Remaining();
    ASSERT_EQ(own.size(), 1u);
    // The clock was set back: the run's file looks older than every other, and too old.
    SetAge(m_dir / own[0], 20 * kDay);
    // With the run's own file there are 17. It takes one of the fifteen places, which leaves
    // fourteen for the others, so 16 and 15 are removed.
    for (int n = 1; n <= 16; ++n)
    {
        MakeFile(Numbered("wyndmoor-setup", n), n * kHour);
    }
    CleanupLogFolder(m_dir.Path(), kPrefixes);
    // It counts as the newest: with it, fifteen stay.
    EXPECT_EQ(Logged(),
              (std::vector<std::string>{Numbered("wyndmoor-setup", 16), Numbered("wyndmoor-setup", 15)}));
    const std::vector<std::string> remaining = Remaining();
    EXPECT_EQ(remaining.size(), 15u);
    EXPECT_TRUE(std::find(remaining.begin(), remaining.end(), own[0]) != remaining.end());
    // The removal lines went into it.
    const std::string text = TestSupport::ReadFile(m_dir / own[0]);
    EXPECT_NE(text.find(std::string(kRemovingLogFileText) + Numbered("wyndmoor-setup", 16)),
              std::string::npos);

    // Once its sink is closed it is an ordinary old file.
    Shutdown();
    SetAge(m_dir / own[0], 20 * kDay); // the lines written moved its time
    // Shutdown also ended the captured logging that SetUp began, so logging is switched on again
    // with a new sink on the same record.
    Enable();
    AddSink(new CaptureSink(&m_record));
    CleanupLogFolder(m_dir.Path(), kPrefixes);
    // Only fifteen files were left, so the count spares it. Its age of twenty days is what removes
    // it now.
    EXPECT_FALSE(std::filesystem::exists(m_dir / own[0]));
}

TEST_F(LogCleanupTest, AMissingFolderRemovesNothing)
{
    CleanupLogFolder(m_dir / "missing", kPrefixes);
    // An empty path behaves like a missing folder: nothing is removed or logged.
    CleanupLogFolder("", kPrefixes);
    EXPECT_TRUE(m_record.entries.empty());
    MakeFile("wyndmoor-setup-old.log", 30 * kDay);
    // With no prefixes no name can match, so even a file of thirty days stays.
    CleanupLogFolder(m_dir.Path(), {});
    EXPECT_EQ(Remaining().size(), 1u);
}
} // namespace
