// The desktop's proxy settings through a stand-in gsettings put on PATH.
#include "core/net/DesktopProxySettings.h"

#include "tests/analytics/support/ProcFiles.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Halvorne::Proxy;

namespace
{
using AnalyticsTest::ReadProcFile;

// A gsettings that answers from a shell script body; "$2" and "$3" are the schema and key.
void WriteTool(const std::string& folder, const std::string& body)
{
    // The name must be exactly gsettings, and the execute bit is needed for a search of PATH to
    // run it. ASSERT_EQ leaves only this helper, so the calling test goes on after a failure here.
    const std::string path = folder + "/gsettings";
    TestSupport::WriteFile(path, "#!/bin/sh\n" + body);
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

// Answers only the two questions expected: another command or schema ends with 3, another key with
// 4. A lookup that asks anything else therefore fails instead of getting a plausible answer. The
// values are printed in single quotes, the form ReadSettingText accepts.
const char* kAutoTool = "[ \"$1 $2\" = 'get org.gnome.system.proxy' ] || exit 3\n"
                        "case \"$3\" in\n"
                        "  mode) echo \"'auto'\" ;;\n"
                        "  autoconfig-url) echo \"'http://pac.test/proxy.pac'\" ;;\n"
                        "  *) exit 4 ;;\n"
                        "esac\n";

// Processes whose command line mentions text (zombies have none, so they do not count).
int ProcessesMentioning(const std::string& text)
{
    // A script started through its #! line has its own path among the shell's arguments, and a
    // subshell forked from it keeps that command line. Looking for the script's path thus finds
    // both the tool and its background helper, but not the sleep they run.
    int count = 0;
    DIR* proc = opendir("/proc");
    if (!proc)
    {
        // Not 0, so a caller waiting for no process to be left cannot take an unreadable /proc for
        // success.
        return -1;
    }
    while (dirent* entry = readdir(proc))
    {
        // Only the entries named by a number are processes.
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
        {
            continue;
        }
        const std::string line = ReadProcFile(std::string("/proc/") + entry->d_name + "/cmdline");
        count += line.find(text) != std::string::npos;
    }
    closedir(proc);
    return count;
}
} // namespace

TEST(DesktopProxySettings, SettingTextIsReadStrictly)
{
    struct Case
    {
        // A std::string because one case holds a NUL byte: built with its length of 5, it keeps
        // all of 'a\0b', where a plain literal would end after the a.
        std::string printed;
        const char* value; // null: refused
    };
    const Case cases[] = {
        {"'auto'\n", "auto"},
        {"  'none'  ", "none"},
        {"''\n", ""},
        {"\"it's\"", "it's"},
        {"'it\\'s \\\\ \\\"x\\\"'", "it's \\ \"x\""},
        {"'a\\tb\\nc'", "a\tb\nc"},
        {"'\\u00e9\\U0001F600'", "\xC3\xA9\xF0\x9F\x98\x80"},
        {"'http://pac.test/p.pac'", "http://pac.test/p.pac"},
        {"auto", nullptr},
        {"'auto", nullptr},
        {"'auto\"", nullptr},
        {"'a'b'", nullptr},
        {"'a' 'b'", nullptr},
        {"@s 'auto'", nullptr},
        {"'\\q'", nullptr},
        {"'\\'", nullptr},
        {"'\\u12'", nullptr},
        {"'\\u0000'", nullptr},
        {"'\\ud800'", nullptr},
        {"'\\U00110000'", nullptr},
        {"'\\u00zz'", nullptr},
        {std::string("'a\0b'", 5), nullptr},
        {"'", nullptr},
        {"", nullptr},
        {"uint32 5", nullptr},
    };
    for (const Case& c : cases)
    {
        // Filled beforehand to show that a refused text leaves the caller's value untouched.
        std::string value = "stale";
        const bool read = ReadSettingText(c.printed, &value);
        EXPECT_EQ(read, c.value != nullptr) << c.printed;
        EXPECT_EQ(value, c.value ? c.value : "stale") << c.printed;
    }
}

TEST(DesktopProxySettings, TheAutoModeNamesItsScript)
{
    TestSupport::TempDir tools;
    TestSupport::ScopedEnvironment environment;
    // The relative entry comes first and must not keep the search from reaching the absolute
    // folder after it.
    environment.Set("PATH", "relative/folder:" + tools.Path());
    WriteTool(tools.Path(), kAutoTool);
    EXPECT_EQ(DesktopAutoConfigurationUrl(std::chrono::seconds(30)), "http://pac.test/proxy.pac");
}

TEST(DesktopProxySettings, OtherModesAndFailingToolsNameNone)
{
    struct Case
    {
        const char* name;
        const char* body; // null: no tool at all
    };
    // The manual and none cases still offer a script address, so only the mode can be what rules
    // it out. In the last case the second answer is a well-formed quoted string of about 100000
    // characters, so its length is the one thing wrong with it.
    const Case cases[] = {
        {"no tool", nullptr},
        {"manual mode", "[ \"$3\" = mode ] && echo \"'manual'\" || echo \"'http://pac.test/p.pac'\"\n"},
        {"none mode", "[ \"$3\" = mode ] && echo \"'none'\" || echo \"'http://pac.test/p.pac'\"\n"},
        {"schema missing", "echo 'No such schema' >&2; exit 1\n"},
        {"failing second question", "[ \"$3\" = mode ] && echo \"'auto'\" || exit 1\n"},
        {"not a string", "[ \"$3\" = mode ] && echo \"'auto'\" || echo 42\n"},
        {"a success that prints garbage", "echo \"'auto' and more\"\n"},
        {"an answer past the limit",
         "[ \"$3\" = mode ] && echo \"'auto'\" && exit 0\n"
         "printf \"'http://\"; /usr/bin/head -c 100000 /dev/zero | /usr/bin/tr '\\0' a; echo \"'\"\n"},
    };
    for (const Case& c : cases)
    {
        // A new folder for each case, so that no tool of an earlier case is found.
        TestSupport::TempDir tools;
        TestSupport::ScopedEnvironment environment;
        // PATH holds this folder alone, which keeps a gsettings installed on the machine from
        // answering. The scripts therefore name head, tr and sleep by their full paths.
        environment.Set("PATH", tools.Path());
        if (c.body)
        {
            WriteTool(tools.Path(), c.body);
        }
        EXPECT_EQ(DesktopAutoConfigurationUrl(std::chrono::seconds(30)), "") << c.name;
    }
}

TEST(DesktopProxySettings, AToolInARelativeFolderIsNotRun)
{
    TestSupport::TempDir tools;
    TestSupport::ScopedEnvironment environment;
    WriteTool(tools.Path(), kAutoTool);
    ASSERT_EQ(chdir(tools.Path().c_str()), 0);
    // The tool lies in the current folder, which both "." and the empty entry after the last colon
    // stand for.
    environment.Set("PATH", ".:bin:");
    const std::string url = DesktopAutoConfigurationUrl(std::chrono::seconds(30));
    // The working folder belongs to the whole process, so it is left before the result is checked
    // and before the temporary folder goes away.
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(url, "");
}

TEST(DesktopProxySettings, AToolThatNeverAnswersIsStoppedWithEverythingItStarted)
{
    TestSupport::TempDir tools;
    TestSupport::ScopedEnvironment environment;
    environment.Set("PATH", tools.Path());
    // The tool starts a helper of its own, then both wait for ever.
    WriteTool(tools.Path(), "( while :; do /bin/sleep 1; done ) &\n"
                            ": > '" +
                                (tools / "started") +
                                "'\n"
                                "while :; do /bin/sleep 1; done\n");
    EXPECT_EQ(DesktopAutoConfigurationUrl(std::chrono::seconds(2)), "");
    // The file shows that the script did run; without it, the empty answer could also come from a
    // tool that was never started.
    EXPECT_EQ(access((tools / "started").c_str(), F_OK), 0);
    // The tool's process group was killed: nothing running its script is left.
    EXPECT_TRUE(TestSupport::WaitFor([&] { return ProcessesMentioning(tools / "gsettings") == 0; }));
}
