// Crashes of a real process: the crasher runs as a child in a bundle layout of its own,
// with a fake error reporter beside it, and its report is read back section by section.
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Runs a crasher program as a child, waits for its end and checks what it left behind: exit
// status, error stream, report file and the arguments a fake reporter was started with. The
// fixture builds a bundle layout in a temporary folder, and a test goes from Start through Wait to
// TheReport, which hands the file to ParseReport. Tests that send a signal first wait for a file
// by which the crasher says it is ready. Those that run several crashes clear the Errors folder
// between them, since TheReport accepts exactly one report. The last tests change owners and users
// and are skipped without root.
extern char** environ;

using namespace TestSupport;
using namespace std::chrono_literals;

namespace
{
using List = std::vector<std::string>;

struct Outcome
{
    // Tells an exit from a death by signal: exitCode stays -1 after a signal, and signal stays 0
    // after an exit. After a timeout these fields keep their defaults.
    bool exited = false;
    int exitCode = -1;
    int signal = 0;
    std::string errors; // the standard error stream
};

// A report read back: its sections by key in order, and the raw text between them.
struct Report
{
    // Holds the order in which the sections were found, which the map below loses.
    List keys;
    std::map<std::string, std::string> values;
    std::string raw;
    std::string text;
};

// Walks the text from section to section. For "A\r\n<Key:>\r\nx\r\n<:Key>\r\n\r\n" the first turn
// puts "A\r\n" into raw, and the second finds the opening and stores "x" under "Key".
Report ParseReport(const std::string& text)
{
    Report report;
    report.text = text;
    std::size_t position = 0;
    const std::regex open(R"(^<([A-Za-z.]+):>\r\n)");
    while (position < text.size())
    {
        std::smatch match;
        const std::string rest = text.substr(position);
        // The match must begin at the current position; without the flag a later section would be
        // found and the raw text before it lost.
        if (std::regex_search(rest, match, open, std::regex_constants::match_continuous))
        {
            const std::string key = match[1];
            const std::string close = "\r\n<:" + key + ">\r\n\r\n";
            const std::size_t end = rest.find(close, match.length(0));
            // A section that never closes is kept as raw text, so its key is missing from the
            // result and a test that asks for it fails.
            if (end == std::string::npos)
            {
                report.raw += rest;
                break;
            }
            report.keys.push_back(key);
            report.values[key] = rest.substr(match.length(0), end - match.length(0));
            // The end was measured within rest, so it is added to the position; the closing line
            // and the blank line after it are passed over too.
            position += end + close.size();
            continue;
        }
        // Raw text runs to the next section's opening at a line start.
        std::size_t next = text.find("\n<", position);
        // A "<" at a line start may be ordinary text, so the search goes on until a whole opening
        // follows. The opening has to fit into the 64 characters looked at.
        while (next != std::string::npos && !std::regex_search(text.substr(next + 1, 64), open,
                                                                std::regex_constants::match_continuous))
        {
            next = text.find("\n<", next + 1);
        }
        // The newline stays with the raw text and the next turn starts right at the "<". As the
        // end lies at least one character further on, the loop always advances.
        const std::size_t end = next == std::string::npos ? text.size() : next + 1;
        report.raw += text.substr(position, end - position);
        position = end;
    }
    return report;
}

// Splits at "\n" and keeps empty lines, but a newline at the very end adds none: "a\n\nb\n" gives
// "a", "" and "b". A "\r" before the newline stays in the line.
List Lines(const std::string& text)
{
    List lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line))
    {
        lines.push_back(line);
    }
    return lines;
}

class CrashingProcess : public ::testing::Test
{
protected:
    // The programs are copied, so that each test has a folder of its own in which the reports
    // appear beside the application's bundle.
    void SetUp() override
    {
        const std::string macos = m_dir / "Crasher.app/Contents/MacOS";
        std::filesystem::create_directories(macos);
        m_crasher = macos + "/Crasher";
        std::filesystem::copy_file(HALVORNE_CRASHER, m_crasher);
        const std::string reporter = m_dir / "Halvorne Error.app/Contents/MacOS";
        std::filesystem::create_directories(reporter);
        std::filesystem::copy_file(HALVORNE_FAKE_REPORTER, reporter + "/Halvorne Error");
    }

    std::string ReporterBundle() const { return m_dir / "Halvorne Error.app"; }
    // The crasher's environment and the checks both take the path from here, so a test that sets
    // m_reporterOut must do so before Start.
    std::string ReporterOut() const { return m_reporterOut.empty() ? m_dir / "reporter-arguments" : m_reporterOut; }
    std::string Ready() const { return m_dir / "ready"; }
    // The crasher is not told this path; the folder is expected beside its bundle.
    std::string Errors() const { return m_dir / "Errors"; }

