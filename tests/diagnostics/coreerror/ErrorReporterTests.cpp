/*
 * Checks the error-reporting code through its public calls: project codes, the single error
 * record, writers and hooks, report files, launched programs and signal handlers. Much of that
 * state is shared by the whole process, so several tests clear the writers, put the configuration
 * back or release the record for whichever test runs next. Paths that end the process run in
 * death-test children, judged by how they exit and what they print on stderr. Two tests copy the
 * running executable into a folder of their own and start it again with a filter and environment
 * variables; the halves they run skip themselves when those variables are absent.
 */
#include "diagnostics/coreerror/CoreSignals.h"
#include "diagnostics/coreerror/ErrorReporter.h"
#include "diagnostics/coreerror/ExceptionPorts.h"
#include "diagnostics/coreerror/ForkLauncher.h"
#include "diagnostics/coreerror/LogWriter.h"
#include "diagnostics/inspection/ElfImage.h"

#include "core/log/Assert.h"

#include "tests/support/OtherUser.h"
#include "tests/support/QuietRun.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace Halvorne;
using namespace Halvorne::Debug;
using namespace TestSupport;

namespace
{
TEST(ErrorReporter, ProjectCodes)
{
    // The code reads as digit groups 19 15 00 11: the first argument fills the ten-thousands and
    // the second the hundreds. For (115, 23) only 15 and 3 survive, giving 19 15 03 11, so neither
    // argument can spill into the neighbouring group.
    EXPECT_EQ(MakeProjectCode(15, 0), 19'150'011);
    EXPECT_EQ(MakeProjectCode(115, 23), 19'150'311); // 115 mod 100 and 23 mod 10
}

TEST(ErrorReporter, ASixteenthWriterIsRefused)
{
    // Writers left by an earlier test would use up slots and make the loop fail before the limit
    // is reached.
    ClearReportWriters();
    auto writer = [](ErrorRecord*) {};
    // The same function with the same argument is accepted each time, so a duplicate takes a slot
    // of its own and is not merged with the first.
    for (int i = 0; i < kMaxReportWriters; ++i)
    {
        EXPECT_TRUE(RegisterReportWriter(writer, nullptr)) << i;
    }
    EXPECT_FALSE(RegisterReportWriter(writer, nullptr));
    ClearReportWriters();
}

// The process has one error record, and a caller owns it from AcquireErrorRecord until
// ReleaseErrorRecord. While it is held, a second acquire gives null and ReportErrorCode returns
// false instead of waiting. That is why the record must be released before the test ends: later
// tests that acquire it would otherwise get null.
TEST(ErrorReporter, TheRecordIsHandedOutOnce)
{
    ErrorRecord* record = AcquireErrorRecord(kFatalException);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->code, kFatalException);
    ASSERT_NE(record->info, nullptr);
    EXPECT_EQ(AcquireErrorRecord(kFatalException), nullptr);
    EXPECT_FALSE(ReportErrorCode(kFatalException, "m", 1, "d", 1)) << "the record is taken";
    ReleaseErrorRecord(record);
    EXPECT_STREQ(ReportTypeName(kAssertionFailure), "Assertion Failure");
    EXPECT_STREQ(ReportTypeName(kFatalException), "Fatal Exception");
    EXPECT_STREQ(ReportTypeName(7), "Unknown Error");
}

TEST(ErrorReporter, APreReportHookTakesTheReportOver)
{
    // A hook that returns true makes ReportErrorCode return true to its caller, and the test
    // process goes on. Without the hook the same call ends the process with status 3, as the death
    // tests below show.
    SetPreReportHook([](ErrorRecord*) { return true; });
    EXPECT_TRUE(ReportErrorCode(kAssertionFailure, "a", 12, "x == y", 3));
    // The hook is global; left in place it would take over the reports of later tests as well.
    SetPreReportHook(nullptr);
}

// Writers that show what they got on the standard error stream.
void PrintSummary(ErrorRecord* record)
{
    std::fprintf(stderr, "summary=[%s] title=[%s]\n", record->info->summary, record->info->title);
    // Reports a second error from inside a writer, while the first still holds the record. The
    // call has to come back with false, printed as second=0, rather than recurse or deadlock.
    std::fprintf(stderr, "second=%d\n", ReportErrorCode(kFatalException, "again", 1, "", 1) ? 1 : 0);
}

