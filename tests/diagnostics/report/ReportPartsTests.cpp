// The report's pieces: its file name and file, its sections and its dump lines.
#include "diagnostics/report/CrashReportInfo.h"
#include "diagnostics/report/CrashReporter.h"
#include "diagnostics/report/ReportDumps.h"
#include "diagnostics/report/ReportFile.h"
#include "diagnostics/report/ReportFolder.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

using namespace Halvorne;
using namespace Halvorne::Crash;
using namespace TestSupport;

namespace
{
// The offset is in seconds and is added to the UTC time before the date is worked out. The first
// three rows shift the time one way and the offset the other, so all give the same stamp:
// 1457946331 - 3600 + 3600 is 1457946331 again. The fourth is a leap day in a century year, and
// the last falls one second before the epoch, where the division into days must round down.
TEST(ReportFile, TheStampIsLocalTime)
{
    // 2016-03-14 09:05:31 local time, for offsets east and west of Greenwich.
    const struct
    {
        i64 unix;
        i64 offset;
        const char* stamp;
    } cases[] = {
        {1457946331, 0, "2016-03-14 09.05.31"},
        {1457946331 - 3600, 3600, "2016-03-14 09.05.31"},
        {1457946331 + 5 * 3600, -5 * 3600, "2016-03-14 09.05.31"},
        {951782400, 0, "2000-02-29 00.00.00"},
        {0, -1, "1969-12-31 23.59.59"},
    };
    char stamp[32];
    for (const auto& test : cases)
    {
        FormatReportStamp(test.unix, test.offset, stamp, sizeof stamp);
        EXPECT_STREQ(stamp, test.stamp) << test.unix << " " << test.offset;
    }
}

TEST(ReportFile, PathsThatDoNotFitAreRefused)
{
    char path[64];
    ASSERT_TRUE(MakeReportPath("/x/Errors", "2016-03-14 09.05.31", path, sizeof path));
    EXPECT_STREQ(path, "/x/Errors/2016-03-14 09.05.31 Crash.txt");
    // A slash already at the end of the folder is not doubled.
    ASSERT_TRUE(MakeReportPath("/x/Errors/", "2016-03-14 09.05.31", path, sizeof path));
    EXPECT_STREQ(path, "/x/Errors/2016-03-14 09.05.31 Crash.txt");
    // 40 characters of folder, a slash, the 19 of the stamp and the 10 of " Crash.txt" make 70,
    // which with the terminator is more than the 64 bytes of path. The call must fail rather than
    // return a cut path, which would name another file.
    const std::string longFolder(40, 'a');
    EXPECT_FALSE(MakeReportPath(longFolder.c_str(), "2016-03-14 09.05.31", path, sizeof path));
}

TEST(ReportFile, TheFolderAndFileGetSoundModesAndAReportReplacesTheOldOne)
{
    TempDir dir;
    const std::string folder = dir / "Errors";
    const std::string path = folder + "/report.txt";
    CrashReportFile file;
    ASSERT_TRUE(CreateReportFile(folder.c_str(), path.c_str(), &file));
    ASSERT_TRUE(WriteSection(file, "Key", "first value"));
    close(file.fd);
    // The key opens and closes the section on lines of their own, and a blank line follows, all
    // ended with CR LF.
    EXPECT_EQ(ReadFile(path), "<Key:>\r\nfirst value\r\n<:Key>\r\n\r\n");
    struct stat status
    {
    };
    ASSERT_EQ(stat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0755u);
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);

    // Creating the same path again starts an empty file: the first section must not show up in the
    // text read below.
    ASSERT_TRUE(CreateReportFile(folder.c_str(), path.c_str(), &file));
    // BeginSection knows no file, so the text only gathers in its buffer; EndSection writes it out
    // and needs the same key for the closing mark.
    TextBuffer& section = BeginSection("Other");
    section.Append("two\nlines\n");
    ASSERT_TRUE(EndSection(file, "Other"));
    close(file.fd);
    // Line feeds inside the value stay as they are. Only the framing uses CR LF, and it is added
    // even after a value that already ends in a line feed.
    EXPECT_EQ(ReadFile(path), "<Other:>\r\ntwo\nlines\n\r\n<:Other>\r\n\r\n");

    // A link put where the report goes is not followed.
    const std::string target = dir / "elsewhere";
    WriteFile(target, "kept");
    const std::string link = folder + "/linked.txt";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_FALSE(CreateReportFile(folder.c_str(), link.c_str(), &file));
    EXPECT_EQ(ReadFile(target), "kept");
    // Only the last folder is made.
    EXPECT_FALSE(CreateReportFile((dir / "a/b").c_str(), (dir / "a/b/r.txt").c_str(), &file));
    // After a refused create the file takes no writes either.
    EXPECT_FALSE(WriteRaw(file, "x", 1));
}