    // Starts the crasher without waiting and returns its process id; the caller has to pass that
    // to Wait, which collects the child.
    int Start(const List& arguments)
    {
        List all{m_crasher};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        // The pointers lead into the strings' own buffers, so the list must be complete before
        // this loop and unchanged until the spawn. The same holds for the environment below.
        for (std::string& argument : all)
        {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> environment{"HALVORNE_FAKE_REPORTER_OUT=" + ReporterOut(),
                                             "ASAN_OPTIONS=detect_leaks=0"};
        environment.insert(environment.end(), m_environment.begin(), m_environment.end());
        for (char** variable = environ; *variable; ++variable)
        {
            // The inherited sanitizer options are left out, so that the ones set above are the
            // only ones; 13 is the length of "ASAN_OPTIONS=".
            if (std::strncmp(*variable, "ASAN_OPTIONS=", 13) != 0)
            {
                environment.push_back(*variable);
            }
        }
        std::vector<char*> envp;
        for (std::string& variable : environment)
        {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string errors = m_dir / "stderr";
        // Truncated at each start, so after several runs it holds the last one's output. A file
        // needs no reader while the child runs, whereas a full pipe would block it.
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        // Returns the error number itself and does not set errno, hence the comparison with zero.
        const int error = posix_spawn(&pid, m_crasher.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(error, 0);
        return pid;
    }

    Outcome Wait(int pid, std::chrono::seconds limit = 30s)
    {
        Outcome outcome;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        // With WNOHANG the result is 0 as long as the child runs, which leaves room to check the
        // deadline between looks.
        while (waitpid(pid, &status, WNOHANG) == 0)
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                kill(pid, SIGKILL);
                // After SIGKILL the child still has to be collected, or it would stay a zombie;
                // this wait may block, as the kill cannot be ignored.
                waitpid(pid, &status, 0);
                ADD_FAILURE() << "the crasher did not end";
                // The defaults say neither exited nor signalled, so a test's own checks of the
                // ending fail as well.
                return outcome;
            }
            std::this_thread::sleep_for(5ms);
        }
        outcome.exited = WIFEXITED(status);
        outcome.exitCode = outcome.exited ? WEXITSTATUS(status) : -1;
        outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        // Read after the child has ended, so what it wrote itself is complete.
        outcome.errors = ReadFile(m_dir / "stderr");
        return outcome;
    }

    Outcome Run(const List& arguments) { return Wait(Start(arguments)); }

    // Polls for the file's existence, not its content, and gives false at the limit, so that the
    // caller decides whether that is fatal.
    bool WaitForFile(const std::string& path, std::chrono::seconds limit = 10s) const
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!std::filesystem::exists(path))
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // The only report in "Errors", named by the time.
    Report TheReport(std::string* path = nullptr) const
    {
        List names;
        // A missing folder counts as no report and fails the count below, instead of making the
        // iterator throw.
        if (std::filesystem::is_directory(Errors()))
        {
            for (const auto& entry : std::filesystem::directory_iterator(Errors()))
            {
                names.push_back(entry.path().filename().string());
            }
        }
        EXPECT_EQ(names.size(), 1u);
        // An ASSERT cannot be used in a function that returns a value, so the failure is recorded
        // above and an empty report returned. The path is then left as it was, and a later at() on
        // the values throws, which also fails the test.
        if (names.size() != 1)
        {
            return {};
        }
        // The name is a date and a time with dots in place of colons, to the second, followed by "
        // Crash.txt".
        EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d Crash\.txt)")))
            << names[0];
        if (path)
        {
            *path = Errors() + "/" + names[0];
        }
        return ParseReport(ReadFile(Errors() + "/" + names[0]));
    }

    // One line per argument, the program's own path first. An empty list means that the reporter
    // has written nothing.
    List ReporterArguments() const
    {
        return std::filesystem::exists(ReporterOut()) ? Lines(ReadFile(ReporterOut())) : List{};
    }

    TempDir m_dir;
    std::string m_crasher;
    std::string m_reporterOut;  // where the fake reporter writes; ReporterOut() by default
    List m_environment;         // further variables of the crasher's environment
};

// The lines of the crash's thread dump in a hash block: the text after the line of "=".
List ThreadDump(const std::string& hashBlock)
{
    // The block opens with a few heading lines and this rule; what follows is the thread's line
    // and its frames. Without the rule the dump is empty, and the size checks of the callers fail.
    const std::string rule = std::string(80, '=') + "\n";
    const std::size_t at = hashBlock.find(rule);
    return at == std::string::npos ? List{} : Lines(hashBlock.substr(at + rule.size()));
}

// An index, perhaps indented, an address of 16 digits, then the module in quotes and the place in
// it, both optional. In `  3 0x00007F0012345678 "Crasher" main + 16` group 1 is "3", which the
// deep stack test reads.
const std::regex kFrameLine(R"( *(\d+) 0x[0-9A-F]{16}( "[^"]+")? *( .*)?)");