TEST(ErrorReporterDeathTest, AnAssertionIsSummarisedAndEndsTheProcessWithItsCode)
{
    // The statement runs in a child process, so neither its writer list nor its exit touches the
    // other tests. In the pattern, 322371586 is 0x13370002 in decimal, the low digit being the 2
    // of "ERROR #2", and the message and line appear as a(12). The exit status 3 is the last
    // argument of ReportErrorCode. The line break inside the raw string is part of the pattern and
    // matches the newline between the two printed lines.
    EXPECT_EXIT(
        {
            ClearReportWriters();
            (void)RegisterReportWriter(PrintSummary, nullptr);
            (void)ReportErrorCode(kAssertionFailure, "a", 12, "x == y", 3);
        },
        ::testing::ExitedWithCode(3),
        R"(summary=\[a\(12\) : error 322371586: ERROR #2 \(0x13370002\) Assertion Failure\] title=\[ERROR #2 \(0x13370002\) Assertion Failure\]
second=0)");
}

TEST(ErrorReporterDeathTest, TheSummaryIsEchoedWhileTheConsoleEchoIsOn)
{
    // No writer is registered here, so the summary that the pattern finds can only come from the
    // echo.
    EXPECT_EXIT(
        {
            dup2(2, 1); // the console, where the death test can read it
            ClearReportWriters();
            SetConsoleEcho(true);
            (void)ReportErrorCode(kAssertionFailure, "a", 12, "x == y", 3);
        },
        ::testing::ExitedWithCode(3),
        R"(a\(12\) : error 322371586: ERROR #2 \(0x13370002\) Assertion Failure)");
}

TEST(ErrorReporter, SettingTheProjectRoundsItAndNamesTheConfiguration)
{
    SetProjectInfo("Project", 19'150'015, 42);
    // The last two digits become 11 whatever was passed: 19'150'015 is stored as 19'150'011, the
    // same ending MakeProjectCode gives.
    EXPECT_EQ(GlobalConfig().project, 19'150'011);
    EXPECT_EQ(GlobalConfig().build, 42);
    EXPECT_STREQ(GlobalConfig().projectName, "Project");
    EXPECT_STREQ(GlobalConfig().configuration, "Release");
    // SetProjectInfo also supplies the callback that fills the extra text. It prints the rounded
    // project number, not the one passed in.
    ASSERT_NE(GetExtraInfoCallback(), nullptr);
    EXPECT_NE(GetExceptionServerThread(), 0) << "the exception ports are installed with the reporter";
    char extra[128];
    GetExtraInfoCallback()(extra, sizeof extra);
    EXPECT_STREQ(extra, "Project: 19150011\nBuild: 42\nProject Name: Project\n");
    ClearReportWriters();
}

// A bundle with its executable: <folder>/<name>.app/Contents/MacOS/<name>.
std::string MakeBundle(const std::string& folder, const std::string& name)
{
    const std::string macos = folder + "/" + name + ".app/Contents/MacOS";
    std::filesystem::create_directories(macos);
    const std::string executable = macos + "/" + name;
    WriteFile(executable, "#!/bin/sh\n");
    // The executable bit is set because a reporter is a program to be started; the content is only
    // a stub and is not run here.
    chmod(executable.c_str(), 0755);
    return executable;
}

TEST(ErrorReporter, TheReporterIsTheFirstCandidateThatExists)
{
    TempDir dir;
    // A bundle folder without an executable inside must be passed over just like a missing one, so
    // the search goes by the executable and not by the .app folder.
    std::filesystem::create_directories(dir / "Empty.app");
    const std::string second = MakeBundle(dir.Path(), "Second");
    (void)MakeBundle(dir.Path(), "Third");
    // The order matters: Missing and Empty are skipped, Second is taken, and Third, though
    // complete, is not considered because an earlier candidate already matched.
    const char* const candidates[] = {"Missing.app", "Empty.app", "Second.app", "Third.app"};
    ErrorReporterConfig config{};
    // A stale value that the call has to overwrite; the build of 3 passed below replaces it.
    config.build = 99;
    LocateErrorReporter(&config, "Name", 19'150'011, 3, candidates, 4, dir.Path().c_str());
    EXPECT_STREQ(config.reporterPath, second.c_str());
    EXPECT_STREQ(config.projectName, "Name");
    EXPECT_EQ(config.project, 19'150'011);
    EXPECT_EQ(config.build, 3) << "the record is made afresh";
    // A count of 2 limits the search to Missing and Empty. The path found by the previous call
    // must then be cleared, not left pointing at Second.
    LocateErrorReporter(&config, "Name", 1, 3, candidates, 2, dir.Path().c_str());
    EXPECT_STREQ(config.reporterPath, "") << "none of the first two";
    LocateErrorReporter(&config, "Name", 1, 3, nullptr, 0, dir.Path().c_str());
    EXPECT_STREQ(config.reporterPath, "");
}