// The folder is reached link by link: a link at the folder itself or at any folder
// above it is refused, and nothing lands where the link points.
TEST(ReportFile, NoLinkIsFollowedOnTheWayToTheFolder)
{
    TempDir dir;
    const std::string target = dir / "target";
    // The target has a real Errors folder, so above/Errors would open if the link were followed.
    // Its refusal can then only come from the link, not from a missing folder.
    std::filesystem::create_directories(target + "/Errors");
    const std::string realParent = dir / "real";
    std::filesystem::create_directory(realParent);
    ASSERT_EQ(symlink(target.c_str(), (realParent + "/Errors").c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), (dir / "above").c_str()), 0);
    ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
    // The order of the rows matters: fresh must not exist before the first plain fresh row, which
    // makes it, and must exist for the second, which opens it.
    const struct
    {
        std::string folder;
        bool created;
    } cases[] = {
        {realParent + "/Errors", false},   // the folder is a link
        {dir / "above/Errors", false},     // a folder above it is a link
        {dir / "dangling", false},         // a link to nothing is not made into a folder
        {dir / "fresh/../fresh", false},   // no "..": the path is taken as it stands
        {"relative/Errors", false},
        {dir / "fresh", true},             // missing: made
        {dir / "fresh", true},             // there: opened
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.folder);
        CrashReportFile file;
        const std::string path = test.folder + "/report.txt";
        EXPECT_EQ(CreateReportFile(test.folder.c_str(), path.c_str(), &file), test.created);
        // The descriptor is tested, not the result, so a row that wrongly succeeds does not leak
        // it.
        if (file.fd >= 0)
        {
            close(file.fd);
        }
        // A folder that was to be created exists by now, so opening it alone must give the same
        // verdict as creating the report did.
        const int fd = OpenFolderNoFollow(test.folder.c_str(), false);
        EXPECT_EQ(fd >= 0, test.created);
        if (fd >= 0)
        {
            close(fd);
        }
    }
    // A refusal must also leave nothing behind: no file through the links, and no folder where the
    // dangling one points.
    EXPECT_TRUE(std::filesystem::is_empty(target + "/Errors"));
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "fresh/report.txt"));
}

// A hard link put at the report's name loses its name; the file it shares stays.
TEST(ReportFile, AHardLinkAtTheReportsNameIsNotWrittenThrough)
{
    TempDir dir;
    const std::string folder = dir / "Errors";
    std::filesystem::create_directory(folder);
    const std::string other = dir / "other";
    WriteFile(other, "kept");
    const std::string path = folder + "/report.txt";
    // A hard link is an ordinary name for the file, so refusing symbolic links does not catch it.
    // Emptying the file in place would wipe the other name's content too; the report needs a new
    // file under its name.
    ASSERT_EQ(link(other.c_str(), path.c_str()), 0);
    CrashReportFile file;
    ASSERT_TRUE(CreateReportFile(folder.c_str(), path.c_str(), &file));
    ASSERT_TRUE(WriteRaw(file, "report", 6));
    close(file.fd);
    EXPECT_EQ(ReadFile(other), "kept");
    EXPECT_EQ(ReadFile(path), "report");
}

TEST(ReportFile, AValueTooLongForTheBufferStillEndsItsSection)
{
    TempDir dir;
    const std::string path = dir / "big.txt";
    CrashReportFile file;
    ASSERT_TRUE(CreateReportFile(dir.Path().c_str(), path.c_str(), &file));
    TextBuffer& section = BeginSection("Big");
    // 40000 times 40 characters is 1,600,000 bytes, well over the 1 MiB that the whole file must
    // stay below.
    for (int i = 0; i < 40000; ++i)
    {
        section.Append("0123456789012345678901234567890123456789");
    }
    EXPECT_TRUE(section.Truncated());
    ASSERT_TRUE(EndSection(file, "Big"));
    close(file.fd);
    const std::string text = ReadFile(path);
    // The closing mark is 12 characters: 2 for the line end, 6 for the key and 4 for the last two
    // line ends. Finding it at size - 12 proves that the file ends with it, so a cut value cannot
    // swallow the sections after it.
    EXPECT_EQ(text.rfind("\r\n<:Big>\r\n\r\n"), text.size() - 12);
    EXPECT_LT(text.size(), 1u << 20);
}