TEST_F(CrashingProcess, ANullReadIsReportedAndTheReporterStarted)
{
    // The attachment's path has a space in it, to show that it is not split on its way to the
    // reporter.
    const Outcome outcome = Run({"null-read", "--reporter=" + ReporterBundle(), "--attachment=/tmp/extra log.txt",
                                 "--count-allocations"});
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.errors.find("ALLOCATION IN CRASH HANDLER"), std::string::npos) << outcome.errors;
    std::string path;
    const Report report = TheReport(&path);
    // Compared as a list, so a missing, additional or displaced section fails.
    EXPECT_EQ(report.keys, (List{"Vistrel.ProjectId", "Application", "Vistrel.Module", "Vistrel.BuildNumber",
                                 "Vistrel.Platform", "Vistrel.IssueType", "Vistrel.Priority", "Vistrel.HashBlock",
                                 "Vistrel.Summary", "Vistrel.Assertion", "Vistrel.DebugModules"}));
    EXPECT_EQ(report.values.at("Vistrel.ProjectId"), "127");
    EXPECT_EQ(report.values.at("Application"), "Crasher");
    EXPECT_EQ(report.values.at("Vistrel.Module"), "Ostrel");
    EXPECT_EQ(report.values.at("Vistrel.BuildNumber"), "Bootstrapper 1.2.3.4");
    EXPECT_EQ(report.values.at("Vistrel.Platform"), "All Linux");
    EXPECT_EQ(report.values.at("Vistrel.IssueType"), "Exception");
    EXPECT_EQ(report.values.at("Vistrel.Priority"), "None");
    // The address is 16 bytes past null and is written with 16 hex digits.
    const std::string description = "Segmentation fault at 0x0000000000000010";
    EXPECT_EQ(report.values.at("Vistrel.Summary"), description + "\n");

    const std::string& hash = report.values.at("Vistrel.HashBlock");
    // rfind with position 0 can only match at the start, so this is a test for a prefix; the same
    // form is used throughout.
    EXPECT_EQ(hash.rfind("Linux\nSIGSEGV\n" + description + "\n" + std::string(80, '=') + "\n", 0), 0u) << hash;
    const List dump = ThreadDump(hash);
    ASSERT_GE(dump.size(), 3u);
    EXPECT_TRUE(std::regex_match(dump[0], std::regex(R"(Thread 0x[0-9A-F]{8} "Crasher")"))) << dump[0];
    for (std::size_t i = 1; i < dump.size(); ++i)
    {
        EXPECT_TRUE(std::regex_match(dump[i], kFrameLine)) << dump[i];
    }
    // The first frame is the faulting instruction, in the function that read, named
    // readably; no frame line keeps a mangled name.
    EXPECT_NE(dump[1].find("\"Crasher\""), std::string::npos) << dump[1];
    EXPECT_NE(dump[1].find(" (anonymous namespace)::NullRead() + "), std::string::npos) << dump[1];
    EXPECT_NE(hash.find("main"), std::string::npos);
    for (const std::string& line : dump)
    {
        EXPECT_EQ(line.find(" _Z"), std::string::npos) << line;
    }
    // This section repeats the hash block from its thread line on, with the description in place
    // of the heading lines.
    EXPECT_EQ(report.values.at("Vistrel.Assertion"), description + "\n" + hash.substr(hash.find("Thread 0x")));

    // All threads, then the modules, then the registers.
    EXPECT_NE(report.raw.find("Thread 0x"), std::string::npos);
    // The watchdog, by the name it gives itself (whole once it has run).
    EXPECT_TRUE(
        std::regex_search(report.raw, std::regex(R"(Thread 0x[0-9A-F]{8} "Async Signal Ha(ndler)?"\n)")))
        << report.raw;
    // Start and end address, name, version in parentheses, build id in the form of a UUID, then
    // the full path. The version may be empty, the other parts may not.
    const std::regex moduleLine(
        R"(0x[0-9A-F]{16} - 0x[0-9A-F]{16} "[^"]+" *\([0-9.]*\) * <[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}> "/[^"]+")");
    const List modules = Lines(report.values.at("Vistrel.DebugModules"));
    ASSERT_GE(modules.size(), 2u);
    bool sawCrasher = false;
    for (const std::string& line : modules)
    {
        EXPECT_TRUE(std::regex_match(line, moduleLine)) << line;
        if (line.find("\"" + m_crasher + "\"") != std::string::npos)
        {
            sawCrasher = true;
            EXPECT_EQ(line.find("<00000000-0000-0000-0000-000000000000>"), std::string::npos) << "no build id";
        }
    }
    EXPECT_TRUE(sawCrasher);
    EXPECT_NE(report.raw.find("       rip : 0x"), std::string::npos) << report.raw;
    EXPECT_NE(report.raw.find("     xmm15 : 0x"), std::string::npos);

    // The reporter is a process of its own and may still be starting when the crasher has ended,
    // so its file is waited for.
    EXPECT_TRUE(WaitForFile(ReporterOut()));
    const List arguments = ReporterArguments();
    ASSERT_EQ(arguments.size(), 4u);
    EXPECT_NE(arguments[0].find("Halvorne Error.app/Contents/MacOS/Halvorne Error"), std::string::npos);
    EXPECT_EQ(arguments[1], path);
    EXPECT_EQ(arguments[2], "-simple");
    // The option and its path arrive together as one argument, joined by a space.
    EXPECT_EQ(arguments[3], "-attachment /tmp/extra log.txt");

    struct stat status
    {
    };
    ASSERT_EQ(stat(Errors().c_str(), &status), 0);
    // The mask leaves the permission bits alone: the owner may write, everyone else may only read
    // or enter.
    EXPECT_EQ(status.st_mode & 0777, 0755u);
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);
}

