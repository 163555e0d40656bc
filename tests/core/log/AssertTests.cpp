/*
 * Checks the text of an assertion line, the default handler, the guard against nested assertions,
 * source-root stripping and the print helpers. The default handler is tested in pairs: an
 * AssertDefaultHandler test prepares a TestBundle, runs one AssertInBundle test inside it by name,
 * then inspects what is left in the bundle's folder. Outside a bundle those inner tests skip
 * themselves. The handler tests share g_calls and g_lastMessage, so each resets the counter before
 * it installs a handler. Debug keeps its settings between calls, which is why the fixture has to
 * put them back.
 */
#include "core/log/Assert.h"

#include "core/file/AppPaths.h"
#include "core/time/Time.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestBundle.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Halvorne;
using TestSupport::ReadFile;

namespace
{
// 2016-06-07 09:03:05 UTC.
constexpr u64 kTime = (1'465'290'185ull - static_cast<u64>(Time::kEpochUnixSeconds)) * 1'000'000'000ull;

// The dated start of an assertion line, as a regular expression.
const std::string kDatePattern = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}  ";

// EXPECT_TRUE is used because GoogleTest's ASSERT macros return without a value and so do not
// compile in a function that returns a string.
std::string AssertLogPath()
{
    char path[1024];
    EXPECT_TRUE(Debug::GetAssertLogPath(path, sizeof path, false));
    return path;
}

// Restores the handler, the flags and the source roots after each test.
class AssertTest : public ::testing::Test
{
protected:
    // Without this a handler such as ThrowingHandler would stay installed and be called by
    // assertions in later tests.
    void TearDown() override
    {
        Debug::SetAssertHandler(Debug::DefaultAssertHandler);
        Debug::SetContinueAfterAssert(false);
        Debug::SetConsoleEcho(false);
        Debug::ClearSourceRoots();
    }
};

// ---- The line

TEST_F(AssertTest, TheLineHasTheDateTwoBlanksTheSourceTheExpressionAndTheQuotedMessage)
{
    char line[Debug::kAssertLineBytes];
    Debug::FormatAssertLine(line, sizeof line, kTime, "x > 0", "bad", "core/Thing", 12);
    EXPECT_STREQ(line, "2016/06/07 09:03:05  core/Thing(12) : Assertion failed: x > 0  \"bad\"\n");
    // Null texts print as nothing and the line number is printed as given. The three blanks before
    // the quotes are the one after the colon and the two before the message, with an empty
    // expression between them.
    Debug::FormatAssertLine(line, sizeof line, kTime, nullptr, nullptr, nullptr, -1);
    EXPECT_STREQ(line, "2016/06/07 09:03:05  (-1) : Assertion failed:   \"\"\n");
}

TEST_F(AssertTest, ALongLineIsCutButStillEndsItsLine)
{
    // The message alone has to be longer than the line buffer, so that the cut falls inside it.
    const std::string message(5000, 'm');
    char line[Debug::kAssertLineBytes];
    Debug::FormatAssertLine(line, sizeof line, kTime, "e", message.c_str(), "f", 1);
    ASSERT_EQ(std::strlen(line), Debug::kAssertLineBytes - 1);
    // The last character before the terminator must be the line feed: the message gives up its
    // tail, not the line ending.
    EXPECT_EQ(line[Debug::kAssertLineBytes - 2], '\n');
    // One byte has room for the terminator only. It starts as 'x' to prove that the terminator is
    // really written.
    char tiny[1] = {'x'};
    Debug::FormatAssertLine(tiny, sizeof tiny, kTime, "e", "m", "f", 1);
    EXPECT_EQ(tiny[0], '\0');
}

// ---- The default handler, run from a bundle of its own so that "Errors/Assert.log"
// lands in a private folder.

const std::string kFirstLine = "core/One.cpp\\(10\\) : Assertion failed: a == b  \"first\"\n";
// The parentheses are escaped because they would otherwise form a group. The plain dot matches any
// character, the real dot included.
const std::string kSecondLine = "core/Two.cpp\\(20\\) : Assertion failed: c  \"second\"\n";
// Used twice: for the standard error of the dying process and for the line it leaves in
// Assert.log.
const std::string kDeathLine = "core/Thing\\(12\\) : Assertion failed: x > 0  \"bad\"\n";

// The whole text has to match, so an extra line or a missing one fails as well as a wrong one.
bool Matches(const std::string& text, const std::string& pattern)
{
    return ::testing::internal::RE::FullMatch(text, pattern);
}

TEST(AssertInBundle, ContinuingAssertionsReachStandardErrorAndAssertLog)
{
    if (!TestSupport::InBundle())
    {
        GTEST_SKIP() << "run by AssertDefaultHandler from a test bundle";
    }
    // Without this the default handler would abort at the first assertion, and the second line
    // would never be written.
    Debug::SetContinueAfterAssert(true);
    ::testing::internal::CaptureStderr();
    Debug::Assert("a == b", "first", "core/One.cpp", 10);
    Debug::Assert("c", "second", "core/Two.cpp", 20);
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    // Both outputs must hold the same bytes. The pattern below then needs to be checked against
    // one of them only.
    EXPECT_EQ(ReadFile(AssertLogPath()), stderrText);
    EXPECT_TRUE(Matches(stderrText, kDatePattern + kFirstLine + kDatePattern + kSecondLine)) << stderrText;
}

TEST(AssertInBundle, TheDefaultHandlerAborts)
{
    if (!TestSupport::InBundle())
    {
        GTEST_SKIP() << "run by AssertDefaultHandler from a test bundle";
    }
    // The "threadsafe" style starts the test program again and reruns this test up to the death
    // statement, so the bundle check above has to succeed in that second process too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // EXPECT_DEATH accepts a match anywhere in the output. The anchors turn that into a check of
    // the complete text.
    EXPECT_DEATH(Debug::Assert("x > 0", "bad", "core/Thing", 12), "^" + kDatePattern + kDeathLine + "$");
}

TEST(AssertInBundle, AnAssertLogThatIsALinkIsNotWrittenThroughIt)
{
    if (!TestSupport::InBundle())
    {
        GTEST_SKIP() << "run by AssertDefaultHandler from a test bundle";
    }
    const std::string path = AssertLogPath();
    // The folder has to exist before a link can be placed in it, because no assertion has been
    // raised yet that could have made it.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // A relative link is resolved from the folder that holds it, so from "Errors" this leads to
    // "target" beside that folder, the file the outer test wrote.
    ASSERT_EQ(symlink("../target", path.c_str()), 0);
    Debug::SetContinueAfterAssert(true);
    ::testing::internal::CaptureStderr();
    Debug::Assert("x", "through a link", "f", 1);
    // Refusing the log file must not lose the report: the line still has to reach standard error.
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("through a link"), std::string::npos);
}

