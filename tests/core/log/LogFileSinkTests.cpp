/*
 * Tests the file side of logging against real temporary folders: how a log file's name is stamped
 * and numbered, which paths are opened or refused, and what bytes end up in them. The fixture
 * fixes the clock, so a test can work out the exact stamped name and read that file back. Lines
 * get there either through the registry, with AddFileSink and WYND_LOG, or straight from a
 * FileSink on the stack through its Write. Registry sinks stay in place until Shutdown, which a
 * test calls itself when it needs the files finished and the fixture calls in the end.
 */
#include "core/log/LogEarlySink.h"
#include "core/log/LogFileName.h"
#include "core/log/LogFileSink.h"
#include "core/log/LogMessage.h"
#include "core/log/LogRegistry.h"

#include "tests/support/LogCapture.h"
#include "tests/support/OtherUser.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace wynd::log;
using TestSupport::ReadFile;
using TestSupport::TempDir;
using TestSupport::UtcTime;
using TestSupport::WriteFile;

namespace
{
// The last argument is in nanoseconds: 4'211'000 ns are 4211 microseconds, so lines logged at this
// time show .004211 while the file stamp has no fraction at all.
const Halvorne::u64 kStart = UtcTime(2016, 6, 7, 9, 3, 5, 4'211'000);
// Fields below ten are padded with a space, not a zero, so the spaces in this name are part of it.
const std::string kStamp = "2016 6 7T 9 3 5";

// A directory iterator gives its entries in no set order; sorting lets the tests compare the whole
// listing with a fixed vector.
std::vector<std::string> FileNames(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
    {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Counts line ends, so a last line without one would not be counted.
int Lines(const std::string& text)
{
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// The clock fixed at kStart; logging ends with each test.
class LogFileTest : public ::testing::Test
{
protected:
    // File names are stamped from this clock, so it has to be fixed before a test adds a file
    // sink.
    void SetUp() override
    {
        TestSupport::g_logClockNow = kStart;
        SetClock(TestSupport::FixedLogClock);
    }
    // Shutdown comes first, while the fixed clock is still in use. m_dir is destroyed only after
    // TearDown, so the sinks end before their folder does.
    void TearDown() override
    {
        Shutdown();
        SetClock(nullptr);
    }

    TempDir m_dir;
};

TEST_F(LogFileTest, StampedFileNames)
{
    struct Case
    {
        const char* path;
        std::string stamped;
    };
    // The stamp goes in front of the last dot of the last path part: "a.b.log" keeps "a.b" as its
    // stem, and ".log" has an empty stem, so its new name begins with the dash.
    const Case cases[] = {
        {"wyndmoor-setup.log", "wyndmoor-setup-" + kStamp + ".log"},
        {"Logs/wyndmoor-launcher.log", "Logs/wyndmoor-launcher-" + kStamp + ".log"},
        {"a.b.log", "a.b-" + kStamp + ".log"},
        {"noextension", "noextension-" + kStamp},
        // A dot in a folder name is not an extension.
        {"/home/u/.config/Logs/noextension", "/home/u/.config/Logs/noextension-" + kStamp},
        {".log", "-" + kStamp + ".log"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(AddTimestampToFileName(c.path), c.stamped) << c.path;
    }
    // With two digits in every field no padding shows, and the fraction of 999'999'999 ns is cut
    // rather than rounded, so the second stays 58.
    EXPECT_EQ(FormatFileStamp(UtcTime(2016, 12, 25, 23, 59, 58, 999'999'999)), "20161225T235958");
    EXPECT_EQ(FormatFileStamp(UtcTime(2001, 1, 1, 0, 0, 0)), "2001 1 1T 0 0 0");
    // The run number follows the stamp and still comes before the extension.
    EXPECT_EQ(NumberedFileName("Logs/x-" + kStamp + ".log", 2), "Logs/x-" + kStamp + "-2.log");
}

TEST_F(LogFileTest, AddFileSinkWritesEveryLineToTheRunsFile)
{
    // Under a common mask such as 022 a file created with 0666 would end up as 0644 too, and the
    // mode check below could not tell the two apart. The mask belongs to the whole process, so it
    // is put back right after the file is made.
    const mode_t previous = ::umask(0); // the file's own mode shows
    AddFileSink(m_dir.Path(), "wyndmoor-setup.log");
    ::umask(previous);
    EXPECT_TRUE(IsEnabled());
    WYND_LOG(MainSource(), LEVEL_DEBUG) << "first";
    WYND_LOG(MainSource(), LEVEL_ERROR) << "second";

    const std::string path = m_dir / ("wyndmoor-setup-" + kStamp + ".log");
    ASSERT_EQ(FileNames(m_dir.Path()), std::vector<std::string>{"wyndmoor-setup-" + kStamp + ".log"});
    struct stat status
    {
    };
    // lstat describes the name itself: a link in this place would show as a link and not as the
    // regular file behind it. The mask 07777 below keeps the setuid, setgid and sticky bits in the
    // comparison.
    ASSERT_EQ(::lstat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0644u);

    // Each line is flushed as it is written.
    const std::string thread = std::string(" {") + GetThreadIdText() + "} ";
    const std::string text = ReadFile(path);
    EXPECT_EQ(text, "D 2016-06-07 09:03:05.004211 [Main]" + thread + "first\n" +
                        "E 2016-06-07 09:03:05.004211 [Main]" + thread + "second\n");
    // Once logging has ended a line goes nowhere, so the file must read the same as before.
    Shutdown();
    WYND_LOG(MainSource(), LEVEL_DEBUG) << "after shutdown";
    EXPECT_EQ(ReadFile(path), text);
}

TEST_F(LogFileTest, LinesLoggedBeforeTheFileOpensReachStandardErrorAndThenTheFile)
{
    AddEarlySink();
    ::testing::internal::CaptureStderr();
    WYND_LOG(MainSource(), LEVEL_DEBUG) << "option found";
    WYND_LOG(MainSource(), LEVEL_WARNING) << "bad option";
    // A log file that cannot be opened takes nothing: the early lines stay kept.
    AddFileSink(m_dir / "missing", "wyndmoor-setup.log");
    WYND_LOG(MainSource(), LEVEL_ERROR) << "still early";
    AddFileSink(m_dir.Path(), "wyndmoor-setup.log");
    WYND_LOG(MainSource(), LEVEL_WARNING) << "in the file";
    const std::string errors = ::testing::internal::GetCapturedStderr();

    const std::string thread = std::string(" {") + GetThreadIdText() + "} ";
    const std::string at = " 2016-06-07 09:03:05.004211 [Main]" + thread;
    // "option found" is only a debug line: it was kept for the file but not printed. "in the file"
    // is a warning, yet it is missing here too, because the early sink had handed over to the open
    // file by then.
    EXPECT_EQ(errors, "W" + at + "bad option\nE" + at + "still early\n");
    EXPECT_EQ(ReadFile(m_dir / ("wyndmoor-setup-" + kStamp + ".log")),
              "D" + at + "option found\nW" + at + "bad option\nE" + at + "still early\nW" + at + "in the file\n");
}

TEST_F(LogFileTest, EarlyLinesPastTheLimitAreCountedInTheFile)
{
    AddEarlySink();
    // Three lines too many: numbers 0 to kMaxEarlyLines - 1 are kept, and the three after them are
    // dropped and counted. The oldest lines win, not the newest.
    for (std::size_t i = 0; i < kMaxEarlyLines + 3; ++i)
    {
        WYND_LOG(MainSource(), LEVEL_DEBUG) << "line " << i;
    }
    AddFileSink(m_dir.Path(), "wyndmoor-setup.log");
    const std::string text = ReadFile(m_dir / ("wyndmoor-setup-" + kStamp + ".log"));
    // The one extra line is the notice from the source "Log" that gives the number of dropped
    // lines.
    EXPECT_EQ(Lines(text), static_cast<int>(kMaxEarlyLines) + 1);
    EXPECT_NE(text.find("line " + std::to_string(kMaxEarlyLines - 1) + "\n"), std::string::npos);
    EXPECT_EQ(text.find("line " + std::to_string(kMaxEarlyLines) + "\n"), std::string::npos);
    EXPECT_NE(text.find("[Log]"), std::string::npos);
    EXPECT_NE(text.find("3 lines logged before the log file opened were not kept\n"), std::string::npos);
}

TEST_F(LogFileTest, RunsStartedInTheSameSecondGetTheirOwnFiles)
{
    const std::string stamped = "wyndmoor-setup-" + kStamp + ".log";
    const std::string second = "wyndmoor-setup-" + kStamp + "-2.log";
    const std::string third = "wyndmoor-setup-" + kStamp + "-3.log";
    AddFileSink(m_dir.Path(), "wyndmoor-setup.log");
    WYND_LOG(MainSource(), LEVEL_INFO) << "run one";
    // The earlier sinks are still registered, so "all runs" goes to three files while "run one" is
    // in the first alone. The trailing slash names the same folder, so the name is found taken
    // here as well.
    AddFileSink(m_dir.Path() + "/", "wyndmoor-setup.log");
    AddFileSink(m_dir.Path(), "wyndmoor-setup.log");
    WYND_LOG(MainSource(), LEVEL_INFO) << "all runs";
    Shutdown();

    // A dash sorts before a dot, which puts the "-2" and "-3" files ahead of the plain stamped
    // name.
    EXPECT_EQ(FileNames(m_dir.Path()), (std::vector<std::string>{second, third, stamped}));
    EXPECT_EQ(Lines(ReadFile(m_dir / stamped)), 2); // not truncated by the later runs
    EXPECT_EQ(Lines(ReadFile(m_dir / second)), 1);
    EXPECT_EQ(Lines(ReadFile(m_dir / third)), 1);
}

TEST_F(LogFileTest, AnExistingFileOfTheNameIsLeftAlone)
{
    const std::string stamped = m_dir / ("wyndmoor-launcher-" + kStamp + ".log");
    WriteFile(stamped, "earlier run\n");
    FileSink sink(stamped, FILE_OPEN_CREATE_NEW);
    ASSERT_TRUE(sink.IsOpen());
    // Path gives the name that was really opened, not the one asked for.
    EXPECT_EQ(sink.Path(), m_dir / ("wyndmoor-launcher-" + kStamp + "-2.log"));
    EXPECT_EQ(ReadFile(stamped), "earlier run\n");
}

TEST_F(LogFileTest, AMissingFolderMakesASilentSink)
{
    const std::string missing = m_dir / "missing";
    AddFileSink(missing, "wyndmoor-setup.log");
    WYND_LOG(MainSource(), LEVEL_INFO) << "nowhere";
    Shutdown();
    EXPECT_FALSE(std::filesystem::exists(missing));

    // Neither way of opening makes the missing folder. Write and Flush on a sink that is not open
    // must simply return, so a caller need not test IsOpen first.
    FileSink sink(missing + "/x.log", false);
    EXPECT_FALSE(sink.IsOpen());
    EXPECT_EQ(sink.Path(), "");
    Entry entry;
    sink.Write(entry);
    sink.Flush();
}

TEST_F(LogFileTest, ALinkInThePlaceOfTheFileIsNeverFollowed)
{
    const std::string target = m_dir / "target.txt";
    WriteFile(target, "precious\n");
    const std::string link = m_dir / "x.log";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    const std::string dangling = m_dir / "dangling.log";
    // A creating open that followed this link would make the file "nothing", which is why its
    // absence is checked below.
    ASSERT_EQ(::symlink((m_dir / "nothing").c_str(), dangling.c_str()), 0);

    // Refusal must hold both for truncating (false) and for appending (true), and the Write after
    // it must not reach the target either.
    for (bool append : {false, true})
    {
        FileSink sink(link, append);
        EXPECT_FALSE(sink.IsOpen()) << append;
        Entry entry;
        entry.message = "overwritten";
        sink.Write(entry);
    }
    FileSink danglingSink(dangling, false);
    EXPECT_FALSE(danglingSink.IsOpen());
    EXPECT_FALSE(std::filesystem::exists(m_dir / "nothing"));
    EXPECT_EQ(ReadFile(target), "precious\n");

    // AddFileSink's stamped name taken by a link: a new file beside it, the link's target untouched.
    const std::string stampedLink = m_dir / ("wyndmoor-setup-" + kStamp + ".log");
    ASSERT_EQ(::symlink(target.c_str(), stampedLink.c_str()), 0);
    AddFileSink(m_dir.Path(), "wyndmoor-setup.log");
    WYND_LOG(MainSource(), LEVEL_INFO) << "line";
    Shutdown();
    EXPECT_EQ(ReadFile(target), "precious\n");
    EXPECT_EQ(Lines(ReadFile(m_dir / ("wyndmoor-setup-" + kStamp + "-2.log"))), 1);
}

TEST_F(LogFileTest, AnElevatedRunTakesTheNextNameWhenALinkHoldsTheStampedOne)
{
    if (!TestSupport::IsRoot())
    {
        GTEST_SKIP() << "an elevated run is root";
    }
    TestSupport::ScopedEnvironment environment;
    // Root with PKEXEC_UID set is how a program started through pkexec looks. SUDO_UID is removed
    // so that running the tests under sudo does not name a second invoking user.
    environment.Unset("SUDO_UID");
    environment.Set("PKEXEC_UID", "4343");
    const std::string target = m_dir / "target.txt";
    WriteFile(target, "precious\n");
    const std::string stampedLink = m_dir / ("wyndmoor-setup-" + kStamp + ".log");
    ASSERT_EQ(::symlink(target.c_str(), stampedLink.c_str()), 0);
    AddFileSink(m_dir.Path(), "wyndmoor-setup.log");
    WYND_LOG(MainSource(), LEVEL_INFO) << "line";
    Shutdown();
    EXPECT_EQ(ReadFile(target), "precious\n");
    EXPECT_EQ(Lines(ReadFile(m_dir / ("wyndmoor-setup-" + kStamp + "-2.log"))), 1);
}

TEST_F(LogFileTest, AnElevatedRunOpensNoLogBelowALinkedFolder)
{
    if (!TestSupport::IsRoot())
    {
        GTEST_SKIP() << "an elevated run is root";
    }
    // The log folder's parent swapped for a link to a folder of root's: an ordinary run
    // would write there, an elevated one opens nothing.
    std::filesystem::create_directories(m_dir / "root-only/Logs");
    std::filesystem::create_directories(m_dir / "base");
    std::filesystem::create_directory_symlink(m_dir / "root-only", m_dir / "base/product");
    TestSupport::ScopedEnvironment environment;
    environment.Unset("SUDO_UID");
    environment.Set("PKEXEC_UID", "4343");
    // The link is two levels above the file: base/product is one, while Logs below it is a real
    // folder. Looking at the last path part alone would not notice it.
    FileSink linked(m_dir / "base/product/Logs/x.log", FILE_OPEN_CREATE_NEW);
    EXPECT_FALSE(linked.IsOpen());
    EXPECT_TRUE(std::filesystem::is_empty(m_dir / "root-only/Logs"));
    // The same layout without a link does open, which shows that the refusal above comes from the
    // link and not from the elevated run as such.
    std::filesystem::create_directories(m_dir / "base/sound/Logs");
    FileSink sound(m_dir / "base/sound/Logs/x.log", FILE_OPEN_CREATE_NEW);
    EXPECT_TRUE(sound.IsOpen());
}

TEST_F(LogFileTest, OnlyRegularFilesAreOpened)
{
    const std::string fifo = m_dir / "fifo.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // A sink that did a plain blocking open would hang the test here instead of failing it.
    FileSink fifoSink(fifo, true); // would block for a reader if it were opened
    EXPECT_FALSE(fifoSink.IsOpen());
    const std::string folder = m_dir / "folder.log";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    FileSink folderSink(folder, false);
    EXPECT_FALSE(folderSink.IsOpen());
}

TEST_F(LogFileTest, AppendAndTruncate)
{
    const std::string path = m_dir / "a.log";
    WriteFile(path, "old\n");
    Entry entry;
    entry.message = "new";
    {
        // Each sink lives in its own block, so it is closed before the file is read. Appending to
        // "old" gives two lines; the truncating sink after it leaves just its own one.
        FileSink sink(path, true);
        ASSERT_TRUE(sink.IsOpen());
        sink.Write(entry);
    }
    const std::string appended = ReadFile(path);
    EXPECT_EQ(appended.substr(0, 4), "old\n");
    EXPECT_EQ(Lines(appended), 2);
    {
        FileSink sink(path, false);
        ASSERT_TRUE(sink.IsOpen());
        sink.Write(entry);
    }
    EXPECT_EQ(Lines(ReadFile(path)), 1);
}

TEST_F(LogFileTest, OpenFilesAreKnownUntilClosed)
{
    struct stat status
    {
    };
    const std::string path = m_dir / "own.log";
    {
        FileSink sink(path, false);
        // The question is asked by device and inode, not by path, so the numbers are taken while
        // the sink has the file open. The file stays on disk afterwards with the same numbers;
        // closing it is all that changes the answer.
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        EXPECT_TRUE(IsOpenLogFile(status.st_dev, status.st_ino));
    }
    EXPECT_FALSE(IsOpenLogFile(status.st_dev, status.st_ino));
}

TEST_F(LogFileTest, LongLinesArriveWhole)
{
    const std::string path = m_dir / "long.log";
    Entry entry;
    entry.message = std::string(10000, 'x');
    {
        FileSink sink(path, false);
        sink.Write(entry);
        // The short line after the long one shows that nothing is left over: 10000 characters come
        // out uncut, and the text ends in the six characters of "short" and its line end.
        entry.message = "short";
        sink.Write(entry);
    }
    const std::string text = ReadFile(path);
    ASSERT_EQ(Lines(text), 2);
    EXPECT_NE(text.find(std::string(10000, 'x') + "\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 6), "short\n");
}
} // namespace