// The crasher's bundle names itself in its Info.plist: frames and modules of its
// executable go by the bundle's identifier and version.
TEST_F(CrashingProcess, TheProgramsBundleNamesItsModule)
{
    // The two versions differ on purpose, so that the check below shows which one the module line
    // carries.
    WriteFile(m_dir / "Crasher.app/Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
              "\t<key>CFBundleIdentifier</key>\n\t<string>com.example.crasher</string>\n"
              "\t<key>CFBundleVersion</key>\n\t<string>9</string>\n"
              "\t<key>CFBundleShortVersionString</key>\n\t<string>2.5.1</string>\n</dict>\n</plist>\n");
    const Outcome outcome = Run({"null-read", "--count-allocations"});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.errors.find("ALLOCATION IN CRASH HANDLER"), std::string::npos) << outcome.errors;
    const Report report = TheReport();
    const List dump = ThreadDump(report.values.at("Vistrel.HashBlock"));
    ASSERT_GE(dump.size(), 2u);
    EXPECT_NE(dump[1].find("\"com.example.crasher\""), std::string::npos) << dump[1];
    bool sawCrasher = false;
    for (const std::string& line : Lines(report.values.at("Vistrel.DebugModules")))
    {
        if (line.find("\"" + m_crasher + "\"") != std::string::npos)
        {
            sawCrasher = true;
            // The name column is padded to 36 characters and this identifier has 19, so 17 spaces
            // follow, then one more before the parenthesis. The version shown is the short string
            // 2.5.1, not the 9.
            EXPECT_NE(line.find("\"com.example.crasher\"" + std::string(36 - 19, ' ') + " (2.5.1)"),
                      std::string::npos)
                << line;
        }
    }
    EXPECT_TRUE(sawCrasher);
}

TEST_F(CrashingProcess, WithoutAProjectTheReportHasNoProjectAndTheReporterIsNotStarted)
{
    // A reporter is named here as well, so its absence can only come from the missing project.
    const Outcome outcome = Run({"null-read", "--reporter=" + ReporterBundle(), "--project=-1"});
    EXPECT_EQ(outcome.exitCode, 1);
    const Report report = TheReport();
    ASSERT_FALSE(report.keys.empty());
    EXPECT_EQ(report.keys[0], "Application");
    EXPECT_EQ(report.values.count("Vistrel.ProjectId"), 0u);
    // There is no event to wait for when nothing should happen; the pause gives a reporter started
    // after all the time to write its file.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(std::filesystem::exists(ReporterOut()));
}

TEST_F(CrashingProcess, AnAbortOnAWorkerNamesTheAbortingThread)
{
    // The thread that aborts is not the main one, so the first line of the dump has to name the
    // worker.
    const Outcome outcome = Run({"abort-worker", "--count-allocations"});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.errors.find("ALLOCATION IN CRASH HANDLER"), std::string::npos) << outcome.errors;
    const Report report = TheReport();
    const std::string& hash = report.values.at("Vistrel.HashBlock");
    EXPECT_EQ(hash.rfind("Linux\nSIGABRT\nAborted\n", 0), 0u) << hash;
    const List dump = ThreadDump(hash);
    ASSERT_FALSE(dump.empty());
    // Named as its record is, whole: the kernel keeps 15 bytes.
    EXPECT_TRUE(std::regex_match(dump[0], std::regex(R"(Thread 0x[0-9A-F]{8} "Aborter of the crash tests")")))
        << dump[0];
}

TEST_F(CrashingProcess, UncaughtExceptionsReachTerminate)
{
    struct Case
    {
        const char* mode;
        const char* type;
        const char* description;
    } cases[] = {
        {"uncaught", "std::runtime_error", "boom"},
        {"throw-int", "int", "UNKNOWN"},
        // A raised exception is reported by its own name and reason.
        {"raise", "NSInvalidArgumentException", "the value 7 is out of range"},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.mode);
        // Each turn must leave the folder with its own report alone, or TheReport would count two.
        std::filesystem::remove_all(Errors());
        const Outcome outcome = Run({test.mode});
        EXPECT_EQ(outcome.exitCode, 1);
        const Report report = TheReport();
        const std::string& hash = report.values.at("Vistrel.HashBlock");
        // For an exception, the line that holds the signal's name in other reports holds the type.
        // An int has no text of its own and is described as UNKNOWN.
        EXPECT_EQ(hash.rfind(std::string("Linux\n") + test.type + "\n" + test.description + "\n", 0), 0u) << hash;
        EXPECT_EQ(report.values.at("Vistrel.Summary"), std::string(test.description) + "\n");
        // The dump is taken where terminate is handled, so the handler itself is among the frames.
        EXPECT_NE(hash.find("OnTerminate"), std::string::npos) << hash;
    }
}