// Values outside a table, below as well as above, give "None" instead of reading past it. Priority
// names count from 1 while the values count from 0, so 3 is "4 - Low".
TEST(ReportNames, TablesAndTheirEdges)
{
    EXPECT_STREQ(PlatformName(0), "All");
    EXPECT_STREQ(PlatformName(2), "All Mac");
    EXPECT_STREQ(PlatformName(PLATFORM_ALL_LINUX), "All Linux");
    EXPECT_EQ(PLATFORM_ALL_LINUX, 3);
    EXPECT_STREQ(PlatformName(4), "None");
    EXPECT_STREQ(PlatformName(-1), "None");
    EXPECT_STREQ(PriorityName(0), "1 - Critical");
    EXPECT_STREQ(PriorityName(3), "4 - Low");
    EXPECT_STREQ(PriorityName(-1), "None");
    // A fresh info has no project and no priority: both are -1, which PriorityName turns into
    // "None".
    const CrashReportInfo info;
    EXPECT_EQ(info.projectId, -1);
    EXPECT_EQ(info.priority, -1);
    EXPECT_EQ(info.platform, 2);
}

TEST(ReportDumps, ModuleLinesPadTheirColumns)
{
    ModuleInfo module{};
    module.header = 0x1000;
    module.textSize = 0x2000;
    std::snprintf(module.name, sizeof module.name, "%s", "libshort.so.1");
    std::snprintf(module.version, sizeof module.version, "%s", "1");
    std::snprintf(module.path, sizeof module.path, "%s", "/lib/libshort.so.1");
    for (int i = 0; i < 16; ++i)
    {
        // Sixteen different bytes, A0 to AF, so that a swapped or dropped byte shows in the
        // printed id.
        module.uuid[i] = static_cast<u8>(0xA0 + i);
    }
    char buffer[1024];
    TextBuffer text(buffer, sizeof buffer);
    AppendModuleLine(text, module);
    // The end address is the last byte of the text, not the one after it: 0x1000 + 0x2000 - 1 is
    // 0x2FFF.
    EXPECT_STREQ(buffer, "0x0000000000001000 - 0x0000000000002FFF \"libshort.so.1\"                        (1)          "
                         " <A0A1A2A3-A4A5-A6A7-A8A9-AAABACADAEAF> \"/lib/libshort.so.1\"");
    // A name of 40 characters is followed directly by the version.
    std::snprintf(module.name, sizeof module.name, "%s", std::string(40, 'n').c_str());
    // The buffer is used again, so the first line has to go before the second is written.
    text.Clear();
    AppendModuleLine(text, module);
    EXPECT_NE(std::string(buffer).find(std::string(40, 'n') + "\" (1)"), std::string::npos) << buffer;
}

TEST(ReportDumps, ThreadDumpsShowGapsAndUnnamedThreads)
{
    // The last field is the frame's number in the stack. It goes 0, 1, 5, 6, so frames 2, 3 and 4
    // are missing and the dump reports 5 - 1 - 1 = 3 skipped, while the others keep their own
    // numbers.
    const StackFrame frames[] = {{0x10, 0, 0, 0}, {0x20, 0, 0, 1}, {0x30, 0, 0, 5}, {0x40, 0, 0, 6}};
    char buffer[4096];
    TextBuffer text(buffer, sizeof buffer);
    AppendThreadDump(text, 0x7FFFFFF0, frames, 4, false);
    EXPECT_EQ(std::string(buffer), "Thread 0x7FFFFFF0\n"
                                   "  0 0x0000000000000010" + std::string(36, ' ') + "\n"
                                   "  1 0x0000000000000020" + std::string(36, ' ') + "\n"
                                   "...<skipped 3 frames>...\n"
                                   "  5 0x0000000000000030" + std::string(36, ' ') + "\n"
                                   "  6 0x0000000000000040" + std::string(36, ' ') + "\n");
}

TEST(CrashReporterSetup, TheReporterPathMustNameAFolder)
{
    TempDir dir;
    // One instance serves the whole process, so a path set here stays set for whatever uses the
    // reporter later.
    CrashReporter* reporter = CrashReporter::Instance();
    EXPECT_EQ(reporter, CrashReporter::Instance());
    EXPECT_TRUE(reporter->SetReporterPath(dir.Path()));
    EXPECT_EQ(reporter->GetReporterPath(), dir.Path());
    const std::string file = dir / "file";
    WriteFile(file, "x");
    // A file, a missing folder and an empty path are refused in turn, and the check after them
    // shows that a refused path leaves the earlier one in place.
    EXPECT_FALSE(reporter->SetReporterPath(file));
    EXPECT_FALSE(reporter->SetReporterPath(dir / "missing"));
    EXPECT_FALSE(reporter->SetReporterPath(""));
    EXPECT_EQ(reporter->GetReporterPath(), dir.Path());
    // Without a project there is nothing to launch.
    CrashReportInfo info;
    // The default project of -1 is enough to refuse the launch.
    EXPECT_FALSE(reporter->LaunchReporter(&info));
    // With a project set, the lack of one can no longer be the reason for the refusal.
    info.projectId = 127;
    std::snprintf(info.reportPath, sizeof info.reportPath, "%s", dir.Path().c_str());
    EXPECT_FALSE(reporter->LaunchReporter(&info)) << "a report path that is a folder";
}
} // namespace