TEST(ErrorReporter, TheReporterPathIsSetFromATextThatFits)
{
    // A full copy of the global configuration, assigned back at the end so that the made-up paths
    // do not reach other tests.
    const ErrorReporterConfig saved = GlobalConfig();
    EXPECT_TRUE(SetReporterPath("/opt/reporter"));
    EXPECT_STREQ(GlobalConfig().reporterPath, "/opt/reporter");
    // The longest text accepted is 1023 characters, which with its terminating zero takes 1024
    // bytes. One character more is refused.
    const std::string longest(1023, 'a');
    EXPECT_TRUE(SetReporterPath(longest.c_str()));
    EXPECT_EQ(std::string(GlobalConfig().reporterPath), longest);
    const std::string tooLong(1024, 'b');
    EXPECT_FALSE(SetReporterPath(tooLong.c_str())) << "never cut and then used";
    EXPECT_FALSE(SetReporterPath(nullptr));
    // Both refused calls, the too long text and the null, leave the earlier path as it was.
    EXPECT_EQ(std::string(GlobalConfig().reporterPath), longest);
    GlobalConfig() = saved;
}

TEST(ForkLauncher, AProgramIsStartedWithItsOneArgument)
{
    TempDir dir;
    const std::string script = dir / "program";
    const std::string out = dir / "out";
    // The script writes to a temporary name and then renames it. A rename within one folder is
    // atomic, so once the file exists under its final name it is complete, and the wait below
    // cannot read half a line. "$#:$1" records both the number of arguments and the first one,
    // which shows that "one argument" arrives as a single argument despite its space.
    WriteFile(script,
              "#!/bin/sh\necho \"$#:$1\" > '" + out + ".temp' && mv '" + out + ".temp' '" + out + "'\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    ASSERT_TRUE(ForkLaunch(Crash::LaunchUser{}, script.c_str(), "one argument"));
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(out); }));
    EXPECT_EQ(ReadFile(out), "1:one argument\n");
    // Without this the next wait would be satisfied at once by the file of the first launch.
    std::filesystem::remove(out);
    ASSERT_TRUE(ForkLaunch(Crash::LaunchUser{}, script.c_str(), nullptr));
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(out); }));
    // A null argument means no argument at all: the count is 0, not 1 with an empty text.
    EXPECT_EQ(ReadFile(out), "0:\n");
    // The failure to run the program is reported to the caller, although it only shows up once the
    // launch is attempted.
    EXPECT_FALSE(ForkLaunch(Crash::LaunchUser{}, (dir / "missing").c_str(), "x"))
        << "a program that could not run";
    EXPECT_FALSE(ForkLaunch(Crash::LaunchUser{}, "program", "x")) << "not an absolute path";
    EXPECT_FALSE(ForkLaunch(Crash::LaunchUser{}, nullptr, "x"));
}

// The launcher's child is reaped once it ends: no zombie is left behind (a zombie still
// answers a signal of 0).
TEST(ForkLauncher, AnEndedProgramLeavesNoZombie)
{
    TempDir dir;
    const std::string script = dir / "program";
    const std::string out = dir / "pid";
    // "$$" is the process id of the shell running the script, which is how the test learns the id
    // of the launched program.
    WriteFile(script, "#!/bin/sh\necho $$ > '" + out + ".temp' && mv '" + out + ".temp' '" + out + "'\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    ASSERT_TRUE(ForkLaunch(Crash::LaunchUser{}, script.c_str(), nullptr));
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(out); }));
    const pid_t pid = std::stoi(ReadFile(out));
    // The file can appear while the shell is still finishing, so the id is polled until the kernel
    // no longer knows it. Checking errno for ESRCH tells "no such process" apart from a refused
    // signal.
    EXPECT_TRUE(WaitFor([&] { return kill(pid, 0) != 0 && errno == ESRCH; }));
}