TEST_F(CrashingProcess, RunningOutOfStackIsReportedOnTheMainThreadAndOnAWorker)
{
    struct Case
    {
        const char* mode;
        const char* thread;
    } cases[] = {{"recurse-main", "Crasher"}, {"recurse-worker", "Recurser"}};
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.mode);
        std::filesystem::remove_all(Errors());
        const Outcome outcome = Run({test.mode});
        EXPECT_EQ(outcome.exitCode, 1);
        const Report report = TheReport();
        const std::string& hash = report.values.at("Vistrel.HashBlock");
        // Such a stack makes a long block, so only its beginning goes into the failure message.
        EXPECT_EQ(hash.rfind("Linux\nSIGSEGV\n", 0), 0u) << hash.substr(0, 200);
        const List dump = ThreadDump(hash);
        ASSERT_GE(dump.size(), 2u);
        // The quoted name has to end the line. In `Thread 0x0000ABCD "Crasher"`, 27 characters
        // long, it is found at 18, which is 27 - 7 - 2, the 2 being the quotes.
        EXPECT_EQ(dump[0].find(std::string("\"") + test.thread + "\""), dump[0].size() - std::strlen(test.thread) - 2)
            << dump[0];
        // A deep stack: the innermost frames, the gap, then the outermost.
        EXPECT_NE(hash.find("...<skipped "), std::string::npos);
        EXPECT_NE(dump[1].find("Recurse"), std::string::npos) << dump[1];
    }
}

TEST_F(CrashingProcess, ADeepStackShowsItsFirstTwentyFiveAndLastSeventyFiveFrames)
{
    const Outcome outcome = Run({"deep-frames"});
    EXPECT_EQ(outcome.exitCode, 1);
    const Report report = TheReport();
    const List dump = ThreadDump(report.values.at("Vistrel.HashBlock"));
    List frames;
    std::vector<int> indices;
    // Stays -1 if no gap line is found, which no real count can equal.
    int skipped = -1;
    std::size_t skipLine = 0;
    for (std::size_t i = 1; i < dump.size(); ++i)
    {
        std::smatch match;
        if (std::regex_match(dump[i], match, kFrameLine))
        {
            indices.push_back(std::stoi(match[1]));
        }
        else if (std::regex_match(dump[i], match, std::regex(R"(\.\.\.<skipped (\d+) frames>\.\.\.)")))
        {
            skipped = std::stoi(match[1]);
            // The number of frames listed so far, which is the gap's place among them.
            skipLine = indices.size();
        }
    }
    ASSERT_EQ(indices.size(), 100u);
    EXPECT_EQ(skipLine, 25u);
    for (int i = 0; i < 25; ++i)
    {
        EXPECT_EQ(indices[i], i);
    }
    // Starts at 26, because the step from 24 to frame 25 crosses the gap; from there the numbers
    // run on without a break.
    for (int i = 26; i < 100; ++i)
    {
        EXPECT_EQ(indices[i], indices[i - 1] + 1);
    }
    // Frames keep their numbers in the whole stack. If the first frame after the gap is number
    // 140, then 25 to 139 were left out, which is 115, and the last one shown is 214.
    EXPECT_EQ(skipped, indices[25] - 25);
    EXPECT_GE(indices[99], 200); // Deep's 200 calls at least
}

TEST_F(CrashingProcess, ATerminationRequestWhileTheMainThreadHangsIsReportedAsAHang)
{
    const int pid = Start({"hang", "--ready=" + Ready(), "--count-allocations"});
    ASSERT_TRUE(WaitForFile(Ready()));
    // The file says that the crasher is about to hang; the pause lets the main thread get there,
    // so that the samples find it standing still.
    std::this_thread::sleep_for(50ms);
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    const Outcome outcome = Wait(pid);
    // The process watches the main thread for about a second before it calls it hung. The bound is
    // a little lower, to allow for inexact timing.
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 900ms) << "a second of samples";
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.errors.find("ALLOCATION IN CRASH HANDLER"), std::string::npos) << outcome.errors;
    const Report report = TheReport();
    // The sender by its executable's whole file name.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    // The test itself sends the signal, so its own file name and process id are expected as the
    // sender's.
    const std::string description = "Terminated from " + self + "[" + std::to_string(getpid()) + "]";
    const std::string& hash = report.values.at("Vistrel.HashBlock");
    EXPECT_EQ(hash.rfind("Linux\nSIGTERM [HANG]\n" + description + "\n", 0), 0u) << hash.substr(0, 200);
    const List dump = ThreadDump(hash);
    ASSERT_GE(dump.size(), 2u);
    EXPECT_TRUE(std::regex_match(dump[0], std::regex(R"(Thread 0x[0-9A-F]{8} "Crasher")"))) << dump[0];
    EXPECT_NE(hash.find("HangHere"), std::string::npos) << hash;
    EXPECT_NE(hash.find(" main"), std::string::npos) << hash;
}