TEST(AssertInBundle, AnErrorsFolderThatIsALinkIsNotPassedThrough)
{
    if (!TestSupport::InBundle())
    {
        GTEST_SKIP() << "run by AssertDefaultHandler from a test bundle";
    }
    Debug::SetContinueAfterAssert(true);
    ::testing::internal::CaptureStderr();
    // "Errors" is already a link here, made by the outer test before it started this one.
    Debug::Assert("x", "through a folder link", "f", 1);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("through a folder link"), std::string::npos);
}

TEST(AssertDefaultHandler, WritesNextToTheBundleAndTheFolderAndFileGetTheirModes)
{
    TestSupport::TestBundle bundle;
    ASSERT_EQ(bundle.Run("AssertInBundle.ContinuingAssertionsReachStandardErrorAndAssertLog"), 0);
    const std::string folder = bundle.Folder() + "Errors";
    const std::string log = ReadFile(folder + "/Assert.log");
    EXPECT_TRUE(Matches(log, kDatePattern + kFirstLine + kDatePattern + kSecondLine)) << log;
    // The mask can only be read by setting it, so it is set to 0 for a moment and put back at
    // once.
    const mode_t mask = umask(0);
    umask(mask);
    struct stat info;
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    // 07777 drops the file type bits and keeps the permissions. With a mask of 022 the folder must
    // have 0755, with 077 it must have 0700.
    EXPECT_EQ(info.st_mode & 07777, 0755u & ~mask);
    ASSERT_EQ(stat((folder + "/Assert.log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u & ~mask);
}

TEST(AssertDefaultHandler, WritesTheExactLineToStandardErrorThenAborts)
{
    TestSupport::TestBundle bundle;
    ASSERT_EQ(bundle.Run("AssertInBundle.TheDefaultHandlerAborts"), 0);
    // The line reached Assert.log before the abort.
    const std::string log = ReadFile(bundle.Folder() + "Errors/Assert.log");
    // A full match also shows that there is one line only, although the death test starts the
    // program a second time.
    EXPECT_TRUE(Matches(log, kDatePattern + kDeathLine)) << log;
}

TEST(AssertDefaultHandler, ALinkInThePlaceOfAssertLogIsRefused)
{
    TestSupport::TestBundle bundle;
    // The target needs known contents before the run, since an append through the link would show
    // only as a difference from them.
    TestSupport::WriteFile(bundle.Folder() + "target", "keep\n");
    ASSERT_EQ(bundle.Run("AssertInBundle.AnAssertLogThatIsALinkIsNotWrittenThroughIt"), 0);
    EXPECT_EQ(ReadFile(bundle.Folder() + "target"), "keep\n");
}

TEST(AssertDefaultHandler, AnErrorsFolderThatIsALinkIsRefused)
{
    TestSupport::TestBundle bundle;
    const std::string elsewhere = bundle.Folder() + "elsewhere";
    ASSERT_TRUE(std::filesystem::create_directory(elsewhere));
    // The link leads to a real, writable folder, so a handler that followed it would succeed and
    // leave Assert.log there.
    ASSERT_EQ(symlink(elsewhere.c_str(), (bundle.Folder() + "Errors").c_str()), 0);
    ASSERT_EQ(bundle.Run("AssertInBundle.AnErrorsFolderThatIsALinkIsNotPassedThrough"), 0);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST(AssertDefaultHandler, TheLogPathIsTheAppDirectoryWithErrorsAssertLog)
{
    char app[1024];
    ASSERT_TRUE(Process::GetAppDirectory(app, sizeof app));
    // Nothing is put between the two parts, so the app directory has to come with its closing
    // separator.
    EXPECT_EQ(AssertLogPath(), std::string(app) + "Errors/Assert.log");
    char small[8];
    // "Errors/Assert.log" alone has 17 characters, so eight bytes are too few whatever the app
    // directory is. The call must report failure and not hand back a shortened path.
    EXPECT_FALSE(Debug::GetAssertLogPath(small, sizeof small, false));
    EXPECT_FALSE(Debug::GetAssertLogPath(nullptr, 0, false));
}

TEST(AssertDeathTest, FatalWritesItsTextAndAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Fatal writes its text as it is, with no date and no added line feed. A null text writes
    // nothing but still ends the process.
    EXPECT_DEATH(Debug::Fatal("out of cheese\n"), "^out of cheese\n$");
    EXPECT_DEATH(Debug::Fatal(nullptr), "^$");
}

// ---- Reporting and re-entrancy

std::atomic<int> g_calls{0};
// A plain string is enough beside the atomic counter, because the test with threads reads it only
// after joining both.
std::string g_lastMessage;

// Null is recorded as "(null)" so that a test can tell it from an empty message.
void CountingHandler(const char*, const char* message, const char*, int)
{
    ++g_calls;
    g_lastMessage = message != nullptr ? message : "(null)";
}

// Counts first, then asserts from inside the handler. If the guard did not stop the inner call,
// the handler would call itself without end.
void ReenteringHandler(const char* expression, const char* message, const char* file, int line)
{
    CountingHandler(expression, message, file, line);
    Debug::Assert("inner", "from the handler", file, line); // not reported
}

// The call is counted before the throw, so g_calls shows that the handler ran even though it never
// returns normally.
void ThrowingHandler(const char* expression, const char* message, const char* file, int line)
{
    CountingHandler(expression, message, file, line);
    throw std::runtime_error("handler failed");
}

TEST_F(AssertTest, TheInstalledHandlerGetsTheArguments)
{
    g_calls = 0;
    Debug::SetAssertHandler(CountingHandler);
    EXPECT_EQ(Debug::GetAssertHandler(), CountingHandler);
    Debug::Assert("e", "message", "f", 1);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(g_lastMessage, "message");
    Debug::AssertNoMessage("e", "f", 1);
    EXPECT_EQ(g_calls, 2);
    // The handler receives an empty string and not null, which CountingHandler would have recorded
    // as "(null)".
    EXPECT_EQ(g_lastMessage, "");
    // With no handler, assertions do nothing.
    Debug::SetAssertHandler(nullptr);
    Debug::Assert("e", "m", "f", 1);
    EXPECT_EQ(g_calls, 2);
}

TEST_F(AssertTest, AnAssertionRaisedWhileOneIsHandledIsNotReported)
{
    g_calls = 0;
    Debug::SetAssertHandler(ReenteringHandler);
    Debug::Assert("outer", "first", "f", 1);
    EXPECT_EQ(g_calls, 1);
    // A reported inner assertion would have replaced this with "from the handler".
    EXPECT_EQ(g_lastMessage, "first");
    // The guard is released: the next assertion is reported again.
    Debug::Assert("outer", "second", "f", 1);
    EXPECT_EQ(g_calls, 2);
}

TEST_F(AssertTest, AHandlerThatThrowsReleasesTheGuard)
{
    g_calls = 0;
    Debug::SetAssertHandler(ThrowingHandler);
    EXPECT_THROW(Debug::Assert("e", "m", "f", 1), std::runtime_error);
    // The second throw is the proof: with the guard still held, this call would return quietly and
    // g_calls would stay at 1.
    EXPECT_THROW(Debug::Assert("e", "m", "f", 1), std::runtime_error);
    EXPECT_EQ(g_calls, 2);
}

// With g_release this forms a handshake: the handler sets g_inHandler once it is running, and the
// test sets g_release when it may finish.
std::atomic<bool> g_inHandler{false};
std::atomic<bool> g_release{false};

// Keeps the assertion guard occupied for as long as the test needs, sleeping between looks at the
// flag.
void BlockingHandler(const char* expression, const char* message, const char* file, int line)
{
    CountingHandler(expression, message, file, line);
    g_inHandler = true;
    while (!g_release)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST_F(AssertTest, AnotherThreadsAssertionIsNotReportedWhileOneIsHandled)
{
    g_calls = 0;
    g_inHandler = false;
    g_release = false;
    Debug::SetAssertHandler(BlockingHandler);
    std::thread first([] { Debug::Assert("first", "first", "f", 1); });
    // The second thread may start only once the first is inside the handler, or it could take the
    // guard itself and be the one reported.
    while (!g_inHandler)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::thread second([] { Debug::Assert("second", "second", "f", 2); });
    // The join has to come before g_release is set. Were the second assertion reported, its thread
    // would wait in the handler and the test would hang here.
    second.join(); // returns at once, unreported
    g_release = true;
    first.join();
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(g_lastMessage, "first");
}

// ---- Source roots

TEST_F(AssertTest, SourceRootsAreStrippedIgnoringCase)
{
    // The full path ends with the relative one, and what stands before it becomes the root:
    // "/build/src/".
    Debug::AddSourceRoot("core/a", "/build/src/core/a");
    char out[256];
    EXPECT_STREQ(Debug::StripSourceRoot("/BUILD/src/core/a", out, sizeof out), "core/a");
    // Backslashes match forward slashes and come out as forward slashes. The file need not be the
    // one that was registered, only lie below the root.
    EXPECT_STREQ(Debug::StripSourceRoot("\\build\\src\\core\\b.cpp", out, sizeof out), "core/b.cpp");
    EXPECT_STREQ(Debug::StripSourceRoot("/other/core/a", out, sizeof out), "/other/core/a");
    EXPECT_STREQ(Debug::StripSourceRoot(nullptr, out, sizeof out), "");
    // Cut to the output.
    char small[5];
    // "core/a" needs seven bytes with its terminator. Five leave room for "core".
    EXPECT_STREQ(Debug::StripSourceRoot("/build/src/core/a", small, sizeof small), "core");
    char untouched = 'u';
    // With a size of 0 nothing may be written, not even a terminator, yet the output pointer is
    // still returned.
    EXPECT_EQ(Debug::StripSourceRoot("x", &untouched, 0), &untouched);
    EXPECT_EQ(untouched, 'u');
    // The default handler's line shows the short name.
    char line[Debug::kAssertLineBytes];
    Debug::FormatAssertLine(line, sizeof line, kTime, "x", "m", "/build/src/core/Thing.cpp", 5);
    EXPECT_STREQ(line, "2016/06/07 09:03:05  core/Thing.cpp(5) : Assertion failed: x  \"m\"\n");
}

TEST_F(AssertTest, TheFirstMatchingRootInTheOrderAddedWins)
{
    Debug::AddSourceRoot("src\\x.cpp", "C:/ignored"); // does not end with the relative path
    // This pair gives the root "/work/project/src/" and the next gives "/work/project/". Both fit
    // the path below, and the result "y.cpp" shows that the earlier one was used, not the shorter
    // root.
    Debug::AddSourceRoot("x.cpp", "/work/project/src/x.cpp");
    Debug::AddSourceRoot("src/x.cpp", "/work/project/src/x.cpp");
    char out[256];
    EXPECT_STREQ(Debug::StripSourceRoot("/work/project/src/y.cpp", out, sizeof out), "y.cpp");
    Debug::ClearSourceRoots();
    Debug::AddSourceRoot("src/x.cpp", "/work/project/src/x.cpp");
    EXPECT_STREQ(Debug::StripSourceRoot("/work/project/src/y.cpp", out, sizeof out), "src/y.cpp");
}

TEST_F(AssertTest, ARelativeFullPathIsMadeAbsoluteFirst)
{
    const std::string cwd = std::filesystem::current_path().string();
    // The relative path is joined to the current directory, which gives the root cwd + "/tree/".
    Debug::AddSourceRoot("core/a.cpp", "tree/core/a.cpp");
    char out[1024];
    EXPECT_STREQ(Debug::StripSourceRoot((cwd + "/tree/core/z.cpp").c_str(), out, sizeof out), "core/z.cpp");
}

TEST_F(AssertTest, TheRootListHoldsWhatFitsIn1024Bytes)
{
    // Roots of 100 characters take 101 bytes each; a root is added while the list has
    // room for its full path (105 characters) and a terminator: ten of them.
    std::vector<std::string> roots;
    for (int i = 0; i < 12; ++i)
    {
        // Each root is filled with a letter of its own, so none can match a file that belongs to
        // another.
        std::string root = "/" + std::string(98, static_cast<char>('a' + i)) + "/";
        roots.push_back(root);
        Debug::AddSourceRoot("f.cpp", (root + "f.cpp").c_str());
    }
    char out[256];
    for (int i = 0; i < 12; ++i)
    {
        const std::string file = roots[static_cast<size_t>(i)] + "g.cpp";
        // With nine roots stored, 909 bytes are taken and 909 + 106 = 1015 still fits. With ten,
        // 1010 + 106 = 1116 does not, so numbers 10 and 11 are dropped and their files keep the
        // full path.
        const bool kept = i < 10;
        EXPECT_STREQ(Debug::StripSourceRoot(file.c_str(), out, sizeof out), kept ? "g.cpp" : file.c_str())
            << i;
    }
}

TEST_F(AssertTest, AFullPathLongerThan255CharactersIsIgnored)
{
    // The folder has 302 characters, so its full path with "f.cpp" has 307.
    const std::string folder = "/" + std::string(300, 'd') + "/";
    Debug::AddSourceRoot("f.cpp", (folder + "f.cpp").c_str());
    const std::string relativeTooLong = std::string(300, 'r');
    Debug::AddSourceRoot(relativeTooLong.c_str(), ("/x/" + relativeTooLong).c_str());
    char out[1024];
    const std::string file = folder + "g.cpp";
    // The output buffer is larger than the path, so an unchanged result means that no root was
    // stored for it and not that it was cut.
    EXPECT_EQ(std::string(Debug::StripSourceRoot(file.c_str(), out, sizeof out)), file);
}

// ---- Debugger, printing and the console echo

TEST_F(AssertTest, BreakToDebuggerWithoutATracerReturns)
{
    // With no debugger attached the call has to come back. A trap would end the process before
    // SUCCEED.
    Debug::BreakToDebugger();
    SUCCEED();
}

std::string g_printed;

void Collect(const char* text)
{
    // The text is copied, so the checks do not depend on the print buffer outliving the call.
    g_printed = text;
}

TEST_F(AssertTest, PrintToFormatsIntoAFourKilobyteBuffer)
{
    // %I64u is the Microsoft spelling for an unsigned 64-bit value. 2 to the power of 33 does not
    // fit in 32 bits, so a value read too narrowly would print differently.
    Debug::PrintTo(Collect, "%s=%d %I64u", "value", 7, static_cast<unsigned long long>(1) << 33);
    EXPECT_EQ(g_printed, "value=7 8589934592");
    const std::string big(6000, 'p');
    Debug::PrintTo(Collect, "%s", big.c_str());
    // The last byte of the buffer is kept for the terminator.
    EXPECT_EQ(g_printed, big.substr(0, Debug::kPrintBytes - 1));
    Debug::PrintTo(nullptr, "%s", "ignored");
}

TEST_F(AssertTest, EchoToConsoleWritesOnlyWhenSwitchedOn)
{
    ::testing::internal::CaptureStdout();
    Debug::EchoToConsole("silent");
    Debug::SetConsoleEcho(true);
    Debug::EchoToConsole("spoken");
    Debug::EchoToConsole(nullptr);
    // A line feed follows each text. Null counts as an empty text, which gives the second, bare
    // line feed, and "silent" must be missing.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "spoken\n\n");
}
} // namespace