TEST(ErrorReporter, RepeatedErrorsAreRecognisedWhileTheSwitchIsOff)
{
    ErrorRecord record{};
    record.message = "file.cpp";
    record.line = 7;
    EXPECT_FALSE(IsRepeatedError(&record));
    EXPECT_TRUE(IsRepeatedError(&record));
    record.line = 8;
    EXPECT_FALSE(IsRepeatedError(&record));
    SetRepeatedErrorSwitch(true);
    EXPECT_FALSE(IsRepeatedError(&record));
    // The switch is global and goes back to off for the tests that follow.
    SetRepeatedErrorSwitch(false);
}

TEST(VistrelReport, LinesEndInCarriageReturnLineFeedAndTextIsWrittenAsItStands)
{
    TempDir dir;
    const std::string path = dir / "report.txt";
    {
        // The inner scope ends the report's life before the file is read back, so everything
        // written is in the file by then.
        VistrelReport report;
        ASSERT_TRUE(report.Open(path.c_str()));
        report.Printf("%s=%d", "value", 5);
        EXPECT_TRUE(report.WriteText("raw\nbytes"));
        report.Printf("%s", std::string(600, 'x').c_str());
    }
    // Printf ends its text with CR LF, while WriteText adds nothing and leaves a bare LF alone,
    // which is why the x's follow "bytes" directly. The 600 x's are cut to 509 but still get their
    // line end: 509 + 2 makes 511 bytes.
    EXPECT_EQ(ReadFile(path), "value=5\r\nraw\nbytes" + std::string(509, 'x') + "\r\n");
    // A report that was not opened refuses text by returning false.
    VistrelReport closed;
    EXPECT_FALSE(closed.WriteText("x"));
}

// A hard link put at the report's name loses its name; the file it shares stays.
TEST(VistrelReport, AHardLinkAtTheReportsNameIsNotWrittenThrough)
{
    TempDir dir;
    const std::string other = dir / "other";
    WriteFile(other, "kept");
    const std::string path = dir / "report.txt";
    // Both names now stand for the same file, so opening the report by truncating what is there
    // would empty "other" too. The report has to get a new file under its name.
    ASSERT_EQ(link(other.c_str(), path.c_str()), 0);
    {
        VistrelReport report;
        ASSERT_TRUE(report.Open(path.c_str()));
        EXPECT_TRUE(report.WriteText("report"));
    }
    EXPECT_EQ(ReadFile(other), "kept");
    EXPECT_EQ(ReadFile(path), "report");
}

TEST(VistrelReport, AReportWithoutContextIsAnErrorReportWithOneUnreadableStackLine)
{
    TempDir dir;
    ErrorRecord* record = AcquireErrorRecord(kFatalException);
    ASSERT_NE(record, nullptr);
    record->message = "short exception";
    record->detail = "detail";
    // These fields are filled by hand because WriteVistrelReport is called directly, without
    // ReportErrorCode. The folder and timestamp decide the file name, "<timestamp> Error.txt".
    std::snprintf(record->info->reportFolder, sizeof record->info->reportFolder, "%s", dir.Path().c_str());
    std::snprintf(record->info->timestamp, sizeof record->info->timestamp, "%s", "2016-03-14 09.05.31");
    std::snprintf(record->info->summary, sizeof record->info->summary, "%s", "the summary");
    std::snprintf(record->info->text, sizeof record->info->text, "%s", "line one\nline two");
    // Clears what earlier tests stored, so that the expected header and the project id of 0 do not
    // depend on the order of the tests.
    GlobalConfig() = ErrorReporterConfig{};
    std::snprintf(GlobalConfig().projectName, sizeof GlobalConfig().projectName, "%s", "Proj");
    std::snprintf(GlobalConfig().configuration, sizeof GlobalConfig().configuration, "%s", "Release");
    GlobalConfig().build = 7;
    WriteVistrelReport(record);
    ReleaseErrorRecord(record);
    const std::string path = dir / "2016-03-14 09.05.31 Error.txt";
    EXPECT_STREQ(LastReportPath(), path.c_str());
    const std::string text = ReadFile(path);
    // rfind with position 0 can match only at the very start, so this checks that the text begins
    // with the header.
    EXPECT_EQ(text.rfind(std::string(78, '=') + "\r\nProj: Release (build 7)\r\n\r\nApp:      ", 0), 0u) << text;
    // The bare line feed inside the record's text comes out as CR LF, unlike the text handed to
    // WriteText.
    EXPECT_NE(text.find("\r\nline one\r\nline two\r\n"), std::string::npos);
    const std::string keys[] = {"<Application:>", "<Vistrel.ProjectId:>\r\n0\r\n", "<Vistrel.BuildNumber:>",
                          "<Vistrel.Summary:>\r\nthe summary\r\n", "<Vistrel.HashBlock:>\r\nDBG-OPTIONS<FunctionsOnly>",
                          "threads...", "<Vistrel.DebugModules:>", "    Memory Dump",
                          "Stack: 1024 bytes starting at (RSP = 0000000000000000)\r\n"
                          "0000000000000000: <can't read from this address>\r\n" + std::string(78, '-')};
    // Each search starts where the previous key was found, so the keys must appear in this order
    // and not just somewhere. A missing key leaves the position alone, and the remaining keys are
    // still checked from the last one found.
    std::size_t at = 0;
    for (const std::string& key : keys)
    {
        const std::size_t found = text.find(key, at);
        EXPECT_NE(found, std::string::npos) << key;
        if (found != std::string::npos)
        {
            at = found;
        }
    }
    EXPECT_EQ(text.find("x86-64 Registers"), std::string::npos) << "no context, no registers";
}