TEST_F(CrashingProcess, ATerminationRequestWhileTheMainThreadWorksIsNotReportedAndALaterCrashIs)
{
    const int pid = Start({"busy-then-crash", "--ready=" + Ready()});
    ASSERT_TRUE(WaitForFile(Ready()));
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    const Outcome outcome = Wait(pid);
    EXPECT_EQ(outcome.exitCode, 1);
    const Report report = TheReport();
    // TheReport has already checked that there is one file, so a SIGSEGV in it also shows that the
    // request left no report.
    EXPECT_EQ(report.values.at("Vistrel.HashBlock").rfind("Linux\nSIGSEGV\n", 0), 0u);
}

TEST_F(CrashingProcess, ASecondTerminationRequestEndsTheProcess)
{
    const int pid = Start({"busy", "--ready=" + Ready()});
    ASSERT_TRUE(WaitForFile(Ready()));
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    // Longer than the second of samples, so the first request has been dealt with before the next
    // one comes.
    std::this_thread::sleep_for(1500ms);
    int status = 0;
    // A result of 0 means that the child is still running, and nothing has been collected that
    // Wait will need later.
    ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "still running after the first";
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    const Outcome outcome = Wait(pid);
    // The process dies of the signal itself and does not exit with a code, as it does after a
    // reported crash.
    EXPECT_EQ(outcome.signal, SIGTERM);
    // The folder may have been made, but there must be no report in it.
    EXPECT_FALSE(std::filesystem::exists(Errors()) && !std::filesystem::is_empty(Errors()));
}

TEST_F(CrashingProcess, AllocationsInTheHandlerAreSeen)
{
    // The count itself is checked: a pre-report callback that allocates is caught.
    const Outcome outcome = Run({"null-read", "--count-allocations", "--allocate-in-callback"});
    EXPECT_EQ(outcome.exitCode, 1);
    // The other tests expect this text to be absent, which means something only because it does
    // appear here.
    EXPECT_NE(outcome.errors.find("ALLOCATION IN CRASH HANDLER"), std::string::npos);
}

// What the handler does with its callback's answer, for a fault the process raised.
TEST_F(CrashingProcess, TheCallbacksAnswerDecidesWhatASignalDoesNext)
{
    // With 0 the process goes on after the trap, prints "survived" and ends normally.
    const Outcome resumed = Run({"trap", "--callback=0"});
    EXPECT_EQ(resumed.exitCode, 0);
    EXPECT_NE(resumed.errors.find("type=SIGTRAP\ndescription=Trace/breakpoint trap\nframes=0\n"), std::string::npos)
        << resumed.errors;
    EXPECT_NE(resumed.errors.find("survived"), std::string::npos);

    // With 1 the signal takes its ordinary effect, so the process dies of it.
    const Outcome raised = Run({"trap", "--callback=1"});
    EXPECT_EQ(raised.signal, SIGTRAP);
    EXPECT_EQ(raised.errors.find("survived"), std::string::npos);

    // With -1 the process must not go on either; an exit and a death by the signal are both
    // accepted.
    const Outcome ended = Run({"trap", "--callback=-1"});
    EXPECT_TRUE(ended.exited || ended.signal == SIGTRAP) << "sent to the process, then ended";
    EXPECT_EQ(ended.errors.find("survived"), std::string::npos);
}

TEST_F(CrashingProcess, AnUncaughtObjectsAddressesAreCutToFiftyAroundTheGap)
{
    // The same answer, 0, that lets a trap go on: after an uncaught exception there is nothing to
    // go back to, so the process still ends with 1.
    const Outcome outcome = Run({"uncaught-object", "--callback=0"});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.errors.find("returned"), std::string::npos);
    const List lines = Lines(outcome.errors);
    // Three heading lines and fifty addresses.
    ASSERT_GE(lines.size(), 53u) << outcome.errors;
    EXPECT_EQ(lines[0], "type=NSRangeException");
    EXPECT_EQ(lines[1], "description=index 7 beyond bounds");
    EXPECT_EQ(lines[2], "frames=50");
    for (int i = 0; i < 50; ++i)
    {
        const int index = i < 37 ? i : 107 + (i - 37);
        char expected[32];
        std::snprintf(expected, sizeof expected, "%d:%x", index, 0x1000 + index);
        EXPECT_EQ(lines[3 + i], expected);
    }
}

TEST_F(CrashingProcess, TwoReportsOfOneProcessShareTheirNameAndTheSecondReplacesTheFirst)
{
    const Outcome outcome = Run({"two-reports"});
    // Writing a report does not end the process by itself; this mode runs on to a normal exit.
    EXPECT_EQ(outcome.exitCode, 0);
    const Report report = TheReport();
    EXPECT_EQ(report.values.at("Vistrel.Summary"), "the second report\n");
}

// A signal from another process is labelled a hang only when the main thread truly
// stands still: an event loop that waits 200 ms between ticks looks the same whenever
// its stack is sampled, and yet it works.
TEST_F(CrashingProcess, OnlyAMainThreadThatStandsStillIsLabelledAHang)
{
    struct Case
    {
        const char* mode;
        int signal;
        const char* type;
        // Decides which of the two forms of dump is expected below.
        bool hung;
    } cases[] = {
        {"idle-loop", SIGQUIT, "SIGQUIT", false},
        {"idle-loop", SIGABRT, "SIGABRT", false},
        {"blocked", SIGQUIT, "SIGQUIT [HANG]", true},
        {"blocked", SIGTERM, "SIGTERM [HANG]", true},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(std::string(test.mode) + " " + test.type);
        std::filesystem::remove_all(Errors());
        // A file left from the turn before would end the wait at once, and the signal could arrive
        // before the new process is ready.
        std::filesystem::remove(Ready());
        const int pid = Start({test.mode, "--ready=" + Ready()});
        ASSERT_TRUE(WaitForFile(Ready()));
        std::this_thread::sleep_for(50ms);
        ASSERT_EQ(kill(pid, test.signal), 0);
        const Outcome outcome = Wait(pid);
        EXPECT_EQ(outcome.exitCode, 1);
        const Report report = TheReport();
        // Fatal here, so that a missing report ends the test with a clear message and not with an
        // exception from at().
        ASSERT_EQ(report.values.count("Vistrel.HashBlock"), 1u);
        const List lines = Lines(report.values.at("Vistrel.HashBlock"));
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[1], test.type);
        // The description names a sender, as the signal comes from this process and not from the
        // crasher itself.
        EXPECT_NE(lines[2].find(" from "), std::string::npos) << lines[2];
        // A hang shows the main thread; otherwise no thread is reported: thread 0, with
        // no frames and no registers.
        const List dump = ThreadDump(report.values.at("Vistrel.HashBlock"));
        if (test.hung)
        {
            ASSERT_GE(dump.size(), 2u);
            EXPECT_TRUE(std::regex_match(dump[0], std::regex(R"(Thread 0x[0-9A-F]{8} "Crasher")")))
                << dump[0];
            EXPECT_NE(report.raw.find("       rip : 0x"), std::string::npos);
        }
        else
        {
            // Compared as a whole list, so a single frame line after the thread's would fail.
            EXPECT_EQ(dump, List{"Thread 0x00000000"});
            EXPECT_EQ(report.raw.find("       rip : 0x"), std::string::npos);
        }
    }
}

// Stands for the ordinary user beside root; the tests that use these ids give folders to them or
// act as them, which takes root's rights.
constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherGroup = 65534;