// A report of a record without context, written into folder; its text.
std::string WriteErrorReport(const std::string& folder)
{
    ErrorRecord* record = AcquireErrorRecord(kFatalException);
    EXPECT_NE(record, nullptr);
    // The function returns a string, and gtest's ASSERT macros work only in functions returning
    // void. EXPECT records the failure and goes on, so the null has to be caught here before the
    // record is used.
    if (record == nullptr)
    {
        return {};
    }
    record->message = "short exception";
    std::snprintf(record->info->reportFolder, sizeof record->info->reportFolder, "%s", folder.c_str());
    // The timestamp is fixed, so the file name is known in advance. Two reports into the same
    // folder share that name.
    std::snprintf(record->info->timestamp, sizeof record->info->timestamp, "%s", "2016-03-14 09.05.31");
    WriteVistrelReport(record);
    ReleaseErrorRecord(record);
    return ReadFile(folder + "/2016-03-14 09.05.31 Error.txt");
}

// Threads that wait until the object goes away; their ids.
class WaitingThreads
{
public:
    explicit WaitingThreads(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            // Each thread adds its id and then sleeps until m_stop is set. The inner block
            // releases the lock before the constructor is notified, and the lock is taken again
            // for the wait.
            m_threads.emplace_back(
                [this]
                {
                    {
                        std::lock_guard<std::mutex> hold(m_lock);
                        m_ids.push_back(gettid());
                    }
                    m_started.notify_all();
                    std::unique_lock<std::mutex> hold(m_lock);
                    m_stopped.wait(hold, [this] { return m_stop; });
                });
        }
        std::unique_lock<std::mutex> hold(m_lock);
        // The constructor returns only when each thread has stored its id. A caller can therefore
        // count on all the threads being alive and on Ids() being complete.
        m_started.wait(hold, [&] { return m_ids.size() == static_cast<std::size_t>(count); });
    }
    ~WaitingThreads()
    {
        {
            // The flag is set under the lock the threads test it with, so a thread cannot miss the
            // wake-up between its test and its sleep. Joining then makes sure no thread still uses
            // the mutex or the conditions when they are destroyed.
            std::lock_guard<std::mutex> hold(m_lock);
            m_stop = true;
        }
        m_stopped.notify_all();
        for (std::thread& thread : m_threads)
        {
            thread.join();
        }
    }
    std::vector<pid_t> Ids()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_ids;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_started;
    std::condition_variable m_stopped;
    bool m_stop = false;
    std::vector<pid_t> m_ids;
    std::vector<std::thread> m_threads;
};

// The threads a report shows: "Showing %d threads..." and each thread's id.
std::vector<pid_t> ShownThreads(const std::string& text, int* shown)
{
    std::smatch match;
    *shown = std::regex_search(text, match, std::regex(R"(Showing (\d+) threads\.\.\.\r\n)"))
                 ? std::stoi(match[1])
                 : -1;
    // The ids come back in report order. Headings must count up from 1 without gaps, and each must
    // repeat the announced total: with four threads, "Thread 1/4" to "Thread 4/4". If the
    // "Showing" line is missing, the total is -1 and the second check fails for any heading found.
    std::vector<pid_t> ids;
    const std::regex header(R"(Thread (\d+)/(\d+) - Thread Id: (\d+)\r\n=+\r\n)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), header); it != std::sregex_iterator(); ++it)
    {
        EXPECT_EQ(std::stoi((*it)[1]), static_cast<int>(ids.size()) + 1);
        EXPECT_EQ(std::stoi((*it)[2]), *shown);
        ids.push_back(std::stoi((*it)[3]));
    }
    return ids;
}

TEST(VistrelReport, EveryThreadIsWalkedUpToAHundred)
{
    TempDir dir;
    {
        WaitingThreads waiting(3);
        const std::string text = WriteErrorReport(dir.Path());
        int shown = 0;
        const std::vector<pid_t> ids = ShownThreads(text, &shown);
        EXPECT_EQ(shown, static_cast<int>(ids.size()));
        // Three waiting threads and the one running the test make at least four; the process may
        // have others.
        EXPECT_GE(shown, 4);
        for (const pid_t id : waiting.Ids())
        {
            EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
        }
        // The reporting thread's own stack is walked from here.
        const std::string own = "Thread Id: " + std::to_string(gettid()) + "\r\n";
        const std::size_t at = text.find(own);
        ASSERT_NE(at, std::string::npos);
        // The searched text is 24 characters long, so adding 24 gives the position just after the
        // underline of this thread's heading. The first stack address has to stand exactly there,
        // with no unreadable line before it.
        EXPECT_EQ(text.find("DBG-ADDR<", at), text.find("======================\r\n", at) + 24);
    }
    {
        // With the test's own thread there are at least 106, more than the limit. Both the
        // announced total and the headings must stop at 100.
        WaitingThreads many(105);
        const std::string text = WriteErrorReport(dir.Path());
        int shown = 0;
        EXPECT_EQ(ShownThreads(text, &shown).size(), 100u);
        EXPECT_EQ(shown, 100);
    }
}

// Written by the test program run again from a folder named "Wyndmoor" (below), whose
// name the report's module list looks for: the list then includes the program itself.
// Named like the halves that run in a bundle, so that CTest leaves it out.
TEST(VistrelReportInBundle, WritesItsModules)
{
    const char* folder = std::getenv("HALVORNE_TEST_REPORT_FOLDER");
    if (folder == nullptr)
    {
        GTEST_SKIP() << "run by VistrelReport.TheMainProgramIsAModuleWithItsBuildId";
    }
    EXPECT_FALSE(WriteErrorReport(folder).empty());
}

// The GNU build id of an ELF file, as the report writes identifiers: its first 16 bytes
// in order.
std::string FileBuildId(const std::string& path)
{
    const std::string data = ReadFile(path);
    Elf64_Ehdr header{};
    if (data.size() < sizeof header)
    {
        return {};
    }
    std::memcpy(&header, data.data(), sizeof header);
    // Walks the program headers and takes the first note segment that holds a build id. An empty
    // result means the file is too short for an ELF header or has no such note.
    for (int i = 0; i < header.e_phnum; ++i)
    {
        Elf64_Phdr segment{};
        std::memcpy(&segment, data.data() + header.e_phoff + static_cast<std::size_t>(i) * sizeof segment,
                    sizeof segment);
        u8 id[16] = {};
        u32 length = 0;
        if (segment.p_type == PT_NOTE &&
            Crash::FindBuildIdNote(reinterpret_cast<const u8*>(data.data()) + segment.p_offset,
                                   segment.p_filesz, id, sizeof id, &length))
        {
            char text[64];
            // The bytes are printed in file order, grouped 4-2-2-8, with none swapped: id bytes 01
            // 02 03 04 start the text as {01020304-.
            std::snprintf(text, sizeof text,
                          "{%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x%02x%02x}", id[0],
                          id[1], id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11],
                          id[12], id[13], id[14], id[15]);
            return text;
        }
    }
    return {};
}