// Runs step in a child that has dropped to the other user for good; whether it
// succeeded there.
template <typename Step>
bool AsOtherUser(Step step)
{
    const pid_t child = fork();
    if (child == 0)
    {
        // The order matters: once the user id is given up, the right to change groups is gone.
        // Real, effective and saved ids are all set, so the child cannot return to root.
        const bool dropped =
            setgroups(0, nullptr) == 0 && setresgid(kOtherGroup, kOtherGroup, kOtherGroup) == 0 &&
            setresuid(kOtherUser, kOtherUser, kOtherUser) == 0;
        // Leaves without running the exit handlers or flushing the buffers copied from the test
        // process, which would otherwise print its output twice.
        _exit(dropped && step() ? 0 : 1);
    }
    int status = 0;
    // A failed fork gives -1, and the first comparison then keeps waitpid from being called with
    // it, where it would wait for any child.
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The application's folder belongs to another user (an elevated run of that user's
// install), who puts a link at "Errors" to a folder only root may write: the report of
// a crash of the root process must not land there.
TEST_F(CrashingProcess, AReportIsNotWrittenThroughALinkAnotherUserPutAtTheErrorsFolder)
{
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "needs root to act as another user";
    }
    TempDir secret;
    ASSERT_EQ(chmod(secret.Path().c_str(), 0700), 0);
    // The other user becomes the folder's owner and so may put the link there, while the rest can
    // still enter and read.
    ASSERT_EQ(chmod(m_dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(chown(m_dir.Path().c_str(), kOtherUser, kOtherGroup), 0);
    const std::string target = secret.Path();
    const std::string errors = Errors();
    // Made in the child so that the link belongs to the other user; a link made here would be
    // root's own, which is a different case.
    ASSERT_TRUE(AsOtherUser([&] { return symlink(target.c_str(), errors.c_str()) == 0; }));

    const Outcome outcome = Run({"null-read", "--reporter=" + ReporterBundle()});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_TRUE(std::filesystem::is_empty(secret.Path())) << "the report went through the link";
    // The link has not been replaced by a folder either.
    EXPECT_TRUE(std::filesystem::is_symlink(Errors()));
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(std::filesystem::exists(ReporterOut())) << "no report, no reporter";
}

// An elevated run (root, with pkexec's variable naming the user who asked) starts the
// error reporter from that user's bundle: the reporter runs as that user, never as root.
TEST_F(CrashingProcess, AnElevatedRunStartsTheReporterAsTheInvokingUser)
{
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "needs root to be elevated";
    }
    // The bundle beside the invoking user's own folder.
    ASSERT_EQ(chmod(m_dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(chown(m_dir.Path().c_str(), kOtherUser, kOtherGroup), 0);
    const std::string out = m_dir / "out";
    std::filesystem::create_directory(out);
    // The reporter no longer has root's rights when it writes its files here, so the folder is
    // open to everyone.
    ASSERT_EQ(chmod(out.c_str(), 0777), 0);
    m_reporterOut = out + "/reporter-arguments";
    const std::string ids = out + "/ids";
    // The first variable names the invoking user as pkexec does; the second tells the fake
    // reporter where to write the ids it runs with.
    m_environment = {"PKEXEC_UID=" + std::to_string(kOtherUser), "HALVORNE_FAKE_REPORTER_IDS=" + ids};

    std::string path;
    const Outcome outcome = Run({"null-read", "--reporter=" + ReporterBundle()});
    EXPECT_EQ(outcome.exitCode, 1);
    (void)TheReport(&path);
    ASSERT_TRUE(WaitForFile(ReporterOut()));
    const List arguments = ReporterArguments();
    // The program, the report and one option; no attachment was asked for, so the fourth argument
    // is missing.
    ASSERT_EQ(arguments.size(), 3u);
    EXPECT_EQ(arguments[1], path);
    // Waited for separately, as the reporter writes it in addition to its arguments.
    ASSERT_TRUE(WaitForFile(ids));
    // The user id twice and the group id twice, each followed by a space. Only the start is
    // compared, so the reporter may write more after them.
    const std::string expected = std::to_string(kOtherUser) + " " + std::to_string(kOtherUser) + " " +
                                 std::to_string(kOtherGroup) + " " + std::to_string(kOtherGroup) + " ";
    EXPECT_EQ(ReadFile(ids).rfind(expected, 0), 0u) << ReadFile(ids);
    // The folder the elevated run made in the user's folder is the invoking user's (its
    // group stays, as with every folder root hands over).
    struct stat status
    {
    };
    // lstat looks at the entry itself, so a link to a folder would not pass for one.
    ASSERT_EQ(lstat(Errors().c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_uid, kOtherUser);
}

// Beside a bundle in a folder everyone may write (as /tmp), a stranger made "Errors"
// before the elevated run: root's report would be the stranger's to read or swap, so it
// is not written there, and no reporter is started for it.
TEST_F(CrashingProcess, AnElevatedRunWritesNoReportIntoAStrangersErrorsFolder)
{
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "needs root to be elevated";
    }
    // Neither root nor the invoking user, so the folder belongs to a third party in this run.
    constexpr uid_t kStranger = 4546;
    // The leading 1 is the sticky bit: everyone may add entries, but someone else's can be removed
    // or renamed only by its owner, the folder's owner or root.
    ASSERT_EQ(chmod(m_dir.Path().c_str(), 01777), 0);
    ASSERT_EQ(mkdir(Errors().c_str(), 0777), 0);
    // Made by root and then handed over, as the stranger would have left it.
    ASSERT_EQ(chown(Errors().c_str(), kStranger, kStranger), 0);
    m_environment = {"PKEXEC_UID=" + std::to_string(kOtherUser)};
    const Outcome outcome = Run({"null-read", "--reporter=" + ReporterBundle()});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_TRUE(std::filesystem::is_empty(Errors())) << "root's report went into the stranger's folder";
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(std::filesystem::exists(ReporterOut())) << "no report, no reporter";
}

// Beside a bundle in a folder of root's, the Errors folder an elevated run makes stays
// root's: root makes folders for the user only where the user could have made them.
TEST_F(CrashingProcess, AnElevatedRunGivesNoFolderAwayInRootsFolder)
{
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "needs root to be elevated";
    }
    // The owner is left as it is, root, and others may not write; that is the difference from the
    // run whose Errors folder goes to the invoking user.
    ASSERT_EQ(chmod(m_dir.Path().c_str(), 0755), 0);
    m_environment = {"PKEXEC_UID=" + std::to_string(kOtherUser)};
    const Outcome outcome = Run({"null-read"});
    EXPECT_EQ(outcome.exitCode, 1);
    struct stat status
    {
    };
    ASSERT_EQ(lstat(Errors().c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    // The invoking user is named here too, yet the new folder keeps root as its owner.
    EXPECT_EQ(status.st_uid, 0u);
}
} // namespace