TEST(VistrelReport, TheMainProgramIsAModuleWithItsBuildId)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "Wyndmoor");
    const std::string program = dir / "Wyndmoor/ErrorReporterTests";
    // /proc/self/exe leads to the running program's file, so the copy carries the same build id as
    // this process.
    std::filesystem::copy_file("/proc/self/exe", program);
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    ScopedEnvironment environment;
    // The variable is what makes the other half write its report instead of skipping, so it has to
    // be set before the program is started.
    environment.Set("HALVORNE_TEST_REPORT_FOLDER", dir.Path());
    ASSERT_EQ(RunQuietly({program, "--gtest_filter=VistrelReportInBundle.WritesItsModules"}), 0);

    const std::string text = ReadFile(dir / "2016-03-14 09.05.31 Error.txt");
    const std::string id = FileBuildId(program);
    ASSERT_FALSE(id.empty()) << "the test program carries a build id";
    // The first group captures the module's path and the second its identifier. The raw string
    // needs the "re" delimiter because the pattern itself contains a parenthesis followed by a
    // quote, which would end a plain one.
    const std::regex line(R"re(DBG-MODULE<0x[0-9a-f]+ [0-9a-f]{8} "([^"]*)" "" 0 (\{[0-9a-f-]+\}) 0 0>)re");
    bool found = false;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
    {
        if ((*it)[1] == program)
        {
            found = true;
            EXPECT_EQ((*it)[2], id);
        }
    }
    EXPECT_TRUE(found) << text.substr(text.find("<Vistrel.DebugModules:>"), 2000);
}

// Run by ErrorReport.AnElevatedRunMakesItsFolderThroughNoLink in a copy of this program
// at HALVORNE_TEST_PROGRAM, in a bundle folder inside the application folder. When told
// to, the invoking user first swaps the application folder for a link to
// HALVORNE_TEST_LINK_TARGET (the program's name goes, so the process still names the
// folder by its old path); then the run reports an error as an elevated run.
TEST(ErrorReportInBundle, ReportsAsAnElevatedRun)
{
    const char* invoking = std::getenv("HALVORNE_TEST_INVOKING_UID");
    const char* program = std::getenv("HALVORNE_TEST_PROGRAM");
    if (invoking == nullptr || program == nullptr)
    {
        GTEST_SKIP() << "run by ErrorReport.AnElevatedRunMakesItsFolderThroughNoLink";
    }
    const std::filesystem::path bundle = std::filesystem::path(program).parent_path();
    const std::filesystem::path app = bundle.parent_path();
    if (const char* target = std::getenv("HALVORNE_TEST_LINK_TARGET"))
    {
        // The steps run with the invoking user's rights. Their order is forced, since rmdir
        // removes only empty folders: the program goes first, then the bundle, then the
        // application folder, whose name is then free for the link. The running process keeps
        // going after its file is unlinked.
        ASSERT_EQ(RunAsUser(static_cast<uid_t>(std::stoul(invoking)),
                            [&]
                            {
                                return unlink(program) == 0 && rmdir(bundle.c_str()) == 0 &&
                                       rmdir(app.c_str()) == 0 && symlink(target, app.c_str()) == 0;
                            }),
                  0);
    }
    ScopedEnvironment environment;
    // With SUDO_UID gone, PKEXEC_UID is the one of the two that names the invoking user, whatever
    // the surrounding environment held.
    environment.Unset("SUDO_UID");
    environment.Set("PKEXEC_UID", invoking);
    ClearReportWriters();
    (void)RegisterReportWriter(WriteVistrelReport, nullptr);
    (void)ReportErrorCode(kFatalException, "elevated", 1, "detail", 0);
}

// The user an elevated run works for swaps the application folder for a link to a
// folder of root's while the run reports: root makes no "Errors" folder where the link
// leads. Untouched, the report goes into the application folder's "Errors".
TEST(ErrorReport, AnElevatedRunMakesItsFolderThroughNoLink)
{
    if (!IsRoot())
    {
        GTEST_SKIP() << "an elevated run is root";
    }
    constexpr uid_t kInvoking = 4343;
    // The untouched run is the control: it shows that a report really is written in this setup, so
    // an empty root-only folder in the swapped run is not just the result of a run that reported
    // nothing.
    for (const bool swapped : {false, true})
    {
        SCOPED_TRACE(swapped ? "swapped" : "untouched");
        TempDir dir;
        // The other user has to pass through the temporary folder to reach the folders below it.
        ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
        const std::string rootOnly = dir / "root-only";
        ASSERT_EQ(mkdir(rootOnly.c_str(), 0755), 0);
        const std::string user = dir / "user";
        const std::string app = user + "/app";
        const std::string bundle = app + "/Wyndmoor";
        std::filesystem::create_directories(bundle);
        // The invoking user needs to own these folders to remove their entries and put the link in
        // place. "root-only" is left out, so only root can create anything in it.
        for (const std::string& folder : {user, app, bundle})
        {
            ASSERT_EQ(chown(folder.c_str(), kInvoking, kInvoking), 0);
        }
        const std::string program = bundle + "/ErrorReporterTests";
        std::filesystem::copy_file("/proc/self/exe", program);
        ASSERT_EQ(chmod(program.c_str(), 0755), 0);
        ScopedEnvironment environment;
        environment.Set("HALVORNE_TEST_INVOKING_UID", std::to_string(kInvoking));
        environment.Set("HALVORNE_TEST_PROGRAM", program);
        if (swapped)
        {
            environment.Set("HALVORNE_TEST_LINK_TARGET", rootOnly);
        }
        else
        {
            // A value inherited from outside would make the untouched run swap the folder too.
            environment.Unset("HALVORNE_TEST_LINK_TARGET");
        }
        EXPECT_EQ(RunQuietly({program, "--gtest_filter=ErrorReportInBundle.ReportsAsAnElevatedRun"}), 0);
        EXPECT_TRUE(std::filesystem::is_empty(rootOnly));
        if (!swapped)
        {
            ASSERT_TRUE(std::filesystem::is_directory(app + "/Errors"));
            int reports = 0;
            for (const auto& entry : std::filesystem::directory_iterator(app + "/Errors"))
            {
                reports += entry.path().string().ends_with(" Error.txt") ? 1 : 0;
            }
            EXPECT_EQ(reports, 1);
        }
    }
}

// Atomic because they are written from inside a signal handler. The start value of -1 makes it
// visible if the handler never ran.
std::atomic<int> g_kind{-1};
std::atomic<int> g_signal{0};

void RecordException(int kind, int signal, word, const CoreRegisters*)
{
    g_kind = kind;
    g_signal = signal;
}

TEST(CoreSignals, AnInterruptIsHandedOverAndTheProgramGoesOn)
{
    // The "struct" keyword is needed because a function of the same name hides the type. SIGSEGV's
    // action is noted before the install, to be compared once the handlers are taken out.
    struct sigaction before
    {
    };
    sigaction(SIGSEGV, nullptr, &before);
    ASSERT_TRUE(InstallSignalHandlers(RecordException));
    EXPECT_TRUE(InstallSignalHandlers(RecordException)) << "installed already";
    // raise returns only after the handler has run, so the values can be checked straight away
    // without waiting.
    raise(SIGINT);
    EXPECT_EQ(g_kind.load(), EXCEPTION_INTERRUPT);
    EXPECT_EQ(g_signal.load(), SIGINT);
    EXPECT_NE(LastExceptionAddress(), 0u);
    // Passing null takes the handlers out and puts the previous actions back, which the comparison
    // for SIGSEGV confirms.
    EXPECT_TRUE(InstallSignalHandlers(nullptr));
    struct sigaction now
    {
    };
    sigaction(SIGSEGV, nullptr, &now);
    EXPECT_EQ(now.sa_sigaction, before.sa_sigaction) << "the previous action is back";
    EXPECT_STREQ(ExceptionKindName(3), "memory access violation");
    EXPECT_STREQ(ExceptionKindName(9), "unknown exception");
    // SIGBUS shares its kind with SIGSEGV, and a signal without a kind of its own maps to
    // EXCEPTION_UNKNOWN.
    EXPECT_EQ(SignalKind(SIGFPE), EXCEPTION_FLOATING_POINT);
    EXPECT_EQ(SignalKind(SIGBUS), EXCEPTION_ACCESS_VIOLATION);
    EXPECT_EQ(SignalKind(SIGUSR1), EXCEPTION_UNKNOWN);
}

void PrintException(int kind, int signal, word, const CoreRegisters*)
{
    std::fprintf(stderr, "kind=%d signal=%d\n", kind, signal);
}

// Read through a volatile word, so an optimising build neither knows the address nor
// warns that it lies outside any object.
volatile uintptr_t g_faultAddress = 0x10;

bool Ended(int)
{
    return true; // by the previous action, whatever it is (the sanitizer's, or the default)
}

TEST(CoreSignalsDeathTest, AFaultIsHandedOverOnceAndThenEndsTheProcess)
{
    // The fault is a real bad read, not a raised signal. The volatile pointer keeps the compiler
    // from dropping the read. The expected text is what PrintException writes for kind 3, the
    // memory access violation, and signal 11, SIGSEGV.
    EXPECT_EXIT(
        {
            signal(SIGSEGV, SIG_DFL);
            (void)InstallSignalHandlers(PrintException);
            volatile int* address = reinterpret_cast<volatile int*>(g_faultAddress);
            std::printf("%d\n", *address);
        },
        Ended, "kind=3 signal=11\n$");
}
} // namespace
